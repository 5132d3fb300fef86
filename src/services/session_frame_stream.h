#pragma once

#include "models/remote_frame_data.h"
#include "services/frame_stream.h"
#include "services/session_frame_stream_source.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QWebSocket;

namespace tessivo {

class ClockTimer;
class DemoFrameRenderer;

/// The time limits and pacing of a frame stream; the defaults are the
/// system's values.
struct SessionFrameStreamLimits {
    std::chrono::milliseconds webSocketConnect{5000};
    std::chrono::milliseconds watchdogInterval{1000};
    /// A push stream without a decodable frame for this long gives way to polling.
    std::chrono::milliseconds pushSilence{6000};
    std::chrono::milliseconds latencyProbeInterval{2000};
    std::chrono::milliseconds probeStepLimit{2000};
    /// Pauses between polls: after a frame, after 1 to 5 misses, after more.
    std::chrono::milliseconds pollPause{50};
    std::chrono::milliseconds pollPauseAfterMiss{150};
    std::chrono::milliseconds pollPauseAfterManyMisses{400};
    int manyMisses = 6;
    /// Pause after an answer of a host that holds a conditional request
    /// until it has a newer frame (a 304, or a 200 with a new entity tag):
    /// the host does the waiting, so the next request goes at once.
    std::chrono::milliseconds pollPauseWhenHeld{0};
    /// Polling probes "/health" every this many rounds (the first included).
    int healthEveryRounds = 40;
    /// The whole exchange of one polled frame; running out counts as a
    /// socket failure.
    std::chrono::milliseconds frameReply{5000};
    /// Socket failures without a good frame for this long end the session.
    std::chrono::milliseconds socketFailureWindow{20000};
    /// Largest frame body or push message accepted.
    qint64 maxFrameBytes = 32LL * 1024 * 1024;
};

/// One viewer's stream of frames for a session. It prefers the endpoint's
/// WebSocket push stream and, when that cannot open or falls silent, polls
/// the endpoint's frame address over HTTP within the same stream; a session
/// without an endpoint shows the demo picture. Items are optional frames:
/// an empty item means no frame came this time (the viewer keeps its
/// picture). The stream ends (one empty item, then ended()) when the
/// session is terminated, which it also decides itself: 401 or 403 on a
/// frame, or socket failures for 20 s. Failures never reach the subscriber
/// as errors.
///
/// Nothing runs before start(). cancel() or destroying the stream stops all
/// of its work; no signal follows. Lives on the UI thread.
class SessionFrameStream : public FrameStream {
    Q_OBJECT
public:
    using Limits = SessionFrameStreamLimits;
    enum class Phase { Idle, Push, Polling, Ended };

    SessionFrameStream(SessionFrameStreamSource& source, QString sessionId, QString peerDeviceId,
                       Limits limits = {}, QObject* parent = nullptr);
    ~SessionFrameStream() override;

    /// Starts the work; later calls do nothing.
    void start() override;
    /// Stops everything; no item and no ended() follow.
    void cancel() override;
    /// While paused, items are held back (the newest one is kept) and the
    /// push watchdog and polling rest; resume() delivers what was held and
    /// gives the push stream a fresh 6 s.
    void pause() override;
    void resume() override;

    Phase phase() const { return m_phase; }
    bool isCancelled() const { return m_cancelled; }
    const QString& sessionId() const { return m_sessionId; }

    /// The push address of a frame endpoint: ws (wss for https) on the
    /// endpoint's host and port, "/ws/viewer/" and the endpoint's
    /// "device_id" as one encoded segment, "token" in the query. Nothing
    /// when the endpoint carries no device id and token.
    static std::optional<QUrl> pushUrl(const QUrl& endpoint);
    /// The endpoint with "session_token" added to its own query.
    static QUrl withSessionToken(const QUrl& endpoint, const std::optional<QString>& token);


private:
    // Push stream.
    bool startPush(const QUrl& endpoint);
    void onPushConnected();
    void onPacket(const QByteArray& message);
    void onWatchdog();
    void closePush(bool reportLoss);
    void afterPush();
    void startWatchdog();
    void probePush();

    // Polling.
    void startPolling(const std::optional<QUrl>& firstEndpoint);
    QCoro::Task<> pollRound();
    struct Fetched {
        std::optional<RemoteFrameData> frame;
        /// 304: the picture held is still the newest; a live answer.
        bool notModified = false;
        /// The host named its picture and it differs from the one held.
        bool newTag = false;
    };
    QCoro::Task<Fetched> fetchFrame(std::optional<QUrl> endpoint);
    void noteSocketFailure();
    void probeInBackground(const QUrl& endpoint, bool forPush);

    void deliver(const std::optional<RemoteFrameData>& item);
    void finish(bool withEmptyItem);
    void stopAll();
    std::chrono::milliseconds pollPauseFor(int misses) const;

    SessionFrameStreamSource& m_source;
    QString m_sessionId;
    QString m_peerDeviceId;
    Limits m_limits;
    Phase m_phase = Phase::Idle;
    bool m_cancelled = false;
    bool m_paused = false;
    /// Held while paused: the newest item, and whether the end came.
    std::optional<std::optional<RemoteFrameData>> m_heldItem;
    bool m_heldEnd = false;

    QUrl m_pushEndpoint;
    std::unique_ptr<QWebSocket> m_socket;
    std::unique_ptr<ClockTimer> m_connectTimer;
    std::unique_ptr<ClockTimer> m_watchdog;
    std::unique_ptr<ClockTimer> m_probeTimer;
    bool m_pushClosed = false;
    bool m_pushConnected = false;
    qint64 m_lastFrameAt = 0; ///< monotonic ms
    std::optional<qint64> m_pushRttMs;
    bool m_probeInFlight = false;

    std::unique_ptr<ClockTimer> m_pollTimer;
    std::unique_ptr<DemoFrameRenderer> m_demo;
    int m_round = 0;
    int m_misses = 0;
    /// Entity tag of the last frame polled, sent as If-None-Match.
    QByteArray m_heldTag;
    bool m_roundInFlight = false;
};

} // namespace tessivo
