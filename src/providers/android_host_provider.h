#pragma once

#include "models/android_host_frame.h"
#include "models/android_host_state.h"
#include "models/device_info.h"
#include "models/hosted_relay_command.h"
#include "models/incoming_connection_request.h"
#include "providers/adaptive_capture_quality.h"
#include "providers/incoming_request_prompt.h"
#include "services/lan_relay_mobile_host.h"
#include "services/lan_relay_server.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tessivo {

class AndroidHostService;
class Clock;
class ClockTimer;
class Preferences;
class RandomSource;
class TessivoBridgeService;

/// Intervals and limits of the mobile host loop; the defaults are the system's.
struct AndroidHostProviderLimits {
    qint64 framePollMs = 80;
    qint64 registrationMs = 10'000;
    qint64 commandPollMs = 60;
    qint64 captureStateMs = 15'000;
    /// A failed command cycle waits this long times the failures in a row...
    qint64 commandBackoffStepMs = 250;
    /// ...at most this long.
    qint64 commandBackoffMaxMs = 3'000;
    qint64 uploadBackoffStepMs = 500;
    qint64 uploadBackoffMaxMs = 5'000;
    /// An unchanged frame is re-sent this often...
    qint64 keepAliveMs = 5'000;
    /// ...until it has been unchanged this long.
    qint64 keepAliveLimitMs = 90'000;
    /// Least time between two automatic quality steps.
    qint64 qualitySpacingMs = 8'000;
    /// The LAN relay server's own settings (address, first port, close delay).
    LanRelayOptions lan;
};

/// The host loop of handheld builds: while the native capture service runs
/// it keeps the device registered with the relay server, uploads every new
/// frame with an adaptive quality, carries out the relay's commands and
/// serves LAN viewers. The desktop build calls initialize(false), so there
/// it stays idle for its whole life. Everything runs on the UI thread.
class AndroidHostProvider : public QObject, public LanRelayMobileHost {
    Q_OBJECT
public:
    /// Borrowed; all must outlive the holder.
    struct Dependencies {
        TessivoBridgeService& bridge;
        AndroidHostService& service;
        /// Monotonic time for every interval and back-off.
        Clock& clock;
        /// Read once at start-up, never written.
        Preferences& preferences;
        /// Session tokens of the LAN relay server.
        RandomSource& random;
    };

    /// The app root gives the centred dialog; a holder without one declines
    /// every incoming request.
    using IncomingPrompt = IncomingRequestPrompt;
    /// The view that can show the prompt now, or nullptr. Default: the root navigator's.
    using RootContext = std::function<QWidget*()>;
    using Limits = AndroidHostProviderLimits;

    /// The process-wide bridge, mobile host service, clock and random source;
    /// no prompt.
    explicit AndroidHostProvider(Preferences& preferences, QObject* parent = nullptr);
    AndroidHostProvider(Dependencies deps, Limits limits = {}, IncomingPrompt prompt = {},
                        RootContext rootContext = {}, QObject* parent = nullptr);
    ~AndroidHostProvider() override;

    /// Does nothing unless `active`; otherwise the start-up (busy meanwhile).
    /// Refused while a start-up runs or after disposal.
    QCoro::Task<> initialize(bool active);
    /// Final: timers cancelled, the LAN relay closed, nothing notifies or
    /// restarts afterwards. The host is not unregistered.
    void dispose();

    const AndroidHostState& hostState() const override { return m_hostState; }
    bool busy() const { return m_busy; }
    const std::optional<QString>& error() const { return m_error; }
    /// "ip:port" of the running LAN relay server, or none.
    const std::optional<QString>& endpoint() const;
    const std::optional<DeviceInfo>& localDevice() const { return m_localDevice; }
    std::optional<AndroidHostFrame> latestFrame() const override { return m_latestFrame; }
    bool guardModeEnabled() const { return m_guardModeEnabled; }
    bool keepScreenAwake() const { return m_keepScreenAwake; }

    // What the LAN relay server calls.
    QCoro::Task<> registerPreviewHost() override;
    QCoro::Task<QString> getActiveAccessPassword() override;
    QCoro::Task<> trustIncomingViewer(QString deviceId, QString hostname, QString peerOs) override;
    AndroidHostService& mobileHost() override { return m_deps.service; }
    void inputArriving() override { notify(); }
    QCoro::Task<bool> applyCaptureQualityPayload(Json payload) override;

    static inline const QString guardModeKey = QStringLiteral("android_guard_mode_enabled");
    static inline const QString keepScreenAwakeKey = QStringLiteral("android_keep_screen_awake");

Q_SIGNALS:
    void changed();

private:
    using Outcome = std::pair<bool, std::optional<QString>>;

    void notify();
    qint64 nowMs() const;
    std::unique_ptr<ClockTimer> startTimer(qint64 intervalMs, std::function<void()> tick);
    static void dropTimer(std::unique_ptr<ClockTimer>& timer);

    // Start-up, registration, LAN relay.
    QCoro::Task<> run(std::function<QCoro::Task<>()> action, bool clearError = true);
    QCoro::Task<> startUp();
    QCoro::Task<> beginHostingSession();
    QCoro::Task<> ensureLanRelay();
    QCoro::Task<> closeLanRelay(bool notifyViews = true);

    // Commands.
    void ensureRelayCommandPolling();
    QCoro::Task<> pollRelayCommand();
    QCoro::Task<Outcome> executeCommand(HostedRelayCommand command);
    QCoro::Task<Outcome> incomingRequest(Json payload);

    // Frames and quality.
    void ensurePreviewPolling();
    QCoro::Task<> pollPreviewFrame();
    QCoro::Task<> uploadRelayFrame(AndroidHostFrame frame);
    void noteUploadDuration(qint64 ms);
    void ensureCaptureStatePolling();
    QCoro::Task<> refreshCaptureState();
    void resetRelayUploadState();

    Dependencies m_deps;
    Limits m_limits;
    IncomingPrompt m_prompt;
    RootContext m_rootContext;

    bool m_disposed = false;
    AndroidHostState m_hostState;
    std::optional<AndroidHostFrame> m_latestFrame;
    bool m_busy = false;
    std::optional<QString> m_error;
    std::unique_ptr<ClockTimer> m_frameTimer;
    std::unique_ptr<ClockTimer> m_registrationTimer;
    std::unique_ptr<ClockTimer> m_commandPollTimer;
    std::unique_ptr<LanRelayServer> m_lanServer;
    std::optional<DeviceInfo> m_localDevice;
    std::optional<QString> m_hostToken;
    bool m_guardModeEnabled = false;
    bool m_keepScreenAwake = false;
    bool m_commandPollBusy = false;
    bool m_uploadBusy = false;
    std::optional<qint64> m_lastUploadedTimestampMs;
    // The times below are monotonic clock readings.
    std::optional<qint64> m_lastUploadAt;
    int m_uploadFailures = 0;
    qint64 m_uploadRetryAt = 0;
    std::optional<qint64> m_frameChangedAt;
    int m_commandFailures = 0;
    qint64 m_commandRetryAt = 0;
    AdaptiveCaptureQuality m_quality;
    std::unique_ptr<ClockTimer> m_captureStateTimer;
    /// A frame fetch is waiting for the native side.
    bool m_frameFetchBusy = false;
    /// A status read is waiting for the native side.
    bool m_stateReadBusy = false;
};

} // namespace tessivo
