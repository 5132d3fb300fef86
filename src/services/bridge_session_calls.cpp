// The viewer's calls on a live session: its frame stream, the end of
// viewing, and input, quality and clipboard requests to its endpoint.
#include "services/tessivo_bridge_service.h"

#include "services/session_frame_stream.h"
#include "utils/debug_log.h"

using namespace Qt::StringLiterals;

namespace tessivo {

// Each call makes a new SessionFrameStream from this service and the configured frame-stream
// limits. The caller owns it through the returned unique_ptr.
std::unique_ptr<FrameStream> TessivoBridgeService::watchSessionFrames(QString sessionId,
                                                                      QString peerDeviceId)
{
    return std::make_unique<SessionFrameStream>(*this, std::move(sessionId),
                                                std::move(peerDeviceId), m_limits.frameStream);
}

QCoro::Task<> TessivoBridgeService::stopScreenViewing(QString sessionId)
{
    // The optional URL is passed on as it is, empty or not. How a session without a known endpoint
    // is handled is left to notifyViewerEnd.
    const std::optional<QUrl> url = resolveControlUri(sessionId, u"/session/screen/stop"_s);
    co_await notifyViewerEnd(url);
}

QCoro::Task<bool> TessivoBridgeService::sendRemoteTap(QString sessionId, double x, double y)
{
    // The target is tested for truth only to choose the log line. An empty target still goes on to
    // SessionControlCalls below.
    const SessionControlCalls::Target target = controlTarget(sessionId);
    if (target) {
        debugPrint(tags::app, u"sendRemoteTap: sessionId="_s + sessionId);
    } else {
        // When no endpoint is known for the session, the whole session-to-endpoint table is logged
        // as "id: url" pairs, so one can see which sessions do have endpoints.
        QStringList table;
        for (auto it = m_sessionEndpoints.cbegin(); it != m_sessionEndpoints.cend(); ++it) {
            table << it.key() + u": "_s + it.value().toString();
        }
        debugPrint(tags::app, u"sendRemoteTap: controlUri is null! endpoints={"_s +
                                  table.join(u", "_s) + u"}"_s);
    }
    // Each request builds a short-lived SessionControlCalls on the shared control client, bounded
    // by controlReply (5 s by default). The long-press, drag, text, action, quality and clipboard
    // methods below follow the same pattern without the logging.
    SessionControlCalls calls(controlClient(), m_limits.controlReply);
    co_return co_await calls.sendRemoteTap(target, x, y);
}

QCoro::Task<bool> TessivoBridgeService::sendRemoteLongPress(QString sessionId, double x, double y)
{
    const SessionControlCalls::Target target = controlTarget(sessionId);
    SessionControlCalls calls(controlClient(), m_limits.controlReply);
    co_return co_await calls.sendRemoteLongPress(target, x, y);
}

QCoro::Task<bool> TessivoBridgeService::sendRemoteDrag(QString sessionId, double startX,
                                                       double startY, double endX, double endY)
{
    const SessionControlCalls::Target target = controlTarget(sessionId);
    SessionControlCalls calls(controlClient(), m_limits.controlReply);
    co_return co_await calls.sendRemoteDrag(target, startX, startY, endX, endY);
}

QCoro::Task<bool> TessivoBridgeService::sendRemoteTextInput(QString sessionId, QString text)
{
    const SessionControlCalls::Target target = controlTarget(sessionId);
    SessionControlCalls calls(controlClient(), m_limits.controlReply);
    co_return co_await calls.sendRemoteTextInput(target, std::move(text));
}

QCoro::Task<bool> TessivoBridgeService::sendRemoteAction(QString sessionId, QString action)
{
    const SessionControlCalls::Target target = controlTarget(sessionId);
    SessionControlCalls calls(controlClient(), m_limits.controlReply);
    co_return co_await calls.sendRemoteAction(target, std::move(action));
}

QCoro::Task<bool> TessivoBridgeService::sendRemoteQuality(QString sessionId, int fps,
                                                          double quality)
{
    const SessionControlCalls::Target target = controlTarget(sessionId);
    SessionControlCalls calls(controlClient(), m_limits.controlReply);
    co_return co_await calls.sendRemoteQuality(target, fps, quality);
}

QCoro::Task<bool> TessivoBridgeService::sendRemoteClipboard(QString sessionId, QString text)
{
    const SessionControlCalls::Target target = controlTarget(sessionId);
    SessionControlCalls calls(controlClient(), m_limits.controlReply);
    co_return co_await calls.sendRemoteClipboard(target, std::move(text));
}

// The optional result passes through unchanged from SessionControlCalls, so the caller must handle
// an empty value.
QCoro::Task<std::optional<QString>> TessivoBridgeService::fetchRemoteClipboard(QString sessionId)
{
    const SessionControlCalls::Target target = controlTarget(sessionId);
    SessionControlCalls calls(controlClient(), m_limits.controlReply);
    co_return co_await calls.fetchRemoteClipboard(target);
}

QCoro::Task<QStringList> TessivoBridgeService::fetchRemoteDisplays(QString sessionId)
{
    const SessionControlCalls::Target target = controlTarget(sessionId);
    SessionControlCalls calls(controlClient(), m_limits.controlReply);
    co_return co_await calls.fetchRemoteDisplays(target);
}

// ---- files -------------------------------------------------------------------

SessionFileCalls TessivoBridgeService::fileCalls()
{
    // The API base is given as a function, not a value. It captures this and calls getApiBaseUri
    // whenever SessionFileCalls invokes it, so the returned object must not outlive the service.
    SessionFileCalls::ApiBaseSource apiBase = [this] { return getApiBaseUri(); };
    return SessionFileCalls(m_deps.http, m_deps.clock, std::move(apiBase));
}

QCoro::Task<QList<FileEntry>> TessivoBridgeService::listRemoteDirectory(QString sessionId,
                                                                        QString remotePath)
{
    // Each file call pairs a fresh SessionFileCalls with the session's control target. As with the
    // control calls, an empty target is passed on rather than rejected here.
    SessionFileCalls calls = fileCalls();
    const SessionControlCalls::Target target = controlTarget(sessionId);
    co_return co_await calls.listRemoteDirectory(target, std::move(remotePath));
}

QCoro::Task<> TessivoBridgeService::uploadFile(QString sessionId, QString localPath,
                                               QString remotePath, FileTransferOptions options)
{
    SessionFileCalls calls = fileCalls();
    const SessionControlCalls::Target target = controlTarget(sessionId);
    // The options are moved into the call, so each upload takes its own copy of them.
    co_await calls.uploadFile(target, std::move(localPath), std::move(remotePath),
                              std::move(options));
}

QCoro::Task<> TessivoBridgeService::downloadFile(QString sessionId, QString remotePath,
                                                 QString localPath)
{
    SessionFileCalls calls = fileCalls();
    const SessionControlCalls::Target target = controlTarget(sessionId);
    co_await calls.downloadFile(target, std::move(remotePath), std::move(localPath));
}

QCoro::Task<QList<FileEntry>> TessivoBridgeService::listLocalDirectory(QString path)
{
    // Local listing needs no session or control target, only the file-call helper.
    SessionFileCalls calls = fileCalls();
    co_return co_await calls.listLocalDirectory(std::move(path));
}

} // namespace tessivo
