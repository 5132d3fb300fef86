#pragma once

#include "models/preview_resolve_result.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tessivo {

class FrameStream;

/// What the viewer's state holder needs of the bridge for a live session:
/// its frame stream, its endpoint refresh, the end of viewing and every
/// input call. The bridge implements it; tests put a fake in its place.
/// None of the calls throws for a refused or broken link: they answer
/// false, nothing or the fallback.
class ViewerSessionBridge {
public:
    virtual ~ViewerSessionBridge() = default;

    /// A new, not yet started stream of the session's frames. The caller
    /// owns it; destroying it stops its work.
    virtual std::unique_ptr<FrameStream> watchSessionFrames(QString sessionId,
                                                            QString peerDeviceId) = 0;
    /// Tells the endpoint this viewer stopped watching; failures are ignored.
    virtual QCoro::Task<> stopScreenViewing(QString sessionId) = 0;
    /// Resolves the peer again and, when it admitted us, points the session
    /// at the new endpoint. A peer id that is no device id (a direct
    /// session) gives the negative answer without a request. Throws AppError
    /// for a time-out or a broken link to the server.
    virtual QCoro::Task<PreviewResolveResult> refreshSessionEndpoint(QString sessionId,
                                                                     QString peerDeviceId,
                                                                     QString password) = 0;
    virtual bool isSessionTerminated(const QString& sessionId) const = 0;

    virtual QCoro::Task<bool> sendRemoteTap(QString sessionId, double x, double y) = 0;
    virtual QCoro::Task<bool> sendRemoteLongPress(QString sessionId, double x, double y) = 0;
    virtual QCoro::Task<bool> sendRemoteDrag(QString sessionId, double startX, double startY,
                                             double endX, double endY) = 0;
    virtual QCoro::Task<bool> sendRemoteTextInput(QString sessionId, QString text) = 0;
    virtual QCoro::Task<bool> sendRemoteAction(QString sessionId, QString action) = 0;
    /// `quality` 0 … 1, `fps` frames per second.
    virtual QCoro::Task<bool> sendRemoteQuality(QString sessionId, int fps, double quality) = 0;
    virtual QCoro::Task<bool> sendRemoteClipboard(QString sessionId, QString text) = 0;
    virtual QCoro::Task<std::optional<QString>> fetchRemoteClipboard(QString sessionId) = 0;
    /// The remote display names; ["主显示器"] when they cannot be had.
    virtual QCoro::Task<QStringList> fetchRemoteDisplays(QString sessionId) = 0;
};

} // namespace tessivo
