#include "models/file_entry.h"

using namespace Qt::StringLiterals;

namespace tessivo {

QString FileEntry::sizeDisplay() const
{
    constexpr qint64 kKiB = 1024;
    constexpr qint64 kMiB = kKiB * 1024;
    constexpr qint64 kGiB = kMiB * 1024;
    if (isDir) {
        return u"--"_s;
    }
    if (size < kKiB) {
        return QString::number(size) + u" B"_s;
    }
    if (size < kMiB) {
        return QString::number(static_cast<double>(size) / kKiB, 'f', 1) + u" KB"_s;
    }
    if (size >= kGiB) {
        return QString::number(static_cast<double>(size) / kGiB, 'f', 1) + u" GB"_s;
    }
    return QString::number(static_cast<double>(size) / kMiB, 'f', 1) + u" MB"_s;
}

FileEntry FileEntry::fromJson(const Json& object, const QDateTime& now)
{
    json::requireObject(object, "文件");
    FileEntry entry;
    entry.name = json::stringOr(object, "name", {});
    entry.isDir = json::isExactlyTrue(object, "isDir");
    entry.size = json::optionalInt(object, "size").value_or(0);
    const auto modified = json::optionalInt(object, "modified");
    // Kept in UTC: a listing of thousands would otherwise pay a local-time
    // conversion per entry, and rows convert only the dates they show.
    entry.modified = modified ? QDateTime::fromMSecsSinceEpoch(*modified, Qt::UTC) : now;
    return entry;
}

} // namespace tessivo
