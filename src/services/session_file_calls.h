#pragma once

#include "models/file_entry.h"
#include "services/file_transfer_cancel.h"
#include "services/session_control_calls.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

namespace tessivo {

class Clock;
class HttpClientFactory;

/// Time limits of the file calls.
struct SessionFileLimits {
    std::chrono::milliseconds listConnect{5000};
    std::chrono::milliseconds listReply{15000};
    std::chrono::milliseconds transferConnect{10000};
    /// A transfer with no byte moving and no reply for this long ends.
    std::chrono::milliseconds transferStall{30000};
};

/// What a caller follows a transfer with: progress (bytes done so far and
/// the total, -1 when not known) and the switch that cancels it.
struct FileTransferOptions {
    std::function<void(qint64 done, qint64 total)> onProgress;
    std::shared_ptr<FileTransferCancel> cancel;
};

/// The viewer's file calls: a session's remote folders and uploads go to the
/// server's file API with the relay credentials ("device_id", "token") that a
/// server-resolved endpoint carries in its query, so a direct LAN session can
/// do neither. Also lists this computer's folders.
///
/// Failures are `AppError`s with the user text and one of the codes
/// "no_session", "no_credentials", "bad_reply", "list_failed",
/// "file_missing", "file_unreadable", "status", "timeout", "cancelled",
/// "transfer_failed", "write_failed", "unimplemented".
class SessionFileCalls {
public:
    using Target = SessionControlCalls::Target;
    /// Gives the API base of the configured server, read fresh.
    using ApiBaseSource = std::function<QCoro::Task<QUrl>()>;

    using Limits = SessionFileLimits;
    using TransferOptions = FileTransferOptions;

    /// All borrowed; they must outlive the calls in flight.
    SessionFileCalls(HttpClientFactory& http, Clock& clock, ApiBaseSource apiBase,
                     Limits limits = {});

    /// The remote folder `remotePath` in the order the server gives it.
    QCoro::Task<QList<FileEntry>> listRemoteDirectory(Target target, QString remotePath);

    /// Streams the local file to `remotePath` (the target file's remote
    /// path). Progress follows the bytes sent; it completes only on a 2xx
    /// reply. Cancelling aborts the request and fails with "cancelled".
    QCoro::Task<> uploadFile(Target target, QString localPath, QString remotePath,
                             TransferOptions options = {});

    /// The server offers no file download: fails at once with
    /// "远程文件下载功能尚未实现" (code "unimplemented").
    QCoro::Task<> downloadFile(Target target, QString remotePath, QString localPath,
                               TransferOptions options = {});

    /// GETs `url` into `localPath`: the body goes to a temporary file beside
    /// it that replaces `localPath` only once the whole body arrived with a
    /// 2xx status; on any failure `localPath` is left as it was.
    QCoro::Task<> fetchToFile(QUrl url, QString localPath, TransferOptions options = {});

    /// The folder's direct entries, as `readLocalDirectory` gives them.
    QCoro::Task<QList<FileEntry>> listLocalDirectory(QString path) const;

private:
    HttpClientFactory& m_http;
    Clock& m_clock;
    ApiBaseSource m_apiBase;
    Limits m_limits;
};

} // namespace tessivo
