#include "services/local_directory.h"

#include "models/app_error.h"

#include <QDateTime>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace local_directory_detail {

struct CloseDirectory {
    void operator()(DIR* dir) const { closedir(dir); }
};

AppError listError(int error)
{
    return AppError(u"无法读取本地目录："_s +
                        QString::fromStdString(std::generic_category().message(error)),
                    u"list_failed"_s);
}

/// One entry as read, before the sort.
struct Listed {
    QString name;
    qint64 size = 0;
    qint64 modifiedMs = 0;
    bool isDir = false;
};

/// Where an entry's key lies in the keys' buffer, sorted in place of the
/// entries. `word` holds the eight key bytes after the beginning that all
/// keys of its group (folders, files) share, so most comparisons are one
/// compare of two numbers.
struct SortKey {
    quint64 word;
    quint32 start;
    quint32 length;
    quint32 index;
    bool isDir;
};

/// Appends the name's sort key to `keys` and gives the name as text. The key
/// is the name in lower case as UTF-8 with the lead bytes of U+E000…U+FFFF
/// (EE, EF) raised above those of the supplementary planes (F0…F4), to
/// bytes UTF-8 never uses (F6, F7): byte order is then the order of the
/// lower-case names' UTF-16 code units, as QString compares them. ASCII
/// names, nearly all, make their text and key in one pass.
QString appendKey(const char* raw, std::string& keys)
{
    const size_t length = std::strlen(raw);
    const size_t start = keys.size();
    keys.resize(start + length);
    char* key = keys.data() + start;
    unsigned char bits = 0;
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(raw[i]);
        bits |= c;
        key[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    if (bits < 0x80) {
        return QString::fromLatin1(raw, static_cast<qsizetype>(length));
    }
    QString name = QFile::decodeName(raw);
    QByteArray lower = name.toLower().toUtf8();
    for (char& byte : lower) {
        if (byte == '\xEE') {
            byte = '\xF6';
        } else if (byte == '\xEF') {
            byte = '\xF7';
        }
    }
    keys.resize(start);
    keys.append(lower.constData(), static_cast<size_t>(lower.size()));
    return name;
}

/// The key bytes from `from` on, as a number in their byte order; missing
/// bytes count as zero, which no name holds.
quint64 wordAt(const char* key, quint32 length, quint32 from)
{
    quint64 word = 0;
    if (from < length) {
        std::memcpy(&word, key + from, std::min<quint32>(8, length - from));
    }
    return qFromBigEndian(word);
}

/// Folders first, then by key, then in the order read (names equal in lower
/// case keep it).
void sortKeys(std::vector<SortKey>& order, const std::string& keys)
{
    const char* base = keys.data();
    // The beginning all files' keys share, or all folders' ("IMG_0001.jpg"…),
    // decides nothing among them, so their words start after it.
    std::array<quint32, 2> shared{};
    std::array<const SortKey*, 2> first{};
    for (const SortKey& key : order) {
        const size_t group = key.isDir ? 1 : 0;
        if (first[group] == nullptr) {
            first[group] = &key;
            shared[group] = key.length;
            continue;
        }
        const char* a = base + first[group]->start;
        const char* b = base + key.start;
        quint32 i = 0;
        for (const quint32 limit = std::min(shared[group], key.length);
             i < limit && a[i] == b[i];) {
            ++i;
        }
        shared[group] = i;
    }
    for (SortKey& key : order) {
        key.word = wordAt(base + key.start, key.length, shared[key.isDir ? 1 : 0]);
    }
    std::sort(order.begin(), order.end(), [base, shared](const SortKey& a, const SortKey& b) {
        if (a.isDir != b.isDir) {
            return a.isDir;
        }
        if (a.word != b.word) {
            return a.word < b.word;
        }
        // One group, so one shared beginning: on, a word at a time, until one differs
        // or both keys have ended.
        for (quint32 at = shared[a.isDir ? 1 : 0] + 8; at < a.length || at < b.length; at += 8) {
            const quint64 x = wordAt(base + a.start, a.length, at);
            const quint64 y = wordAt(base + b.start, b.length, at);
            if (x != y) {
                return x < y;
            }
        }
        return a.index < b.index;
    });
}

} // namespace local_directory_detail
using namespace local_directory_detail;

QList<FileEntry> readLocalDirectory(const QString& path)
{
    // One readdir pass with one stat per entry: a folder of 10,000 is read
    // at the speed of the system calls, not of a file-info object per entry.
    const std::unique_ptr<DIR, CloseDirectory> dir(opendir(QFile::encodeName(path).constData()));
    if (!dir) {
        if (errno == ENOENT) {
            return {};
        }
        throw listError(errno);
    }
    const int folder = dirfd(dir.get());
    std::vector<Listed> listed;
    std::vector<SortKey> order;
    std::string keys;
    // Sized once from the folder's own size, which bounds its entries' bytes
    // on the usual file systems: grown, they were copied into fresh pages.
    struct stat self {};
    if (fstat(folder, &self) == 0) {
        const size_t hint = std::min<size_t>(size_t(self.st_size) / 16, size_t(1) << 20);
        listed.reserve(hint);
        order.reserve(hint);
        keys.reserve(std::min<size_t>(size_t(self.st_size), size_t(1) << 24));
    }
    for (;;) {
        errno = 0;
        const dirent* item = readdir(dir.get());
        if (!item) {
            if (errno != 0) {
                throw listError(errno);
            }
            break;
        }
        const char* name = item->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        // Follows links, as a person opening the entry would.
        struct stat status {};
        if (fstatat(folder, name, &status, 0) != 0) {
            continue; // a dangling link, or gone meanwhile
        }
        const auto start = static_cast<quint32>(keys.size());
        Listed entry;
        entry.name = appendKey(name, keys);
        entry.isDir = S_ISDIR(status.st_mode);
        entry.size = status.st_size;
        entry.modifiedMs =
            qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000;
        order.push_back({0, start, static_cast<quint32>(keys.size()) - start,
                         static_cast<quint32>(listed.size()), entry.isDir});
        listed.push_back(std::move(entry));
    }
    sortKeys(order, keys);
    QList<FileEntry> entries;
    entries.reserve(static_cast<qsizetype>(order.size()));
    for (size_t i = 0; i < order.size(); ++i) {
        // The entries lie in the order read; fetching ahead hides the jumps.
        if (i + 8 < order.size()) {
            __builtin_prefetch(&listed[order[i + 8].index]);
        }
        const SortKey& key = order[i];
        Listed& item = listed[key.index];
        // UTC costs nothing to make; the row shows it in local time.
        entries.append(FileEntry{std::move(item.name), item.isDir, item.size,
                                 QDateTime::fromMSecsSinceEpoch(item.modifiedMs, Qt::UTC)});
    }
    return entries;
}

} // namespace tessivo
