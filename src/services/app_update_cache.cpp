/*
 * Keeps update downloads under "<parent>/tessivo-updates", using POSIX calls that check ownership
 * and refuse links. prepare first runs ensureRoot, which makes the root if needed or tightens it
 * to mode 0700. It then makes a unique "download-XXXXXX" folder with mkdtemp and creates the
 * ".part" file inside with O_EXCL and O_NOFOLLOW, handing the descriptor to a QFile. removeStale
 * and removeDownloadFolder delete only "download-" entries lying directly under the root. Every
 * failure in ensureRoot and prepare throws the same UpdateFailure.
 */
#include "services/app_update_cache.h"

#include "models/update_failure.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

// Shared by the folder template in prepare, the name filter in removeStale and the name check in
// removeDownloadFolder.
const QString prefix = u"download-"_s;

[[noreturn]] void cacheFailure()
{
    throw UpdateFailure(u"无法准备更新缓存，请重启应用后重试，或从官网下载新版"_s);
}

// A directory, not a link, of this user.
bool isOwnDirectory(const QString& path, struct stat* out = nullptr)
{
    struct stat st {};
    // lstat describes a link itself, so a link pointing at a directory fails the S_ISDIR test
    // below.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        return false;
    }
    // out is filled whenever lstat succeeds, even when the ownership test then fails.
    if (out) {
        *out = st;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

} // namespace

AppUpdateCache::AppUpdateCache(QString parent) : m_parent(std::move(parent)) {}

QString AppUpdateCache::defaultParent()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
}

QString AppUpdateCache::root() const
{
    return m_parent + u"/tessivo-updates"_s;
}

void AppUpdateCache::ensureRoot() const
{
    // An empty parent is refused, since it would put the root at "/tessivo-updates".
    if (m_parent.isEmpty() || !QDir().mkpath(m_parent)) {
        cacheFailure();
    }
    const QByteArray path = QFile::encodeName(root());
    // EEXIST is accepted because the root stays between runs; whatever exists there is checked
    // next.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        cacheFailure();
    }
    struct stat st {};
    if (!isOwnDirectory(root(), &st)) {
        cacheFailure();
    }
    // Our own folder with looser bits (an older build, a restored backup) is
    // tightened; a folder of someone else or a link is never used.
    if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) {
        cacheFailure();
    }
}

AppUpdateCache::Download AppUpdateCache::prepare(const QString& fileName) const
{
    // Keeps the file directly inside its new folder. "a/b" is refused for its slash, and "../x" or
    // ".hidden" for the leading dot.
    if (fileName.isEmpty() || fileName.contains(u'/') || fileName.startsWith(u'.')) {
        cacheFailure();
    }
    ensureRoot();
    QByteArray folderTemplate = QFile::encodeName(root() + u'/' + prefix + u"XXXXXX"_s);
    // mkdtemp rewrites the XXXXXX in the buffer and creates the folder with mode 0700, so
    // folderTemplate now holds the real path.
    if (!::mkdtemp(folderTemplate.data())) {
        cacheFailure();
    }
    Download download;
    download.folder = QFile::decodeName(folderTemplate);
    download.partPath = download.folder + u'/' + fileName + u".part"_s;
    // O_EXCL fails if the name already exists and O_NOFOLLOW refuses a link, so the file opened is
    // always one this call created.
    const int fd = ::open(QFile::encodeName(download.partPath).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // The new folder is removed, so a failed prepare leaves nothing behind.
        QDir(download.folder).removeRecursively();
        cacheFailure();
    }
    download.file = std::make_unique<QFile>();
    // Once open succeeds, AutoCloseHandle gives the descriptor to the QFile; on failure it is
    // closed here by hand.
    if (!download.file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        QDir(download.folder).removeRecursively();
        cacheFailure();
    }
    return download;
}

void AppUpdateCache::removeStale(const QSet<QString>& keep) const
{
    // A missing root, or one that is a link or another user's, means there is nothing of ours to
    // clean.
    if (!isOwnDirectory(root())) {
        return;
    }
    const QDir dir(root());
    // Hidden and System also list entries such as dangling links, so those are cleaned too.
    const QStringList names =
        dir.entryList({prefix + u'*'}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        // Paths in keep must be written as root() + "/" + name, the form prepare returns, or they
        // will not match.
        if (!keep.contains(path)) {
            removeDownloadFolder(path);
        }
    }
}

bool AppUpdateCache::removeDownloadFolder(const QString& folder) const
{
    const QFileInfo info(folder);
    // The parent is compared after cleanPath. "<root>/download-ab/x" has parent
    // "<root>/download-ab" and is refused, as is any name without the prefix.
    if (QDir::cleanPath(info.absolutePath()) != QDir::cleanPath(root()) ||
        !info.fileName().startsWith(prefix)) {
        return false;
    }
    // A link is removed as a link; what it points to is left alone.
    if (info.isSymLink()) {
        return QFile::remove(folder);
    }
    // A folder that is already absent counts as gone.
    if (!info.exists()) {
        return true;
    }
    // removeRecursively deletes links it meets, never what they point to.
    return QDir(folder).removeRecursively();
}

} // namespace tessivo
