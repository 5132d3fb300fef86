#pragma once

#include "models/json_read.h"

#include <QDateTime>
#include <QString>

namespace tessivo {

/// One file or folder of a local or remote listing.
struct FileEntry {
    QString name;
    bool isDir = false;
    /// Bytes.
    qint64 size = 0;
    QDateTime modified;

    /// "--" for a folder, else B, KB, MB or GB with one decimal ("512 B", "1.5 KB").
    QString sizeDisplay() const;

    /// One item of a remote listing: "name" (empty when absent), "isDir"
    /// (true only when exactly true), "size" (0 when absent), "modified"
    /// (epoch milliseconds; `now` when absent).
    static FileEntry fromJson(const Json& object, const QDateTime& now);

    bool operator==(const FileEntry&) const = default;
};

} // namespace tessivo
