/*
 * Sorts listing entries into kinds by the lowercased ending of their names, maps each kind to an
 * icon and an ink colour, and builds the subtitle text and path breadcrumbs for the file manager.
 * fileKindOf feeds fileKindIcon and fileKindInk, and fileKindInk falls back on fileKindColor.
 * fileSubtitle uses fileModifiedText. pathUpTo rebuilds an absolute path from what pathSegments
 * returns. No function here keeps any state.
 */
#include "screens/file_manager_rules.h"

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

// True at the first ending the name ends with, and false for an empty list. The comparison is
// case-sensitive, so callers pass a name that is already lowercased.
bool fileNameEndsWithAny(const QString& name, std::initializer_list<const char16_t*> endings)
{
    for (const char16_t* ending : endings) {
        if (name.endsWith(QString::fromUtf16(ending))) {
            return true;
        }
    }
    return false;
}

} // namespace

FileKind fileKindOf(const FileEntry& entry)
{
    // Folders are told apart by the flag alone, so a folder named "x.zip" is still a folder.
    if (entry.isDir) {
        return FileKind::folder;
    }
    // Lowercasing first lets "Photo.JPG" match ".jpg". The groups are tried in order, and a name
    // matching none falls to other. "a.tar.gz" matches ".gz" and is an archive.
    const QString name = entry.name.toLower();
    if (fileNameEndsWithAny(name, {u".png", u".jpg", u".jpeg", u".gif", u".webp", u".bmp"})) {
        return FileKind::image;
    }
    if (fileNameEndsWithAny(name, {u".mp4", u".mov", u".mkv", u".avi", u".flv"})) {
        return FileKind::video;
    }
    if (fileNameEndsWithAny(name, {u".zip", u".rar", u".7z", u".tar", u".gz"})) {
        return FileKind::archive;
    }
    if (fileNameEndsWithAny(name, {u".pdf", u".doc", u".docx", u".xls", u".xlsx", u".ppt", u".txt"})) {
        return FileKind::document;
    }
    if (fileNameEndsWithAny(name, {u".mp3", u".wav", u".flac", u".aac"})) {
        return FileKind::audio;
    }
    if (fileNameEndsWithAny(name, {u".py", u".js", u".ts", u".rs", u".java", u".bash"})) {
        return FileKind::code;
    }
    if (fileNameEndsWithAny(name, {u".apk", u".ipa"})) {
        return FileKind::appPackage;
    }
    return FileKind::other;
}

TsIcon fileKindIcon(FileKind kind)
{
    switch (kind) {
    case FileKind::folder:
        return TsIcon::folder;
    case FileKind::image:
        return TsIcon::image;
    case FileKind::video:
        return TsIcon::film;
    case FileKind::archive:
        return TsIcon::archive;
    case FileKind::document:
        return TsIcon::document;
    case FileKind::audio:
        return TsIcon::music;
    case FileKind::code:
        return TsIcon::code;
    case FileKind::appPackage:
        return TsIcon::android;
    case FileKind::other:
        break;
    }
    // Reached only for other, which takes the generic file icon.
    return TsIcon::file;
}

std::optional<QColor> fileKindColor(FileKind kind)
{
    switch (kind) {
    case FileKind::folder:
        return QColor(0xFF, 0xA7, 0x26);
    case FileKind::image:
        return QColor(0x26, 0xC6, 0xDA);
    case FileKind::video:
        return QColor(0xEF, 0x53, 0x50);
    case FileKind::archive:
        return QColor(0x8D, 0x6E, 0x63);
    case FileKind::document:
        return QColor(0x2B, 0x6B, 0xFF);
    case FileKind::audio:
        return QColor(0x6D, 0x5B, 0xD0);
    case FileKind::code:
    case FileKind::appPackage:
    case FileKind::other:
        break;
    }
    // code, appPackage and other have no colour of their own, so fileKindInk gives them its
    // default.
    return std::nullopt;
}

QColor fileKindInk(FileKind kind, bool dark)
{
    if (const std::optional<QColor> own = fileKindColor(kind)) {
        return *own;
    }
    if (dark) {
        QColor white(Qt::white);
        white.setAlphaF(0.38f);
        return white;
    }
    return QColor(Qt::gray);
}

QString fileModifiedText(const QDateTime& modified)
{
    // The stamp is converted to local time before its parts are read. Month and day are not
    // zero-padded but the time is, so 5 January at 09:05 gives "1/5 09:05".
    const QDateTime local = modified.toLocalTime();
    return u"%1/%2 %3"_s.arg(local.date().month())
        .arg(local.date().day())
        .arg(local.time().toString(u"HH:mm"_s));
}

QString fileSubtitle(const FileEntry& entry)
{
    if (entry.isDir) {
        return u"文件夹"_s;
    }
    // The size text is whatever sizeDisplay returns, followed by exactly two spaces and then the
    // modified time.
    return entry.sizeDisplay() + u"  "_s + fileModifiedText(entry.modified);
}

QStringList pathSegments(const QString& path)
{
    QString normal = path;
    // Backslashes become slashes first, so "C:\Users\a" gives ["C:", "Users", "a"]. SkipEmptyParts
    // drops the pieces left by leading, trailing or doubled slashes, so "/a//b/" gives ["a", "b"]
    // and "/" gives an empty list.
    normal.replace(u'\\', u'/');
    return normal.split(u'/', Qt::SkipEmptyParts);
}

QString pathUpTo(const QStringList& segments, int index)
{
    // mid clamps to the list's length. With ["a", "b", "c"], index 1 gives "/a/b", an index past
    // the end gives the whole path, and index -1 gives "/".
    return u"/"_s + segments.mid(0, index + 1).join(u'/');
}

} // namespace tessivo
