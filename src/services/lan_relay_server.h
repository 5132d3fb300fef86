#pragma once

#include "models/android_host_frame.h"
#include "services/lan_address_choice.h"
#include "services/lan_http_server.h"
#include "services/lan_trust_throttle.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tessivo {

class Clock;
class ClockTimer;
class LanRelayHost;
class LanRelayMobileHost;
class LanRequestHold;
class RandomSource;

struct LanRelayOptions {
    /// Tests bind 127.0.0.1; the product listens on every IPv4 interface.
    QHostAddress bindAddress = QHostAddress(QHostAddress::AnyIPv4);
    /// Tried first; when taken the system picks a free port.
    quint16 preferredPort = 21116;
    /// Header cap, idle time-out, connection cap, and the body cap of a
    /// request without a valid token.
    LanHttpLimits http;
    /// Body cap of a request that holds a valid session token.
    qsizetype tokenBodyBytes = 4 * 1024 * 1024;
    /// Delay between cutting the sessions and closing the server.
    std::chrono::milliseconds closeDelay{300};
    /// How long a frame request counts its viewer as watching.
    qint64 viewerWindowMs = 10000;
    /// The frame rate of a viewer that asked for none (the viewer's own
    /// default), and the range a requested rate is clamped to.
    int defaultFrameRate = 30;
    int minFrameRate = 5;
    int maxFrameRate = 60;
    /// A frame request that names the picture its viewer holds waits this
    /// long for a newer one before it is answered 304.
    std::chrono::milliseconds frameHold{1000};
    /// How access-password checks are spaced, and how long a trust attempt
    /// waits for its check.
    LanTrustThrottleLimits trust;
    /// Names that peers may give in Host besides IP literals and
    /// "localhost" (lower case). Default: lanOwnHostNames().
    std::optional<QStringList> hostNames;
    /// Default: systemLanInterfaces.
    LanInterfaceLister interfaces;
};

/// The plain-HTTP server LAN viewers use while hosting is on: trust with the
/// access password for a session token, then frames, input, clipboard and
/// quality with that token. Each started server belongs to the hosting
/// generation current at its start and answers 503 once it is stale.
/// Lives on the UI thread; owned by the hosting holder, which must outlive it.
class LanRelayServer : public QObject {
    Q_OBJECT
public:
    using Options = LanRelayOptions;

    /// The clock is the holder's monotonic clock (viewer windows, throttling,
    /// the close delay); `random` draws the session tokens.
    LanRelayServer(LanRelayHost& host, const Clock& clock, RandomSource& random,
                   Options options = Options(), QObject* parent = nullptr);
    /// The mobile route set over the same core: its own health body, wake
    /// before trust, no viewing windows, no generations, and the mobile
    /// input, drag-path, clipboard and quality routes.
    LanRelayServer(LanRelayMobileHost& host, const Clock& clock, RandomSource& random,
                   Options options = Options(), QObject* parent = nullptr);
    ~LanRelayServer() override;

    /// Starts the server unless one runs or hosting is off. Throws AppError
    /// when neither the preferred nor a free port can be bound.
    QCoro::Task<> ensureStarted();
    /// Withdraws every session and viewing window at once (and asks the host
    /// to re-sync capture), then closes the server after the close delay,
    /// cutting its connections; emits changed() when `notify`. The holder
    /// resets its own upload bookkeeping.
    QCoro::Task<> close(bool notify = true);

    bool isRunning() const { return m_server != nullptr; }
    /// "ip:port" of the running server, or none.
    const std::optional<QString>& endpoint() const { return m_endpoint; }
    /// The bound port, or 0 when none runs.
    quint16 port() const;
    quint16 preferredPort() const { return m_options.preferredPort; }

    /// Viewing windows: entries whether or not they expired (until swept).
    int lanViewerCount() const { return static_cast<int>(m_viewers.size()); }
    /// Some window lies after `nowMs`.
    bool hasWatchingViewer(qint64 nowMs) const;
    /// Drops the windows that are not after `nowMs`.
    void sweepLanViewers(qint64 nowMs);
    /// The fastest frame rate asked by a viewer whose window lies after
    /// `nowMs` (the default for one that asked none); none when nobody watches.
    std::optional<int> fastestViewerRate(qint64 nowMs) const;
    /// The host's latest frame changed (a new capture, or capture stopped):
    /// frame requests waiting for a newer picture are answered.
    void frameChanged();
    /// Withdraws every session token and window (hosting stopped).
    void clearLanSessions();
    int sessionTokenCount() const { return static_cast<int>(m_tokens.size()); }
    /// Open HTTP connections (0 when no server runs).
    int connectionCount() const { return m_server ? m_server->connectionCount() : 0; }
    /// What the open connections hold in input and unsent answers.
    qint64 heldBytes() const { return m_server ? m_server->heldBytes() : 0; }

    std::optional<QString> resolveLocalIpv4() const;

Q_SIGNALS:
    /// The endpoint changed.
    void changed();

private:

    void onRequest(const std::shared_ptr<LanHttpExchange>& exchange, int generation);
    QCoro::Task<> handle(std::shared_ptr<LanHttpExchange> exchange, int generation);
    QCoro::Task<> answerHealth(std::shared_ptr<LanHttpExchange> exchange, int generation);
    /// Ends the waits of held requests at once: those of a withdrawn session
    /// (`token`), of every session (empty `token`) and, with `trustToo`,
    /// the trust attempts waiting for their check.
    void releaseHolds(const QString& token, bool trustToo);
    /// Keeps a held request for releaseHolds(), dropping those that ended.
    void keepHold(const std::shared_ptr<LanRequestHold>& hold, const QString& token);
    QCoro::Task<> answerTrust(std::shared_ptr<LanHttpExchange> exchange, int generation);
    /// The throttled password check of one trust attempt: true when the
    /// right password was given. Answers the exchange itself (the 401, or
    /// 503 when stale; nothing when its peer left) whenever it returns false.
    QCoro::Task<bool> checkTrustPassword(std::shared_ptr<LanHttpExchange> exchange,
                                         std::optional<QString> password, int generation);
    /// Lets the trust attempts through whose check may run now, and wakes
    /// again when the next may.
    void dispatchTrustChecks();
    QCoro::Task<> answerInput(std::shared_ptr<LanHttpExchange> exchange, int generation);
    /// GET "/frame.jpg": opens the viewer's window; a request whose
    /// If-None-Match names the current picture waits for a newer one.
    QCoro::Task<> answerFrame(std::shared_ptr<LanHttpExchange> exchange, QString token,
                              int generation);
    /// The latest frame with its headers, or 503 "frame unavailable".
    void writeFrame(LanHttpExchange& answer, const std::optional<AndroidHostFrame>& frame) const;
    /// Follows the host's latest frame: the picture tag changes only when the
    /// picture does, not when an unchanged screen is captured again.
    void refreshPicture();
    /// The entity tag of the current picture, or empty when none.
    const QByteArray& pictureTag() const { return m_pictureTag; }
    bool stale(int generation) const;
    qsizetype bodyLimitFor(const LanHttpRequest& head) const;
    QString sessionTokenOf(const LanHttpRequest& request) const;
    QString newSessionToken();

    LanRelayServer(std::unique_ptr<LanRelayHost> core, LanRelayMobileHost* mobile,
                   const Clock& clock, RandomSource& random, Options options, QObject* parent);
    QCoro::Task<> answerMobileHealth(std::shared_ptr<LanHttpExchange> exchange);
    QCoro::Task<> answerMobileRoute(std::shared_ptr<LanHttpExchange> exchange, QString token);

    LanRelayHost& m_host;
    const Clock& m_clock;
    RandomSource& m_random;
    Options m_options;
    std::unique_ptr<LanHttpServer> m_server;
    int m_generation = 0;
    std::optional<QString> m_endpoint;
    QSet<QString> m_tokens;
    QHash<QString, qint64> m_viewers;
    /// Frame rate asked per session token.
    QHash<QString, int> m_viewerRates;
    QByteArray m_pictureBytes;
    qint64 m_pictureStamp = 0;
    QByteArray m_pictureTag;
    LanTrustThrottle m_trustThrottle;
    /// Trust attempts waiting for their check, by throttle attempt.
    QHash<LanTrustThrottle::AttemptId, std::weak_ptr<LanRequestHold>> m_trustWaits;
    std::unique_ptr<ClockTimer> m_trustTimer;
    struct HeldRequest {
        std::weak_ptr<LanRequestHold> hold;
        /// The session it waits for; empty for a trust attempt.
        QString token;
    };
    QList<HeldRequest> m_holds;
    /// The mobile variant: its owner, and what the core asks of a host on its behalf.
    LanRelayMobileHost* m_mobile = nullptr;
    std::unique_ptr<LanRelayHost> m_mobileCore;
};

} // namespace tessivo
