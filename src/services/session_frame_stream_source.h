#pragma once

#include "services/latency_estimate.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace tessivo {

class Clock;
class HttpClient;

/// What a viewer's frame stream needs from the service that keeps the
/// session maps (the bridge). Everything runs on the UI thread; nothing
/// here blocks. The source must outlive every stream made on it.
class SessionFrameStreamSource {
public:
    virtual ~SessionFrameStreamSource() = default;

    /// The session's frame address; it may change between calls (a refresh)
    /// or go away (the session ended).
    virtual std::optional<QUrl> sessionEndpoint(const QString& sessionId) const = 0;
    /// The token the endpoint handed out at trust, if any.
    virtual std::optional<QString> sessionToken(const QString& sessionId) const = 0;
    virtual bool isSessionTerminated(const QString& sessionId) const = 0;
    /// Ends the session on the viewer's side for good: marks it terminated
    /// and forgets its endpoint and its run of socket failures. The token
    /// and platform stay until disconnect.
    virtual void terminateSession(const QString& sessionId) = 0;

    /// Start of the session's current run of socket failures, on the
    /// monotonic clock, or nothing when the last frame fetch succeeded.
    virtual std::optional<qint64> socketFailureSince(const QString& sessionId) const = 0;
    virtual void setSocketFailureSince(const QString& sessionId, std::optional<qint64> sinceMs) = 0;

    /// The long-lived frame client (kept connections, short connect limit).
    virtual HttpClient& frameClient() = 0;
    /// The control client; the "/health" probes use it.
    virtual HttpClient& controlClient() = 0;
    /// Shared by all streams: the latest probe's round trip and the clock
    /// offset against the frame endpoint.
    virtual ViewerTiming& viewerTiming() = 0;
    virtual const Clock& clock() const = 0;
};

} // namespace tessivo
