/*
 * Lists local and remote folders through the bridge, keeps the names chosen in each, and runs
 * uploads and downloads as transfer cards shown newest first. Each listing request bumps its
 * side's generation, so only the latest answer is applied. Each transfer gets a strictly
 * increasing id and a card in the transferring state; an upload also gets a Running entry holding
 * its cancel token and throttle state. finish() is the only way out of transferring, so
 * completion, failure and cancellation can race and the first one wins. After each await, every
 * coroutine checks its QPointer and m_disposed before touching state.
 */
#include "providers/file_transfer_provider.h"

#include "models/app_error.h"
#include "platform/clock.h"
#include "services/file_transfer_cancel.h"
#include "services/tessivo_bridge_service.h"
#include "utils/debug_log.h"

#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {
QString lastSegment(const QString& path)
{
    // Text after the last '/': "/a/b.txt" gives "b.txt", a path without '/' is returned whole, and
    // one ending in '/' gives an empty name.
    return path.section(u'/', -1);
}
} // namespace

FileTransferProvider::FileTransferProvider(TessivoBridgeService& bridge, Clock& clock,
                                           QObject* parent)
    : QObject(parent), m_bridge(bridge), m_clock(clock), m_localPath(defaultLocalPath())
{
}

FileTransferProvider::~FileTransferProvider()
{
    dispose();
}

QString FileTransferProvider::defaultLocalPath()
{
    const QString home = qEnvironmentVariable("HOME");
    // An unset HOME and an empty one both give "/".
    return home.isEmpty() ? u"/"_s : home;
}

QString FileTransferProvider::childPath(const QString& folder, const QString& name)
{
    // "/" + "a" gives "/a", and "/home" + "a" gives "/home/a".
    if (folder.endsWith(u'/')) {
        return folder + name;
    }
    return folder + u'/' + name;
}

std::optional<QString> FileTransferProvider::failureReason(qint64 transferId) const
{
    const auto found = m_failures.constFind(transferId);
    if (found == m_failures.constEnd()) {
        return std::nullopt;
    }
    return *found;
}

void FileTransferProvider::notify()
{
    if (!m_disposed) {
        Q_EMIT changed();
    }
}

QCoro::Task<> FileTransferProvider::loadLocalDir(QString path)
{
    if (m_disposed) {
        co_return;
    }
    QPointer<FileTransferProvider> self(this);
    // Taken before the await; a newer call bumps the counter, so this answer is then dropped
    // below.
    const int generation = ++m_localGeneration;
    QList<FileEntry> files;
    std::optional<QString> failure;
    try {
        files = co_await m_bridge.listLocalDirectory(path);
    } catch (...) {
        failure = errorText(std::current_exception(), u"无法读取本地目录"_s);
    }
    // self is tested first because members can't be read once the object is gone.
    if (!self || m_disposed || generation != m_localGeneration) {
        co_return;
    }
    // A failure sets the error and leaves the path and listing untouched; a success clears the
    // error.
    m_localError = failure;
    if (!failure) {
        // Compared with the folder in place before the request, because m_localPath is only
        // replaced on success.
        keepListedSelection(m_selectedLocal, path == m_localPath, files);
        m_localPath = path;
        m_localFiles = files;
    }
    notify();
}

QCoro::Task<> FileTransferProvider::loadRemoteDir(QString sessionId, QString path)
{
    if (m_disposed) {
        co_return;
    }
    QPointer<FileTransferProvider> self(this);
    const int generation = ++m_remoteGeneration;
    const bool sameFolder = path == m_remotePath;
    // Unlike the local side, the folder changes before the answer comes, so a failure leaves this
    // path with an empty listing.
    m_remotePath = path;
    QList<FileEntry> files;
    std::optional<QString> failure;
    try {
        files = co_await m_bridge.listRemoteDirectory(sessionId, path);
    } catch (...) {
        failure = errorText(std::current_exception(), u"无法读取远程目录"_s);
    }
    // A late answer for a folder the user has left changes nothing.
    if (!self || m_disposed || generation != m_remoteGeneration) {
        co_return;
    }
    // On failure `files` is empty, so a re-read of the same folder drops every chosen name.
    keepListedSelection(m_selectedRemote, sameFolder, files);
    m_remoteFiles = files;
    m_remoteError = failure;
    notify();
}

void FileTransferProvider::keepListedSelection(QStringList& selected, bool sameFolder,
                                               const QList<FileEntry>& listed)
{
    // Reading the same folder again keeps what the person chose and is
    // still there; another folder starts with nothing chosen.
    if (!sameFolder || selected.isEmpty()) {
        selected.clear();
        return;
    }
    QSet<QString> names;
    for (const FileEntry& entry : listed) {
        names.insert(entry.name);
    }
    // Chosen [a, b] with a new listing of [b, c] leaves [b].
    selected.removeIf([&](const QString& name) { return !names.contains(name); });
}

void FileTransferProvider::toggleSelectionMode()
{
    m_selectionMode = !m_selectionMode;
    if (!m_selectionMode) {
        m_selectedLocal.clear();
        m_selectedRemote.clear();
    }
    notify();
}

void FileTransferProvider::toggleLocalSelection(const QString& name)
{
    // removeOne is false when the name wasn't chosen; appending then keeps the order in which
    // names were chosen.
    if (!m_selectedLocal.removeOne(name)) {
        m_selectedLocal.append(name);
    }
    notify();
}

void FileTransferProvider::toggleRemoteSelection(const QString& name)
{
    if (!m_selectedRemote.removeOne(name)) {
        m_selectedRemote.append(name);
    }
    notify();
}

qint64 FileTransferProvider::nextTransferId()
{
    // Two starts in the same millisecond, or a clock that went back, still get distinct ids: last
    // 1000 and wallMs 1000 give 1001.
    qint64 id = m_clock.wallMs();
    if (id <= m_lastId) {
        id = m_lastId + 1;
    }
    m_lastId = id;
    return id;
}

qsizetype FileTransferProvider::indexOf(qint64 id) const
{
    for (qsizetype i = 0; i < m_transfers.size(); ++i) {
        if (m_transfers.at(i).id == id) {
            return i;
        }
    }
    return -1;
}

bool FileTransferProvider::finish(qint64 id, TransferState state, std::optional<qint64> bytes)
{
    // Removed even when the card is no longer transferring, so a late outcome after a cancel also
    // drops the entry.
    m_running.remove(id);
    const qsizetype at = indexOf(id);
    // False for a card that was cleared or already ended, which keeps a cancelled card from being
    // marked completed later.
    if (at < 0 || m_transfers.at(at).state != TransferState::transferring) {
        return false;
    }
    TransferProgress next = m_transfers.at(at).withState(state);
    if (bytes) {
        next = next.withTransferredBytes(*bytes);
    }
    m_transfers[at] = next;
    return true;
}

void FileTransferProvider::progress(qint64 id, qint64 done, qint64 total)
{
    const qsizetype at = indexOf(id);
    const auto running = m_running.find(id);
    // Once finish() has removed the Running entry, late reports are ignored.
    if (m_disposed || at < 0 || running == m_running.end() ||
        m_transfers.at(at).state != TransferState::transferring) {
        return;
    }
    TransferProgress next = m_transfers.at(at);
    // A total of zero or less keeps the earlier total, such as kUnknownTotal.
    if (total > 0) {
        next.totalBytes = total;
    }
    // Clamped to the total: 3 MiB done against the unknown total of 1 MiB shows 1 MiB.
    next.transferredBytes = std::min(done, next.totalBytes);
    m_transfers[at] = next;
    // The bytes are kept at once; listeners hear of them at most every
    // interval, and the outcome's notification carries the last count.
    const qint64 now = m_clock.monotonicMs();
    // The first report notifies at once; after a notification at 1000 ms, a report at 1150 ms
    // stays silent and one at 1200 ms notifies.
    if (running->notified && now - running->lastNotifiedAt < kProgressIntervalMs) {
        return;
    }
    running->notified = true;
    running->lastNotifiedAt = now;
    notify();
}

QCoro::Task<> FileTransferProvider::uploadFile(QString sessionId, QString localPath,
                                               QString remotePath)
{
    if (m_disposed) {
        co_return;
    }
    QPointer<FileTransferProvider> self(this);
    const QFileInfo info(localPath);
    TransferProgress transfer;
    transfer.id = nextTransferId();
    transfer.fileName = lastSegment(localPath);
    // A missing path or a non-file gets kUnknownTotal.
    transfer.totalBytes = info.exists() && info.isFile() ? info.size() : kUnknownTotal;
    transfer.transferredBytes = 0;
    transfer.isUpload = true;
    transfer.state = TransferState::transferring;
    const qint64 id = transfer.id;
    m_transfers.prepend(transfer);
    auto cancel = std::make_shared<FileTransferCancel>();
    m_running.insert(id, Running{cancel});
    notify();

    FileTransferOptions options;
    options.cancel = cancel;
    // Captures the QPointer and id, not a live reference, so reports that arrive after destruction
    // do nothing.
    options.onProgress = [self, id](qint64 done, qint64 total) {
        if (self) {
            self->progress(id, done, total);
        }
    };
    std::optional<QString> failure;
    try {
        co_await m_bridge.uploadFile(sessionId, localPath, remotePath, std::move(options));
    } catch (...) {
        failure = errorText(std::current_exception(), u"上传失败"_s);
    }
    // After dispose the outcome is dropped and the card stays as it was.
    if (!self || m_disposed) {
        co_return;
    }
    if (failure) {
        if (finish(id, TransferState::failed)) {
            m_failures.insert(id, *failure);
            notify();
        }
        co_return;
    }
    const qsizetype at = indexOf(id);
    // Completion fills the bar to the total, even when the last reports were throttled or never
    // came.
    const qint64 total = at >= 0 ? m_transfers.at(at).totalBytes : 0;
    if (finish(id, TransferState::completed, total)) {
        notify();
    }
}

QCoro::Task<> FileTransferProvider::uploadSelectedFiles(QString sessionId)
{
    QPointer<FileTransferProvider> self(this);
    // Taken once: browsing elsewhere during a long batch changes nothing.
    const QStringList names = m_selectedLocal;
    const QString localFolder = m_localPath;
    const QString remoteFolder = m_remotePath;
    for (const QString& name : names) {
        // uploadFile never throws, so one failed file doesn't stop the batch; files go one at a
        // time.
        co_await uploadFile(sessionId, childPath(localFolder, name), childPath(remoteFolder, name));
        if (!self || m_disposed) {
            co_return;
        }
    }
    // The selection and mode are reset only when the whole batch ran.
    m_selectedLocal.clear();
    m_selectionMode = false;
    notify();
}

QCoro::Task<> FileTransferProvider::downloadFile(QString remotePath)
{
    if (m_disposed) {
        co_return;
    }
    QPointer<FileTransferProvider> self(this);
    TransferProgress transfer;
    transfer.id = nextTransferId();
    transfer.fileName = lastSegment(remotePath);
    // A download gets no Running entry and no progress callback, so cancelling it only ends the
    // card and dispose leaves it alone.
    transfer.totalBytes = kUnknownTotal;
    transfer.isUpload = false;
    transfer.state = TransferState::transferring;
    const qint64 id = transfer.id;
    m_transfers.prepend(transfer);
    notify();

    std::optional<QString> failure;
    try {
        // An empty session id is passed, and the target is the local folder current when the
        // download starts.
        co_await m_bridge.downloadFile(QString(), remotePath,
                                       childPath(m_localPath, transfer.fileName));
    } catch (...) {
        failure = errorText(std::current_exception(), u"下载失败"_s);
    }
    if (!self || m_disposed) {
        co_return;
    }
    if (finish(id, failure ? TransferState::failed : TransferState::completed)) {
        if (failure) {
            m_failures.insert(id, *failure);
        }
        notify();
    }
}

QCoro::Task<> FileTransferProvider::downloadSelectedFiles()
{
    QPointer<FileTransferProvider> self(this);
    const QStringList names = m_selectedRemote;
    const QString remoteFolder = m_remotePath;
    for (const QString& name : names) {
        co_await downloadFile(childPath(remoteFolder, name));
        if (!self || m_disposed) {
            co_return;
        }
    }
    m_selectedRemote.clear();
    m_selectionMode = false;
    notify();
}

void FileTransferProvider::cancelTransfer(qint64 transferId)
{
    const auto running = m_running.constFind(transferId);
    // Read before finish(), because finish() removes the Running entry.
    const std::shared_ptr<FileTransferCancel> cancel =
        running != m_running.constEnd() ? running->cancel : nullptr;
    // An unknown or already ended transfer is neither cancelled nor notified.
    if (!finish(transferId, TransferState::cancelled)) {
        return;
    }
    if (cancel) {
        cancel->cancel();
    }
    notify();
}

void FileTransferProvider::clearCompletedTransfers()
{
    // Failed cards stay, along with their reasons in m_failures.
    m_transfers.removeIf([](const TransferProgress& t) {
        return t.state == TransferState::completed || t.state == TransferState::cancelled;
    });
    notify();
}

void FileTransferProvider::dispose()
{
    if (m_disposed) {
        return;
    }
    m_disposed = true;
    // Emptying m_running first makes later progress reports and finish() calls find no entry; the
    // loop runs over the copy.
    const QHash<qint64, Running> running = std::exchange(m_running, {});
    for (const Running& r : running) {
        if (r.cancel) {
            r.cancel->cancel();
        }
    }
}

} // namespace tessivo
