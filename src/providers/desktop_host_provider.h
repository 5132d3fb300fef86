#pragma once

#include "models/android_host_frame.h"
#include "models/android_host_state.h"
#include "models/device_info.h"
#include "models/hosted_relay_command.h"
#include "models/incoming_connection_request.h"
#include "providers/incoming_request_prompt.h"
#include "services/lan_relay_host.h"
#include "services/lan_relay_server.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tessivo {

class Clock;
class ClockTimer;
class DesktopHostService;
class HttpClientFactory;
class LanRelayServer;
class RandomSource;
class RelayFrameUpload;
class TessivoBridgeService;

namespace detail {
struct HostLatch;
}

/// Time limits and counts of the desktop host; the defaults are the system's.
struct DesktopHostProviderLimits {
    qint64 registrationMs = 10'000;
    qint64 recoveryMs = 8'000;
    qint64 unregisterMs = 3'000;
    qint64 demandPollMs = 1'000;
    qint64 sweepMs = 250;
    /// The frame period while only relay viewers watch (they cannot tell
    /// this host a rate); LAN viewers set theirs (LanRelayOptions).
    qint64 framePollMs = 100;
    /// How long one frame fetch lets the native side wait for the screen to
    /// change: the fetch then reads the screen the moment damage arrives,
    /// while the frame timer only bounds the rate (or, when the native side
    /// keeps the rate itself, rests while fetches follow each other).
    qint64 captureWaitMs = 1'000;
    /// Longest relay demand window past the poll that announced it.
    qint64 maxDemandWindowMs = 10'000;
    /// Consecutive empty fetches that raise the no-frame notice...
    int emptyFramesForNotice = 8;
    /// ...at most once in this long.
    qint64 noFrameNoticeMs = 20'000;
    std::chrono::milliseconds uploadConnect{2000};
    qint64 commandPollMs = 150;
    qint64 rootContextPollMs = 120;
    qint64 rootContextWaitMs = 2'000;
    /// The LAN relay server's own settings (address, first port, caps).
    LanRelayOptions lan;
};

/// The state that makes this computer a host: while its switch is on it keeps
/// the registration with the relay server alive, runs the LAN relay server,
/// captures and uploads the screen only while somebody watches and carries
/// out the commands the relay hands it. One instance lives for the whole
/// process; everything runs on the UI thread.
class DesktopHostProvider : public QObject, public LanRelayHost {
    Q_OBJECT
public:
    /// Borrowed; all must outlive the holder.
    struct Dependencies {
        TessivoBridgeService& bridge;
        DesktopHostService& desktopHost;
        /// Monotonic time for every interval, wall time for the shown instants.
        Clock& clock;
        /// Makes the upload slots' own clients.
        HttpClientFactory& http;
        /// Session tokens of the LAN relay server.
        RandomSource& random;
    };

    /// The app root gives the desktop prompt in the window's bottom-right
    /// corner; a holder without one declines every incoming request.
    using IncomingPrompt = IncomingRequestPrompt;
    /// The view that can show the prompt now, or nullptr.
    using RootContext = std::function<QWidget*()>;

    using Limits = DesktopHostProviderLimits;

    /// The process-wide bridge, host service and clock; no prompt.
    explicit DesktopHostProvider(QObject* parent = nullptr);
    DesktopHostProvider(Dependencies deps, Limits limits = {}, IncomingPrompt prompt = {},
                        RootContext rootContext = {}, QObject* parent = nullptr);
    ~DesktopHostProvider() override;

    QCoro::Task<> initialize();
    /// The chained start step; while on or disposed, the pending chain.
    QCoro::Task<> startHosting();
    /// The chained stop step; stops polling and capture at once.
    QCoro::Task<> stopHosting();
    QCoro::Task<> openAccessibilitySettings();
    QCoro::Task<> openScreenRecordingSettings();
    /// Final: hosting off for good, nothing notifies afterwards. The host is
    /// not unregistered.
    void dispose();

    bool hostingEnabled() const override { return m_hostingEnabled; }
    bool busy() const { return m_busy; }
    const std::optional<QString>& error() const { return m_error; }
    const std::optional<QString>& registrationError() const { return m_registrationError; }
    const std::optional<QString>& relayNotice() const { return m_relayNotice; }
    const std::optional<DeviceInfo>& localDevice() const { return m_localDevice; }
    const AndroidHostState& hostState() const { return m_hostState; }
    bool hostRegistered() const { return m_hostToken && !m_hostToken->isEmpty(); }
    const std::optional<QDateTime>& lastRegisteredAt() const { return m_lastRegisteredAt; }
    int registrationAttempts() const { return m_registrationAttempts; }
    /// "ip:port" of the running LAN relay server, or none.
    const std::optional<QString>& endpoint() const;
    bool captureRunning() const;
    int activeViewerCount() const override;
    int uploadedFrames() const override { return m_uploadedFrames; }
    int captureEpoch() const { return static_cast<int>(m_captureEpoch); }
    /// The period of the running frame timer, 0 when none runs.
    qint64 frameIntervalMs() const;
    int preferredPort() const;

    // What the LAN relay server reads and calls.
    bool hostCurrent(int generation) const override;
    int hostGeneration() const override { return m_hostGeneration; }
    QString hostStateText() const override { return m_hostState.state; }
    bool hasPermission() const override { return m_hostState.hasPermission; }
    std::optional<AndroidHostFrame> latestFrame() const override { return m_latestFrame; }
    void syncCaptureDemand() override;
    /// When a registration is in flight another one runs after it, and this
    /// call completes once that one did.
    QCoro::Task<> registerPreviewHost() override;
    QCoro::Task<QString> getActiveAccessPassword() override;
    QCoro::Task<> trustIncomingViewer(QString deviceId, QString hostname, QString peerOs) override;
    DesktopHostService& desktopHost() override { return m_deps.desktopHost; }

    /// The first 8 characters of a token, "-" for none or an empty one.
    static QString tokenPreview(const std::optional<QString>& token);

Q_SIGNALS:
    void changed();

private:
    static RootContext defaultRootContext();

    // Core.
    void notify();
    void setError(const std::optional<QString>& text);
    QString formatError(const std::exception_ptr& error) const;
    QCoro::Task<> run(std::function<QCoro::Task<>()> action, bool clearError = true);
    QCoro::Task<> chain(std::function<QCoro::Task<>()> step);
    QCoro::Task<> startBody(int g);
    QCoro::Task<> stopBody();
    QCoro::Task<std::optional<DeviceInfo>> ensureLocalDeviceInfo();
    void ensureRegistrationTimer();
    void ensureHostRecoveryLoop();
    QCoro::Task<> maintainHostAvailability();
    QCoro::Task<> registerOnce();
    QCoro::Task<> registerPreviewHostInner();
    QCoro::Task<> refreshPermissionState();
    /// `task` awaited for at most `limitMs` of the clock; false when the limit came first.
    QCoro::Task<bool> awaitWithLimit(QCoro::Task<> task, qint64 limitMs);

    // LAN relay.
    QCoro::Task<> ensureLanRelay();
    QCoro::Task<> closeLanRelay(bool notifyViews = true);
    bool lanRelayRunning() const;
    bool anyLanViewerWatching() const;
    /// 1000 / the fastest rate asked by a LAN viewer still watching (one
    /// that asked none counts at the default), never slower than the relay
    /// period while relay viewers watch.
    qint64 framePeriodMs() const;
    int lanViewerCount() const;
    void sweepLanViewers();
    void clearLanSessions();

    // Capture on demand.
    void ensureDemandPolling();
    void stopDemandPolling();
    bool hasRelayViewer() const;
    bool needsCapture() const;
    bool captureCurrent(int c) const;
    QCoro::Task<> pollScreenDemand();
    void ensurePreviewPolling();
    QCoro::Task<> startNativeCapture(int c);
    QCoro::Task<> pollPreviewFrame();
    /// True when the native side paces fetches itself: the next one follows
    /// at once, and the frame timer rests meanwhile.
    QCoro::Task<bool> fetchPreviewFrame();
    QCoro::Task<> uploadRelayFrame(AndroidHostFrame frame, int c);
    void stopCapture();
    void cancelUploadSlot();

    // Hosted commands.
    void ensureRelayCommandPolling();
    QCoro::Task<> pollRelayCommand();
    /// ok and the optional result text; throws for a value of the wrong type.
    QCoro::Task<std::pair<bool, std::optional<QString>>> executeCommand(HostedRelayCommand command,
                                                                        int g);
    QCoro::Task<std::pair<bool, std::optional<QString>>> incomingRequest(Json payload, int g);
    QCoro::Task<QWidget*> waitForRootContext();

    Dependencies m_deps;
    Limits m_limits;
    IncomingPrompt m_prompt;
    RootContext m_rootContext;

    bool m_hostingEnabled = false;
    bool m_disposed = false;
    int m_hostGeneration = 0;
    std::shared_ptr<detail::HostLatch> m_operationChain;
    bool m_busy = false;
    std::optional<QString> m_error;
    std::optional<QString> m_registrationError;
    std::optional<DeviceInfo> m_localDevice;
    AndroidHostState m_hostState;
    std::optional<QString> m_hostToken;
    std::optional<QDateTime> m_lastRegisteredAt;
    int m_registrationAttempts = 0;
    bool m_registering = false;
    /// A registration was asked for while one ran; it runs right after.
    bool m_registerAgain = false;
    /// Set when the registration in flight (and its follow-up) ended.
    std::shared_ptr<detail::HostLatch> m_registrationDone;
    std::unique_ptr<ClockTimer> m_registrationTimer;
    std::unique_ptr<ClockTimer> m_recoveryTimer;

    std::unique_ptr<LanRelayServer> m_lanServer;

    // Capture on demand.
    qint64 m_relayViewers = 0;
    qint64 m_relayDemandUntil = 0;
    qint64 m_captureEpoch = 0;
    std::optional<QString> m_relayNotice;
    bool m_demandPollBusy = false;
    std::unique_ptr<ClockTimer> m_demandPollTimer;
    std::unique_ptr<ClockTimer> m_sweepTimer;
    int m_captureGeneration = 0;
    std::unique_ptr<ClockTimer> m_frameTimer;
    bool m_framePollBusy = false;
    /// A frame tick came while a fetch was running.
    bool m_framePollMissed = false;
    std::optional<AndroidHostFrame> m_latestFrame;
    int m_emptyFrameCount = 0;
    std::optional<qint64> m_lastNoFrameNoticeAt; ///< monotonic ms
    std::shared_ptr<RelayFrameUpload> m_relayUpload;
    bool m_uploadBusy = false;
    int m_uploadedFrames = 0;
    std::optional<qint64> m_lastUploadedTimestampMs;

    // Hosted commands.
    bool m_commandPollBusy = false;
    std::unique_ptr<ClockTimer> m_commandPollTimer;
};

} // namespace tessivo
