#pragma once

#include "models/file_entry.h"
#include "ui/ts_icons.h"

#include <QColor>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessivo {

/// What a listing row holds, by its name's ending; the first match wins.
enum class FileKind { folder, image, video, archive, document, audio, code, appPackage, other };

FileKind fileKindOf(const FileEntry& entry);
TsIcon fileKindIcon(FileKind kind);
/// The kind's own colour; none for the kinds in the default colour.
std::optional<QColor> fileKindColor(FileKind kind);
/// The colour a row draws its kind in: its own, else white at 38 % (dark)
/// or grey (light).
QColor fileKindInk(FileKind kind, bool dark);
/// Month/day hours:minutes in local time, e.g. "5/1 09:05".
QString fileModifiedText(const QDateTime& modified);
/// "文件夹", or the size, two spaces and the modified time.
QString fileSubtitle(const FileEntry& entry);
/// The path's segments, with "\" read as "/" and empty parts dropped.
QStringList pathSegments(const QString& path);
/// "/" and the segments up to and including `index`.
QString pathUpTo(const QStringList& segments, int index);

} // namespace tessivo
