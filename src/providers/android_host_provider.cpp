// The mobile host holder's core: start-up, registration with the relay, the
// LAN relay server and disposal.
#include "providers/android_host_provider.h"

#include "models/app_error.h"
#include "platform/clock.h"
#include "platform/clock_timer.h"
#include "platform/preferences.h"
#include "platform/random_source.h"
#include "providers/busy_operation.h"
#include "services/android_host_service.h"
#include "services/tessivo_bridge_service.h"
#include "utils/root_navigator.h"
#include "utils/spawn.h"

#include <QPointer>

#include <utility>

using namespace Qt::StringLiterals;

namespace tessivo {

AndroidHostProvider::AndroidHostProvider(Preferences& preferences, QObject* parent)
    : AndroidHostProvider(Dependencies{TessivoBridgeService::instance(),
                                       AndroidHostService::instance(), Clock::system(),
                                       preferences, RandomSource::system()},
                          Limits(), {}, {}, parent)
{
}

// m_limits is declared before m_quality, so it is already built when m_quality reads
// qualitySpacingMs from it.
AndroidHostProvider::AndroidHostProvider(Dependencies deps, Limits limits, IncomingPrompt prompt,
                                         RootContext rootContext, QObject* parent)
    : QObject(parent), m_deps(deps), m_limits(std::move(limits)), m_prompt(std::move(prompt)),
      m_rootContext(std::move(rootContext)), m_quality(m_limits.qualitySpacingMs)
{
    if (!m_rootContext) {
        // Without an injected context, the dialog's parent is looked up at each call rather than
        // fixed now.
        m_rootContext = [] { return rootNavigatorKey().currentContext(); };
    }
    // The server sees this holder only through its LanRelayMobileHost side and shares the injected
    // clock and random source; the destructor deletes it first.
    m_lanServer = std::make_unique<LanRelayServer>(static_cast<LanRelayMobileHost&>(*this),
                                                   m_deps.clock, m_deps.random, m_limits.lan);
    // The server's changes reach listeners through notify, so after dispose they go silent.
    connect(m_lanServer.get(), &LanRelayServer::changed, this, &AndroidHostProvider::notify);
}

AndroidHostProvider::~AndroidHostProvider()
{
    // The server goes first: its handlers reach back into this holder.
    m_lanServer.reset();
}

void AndroidHostProvider::notify()
{
    if (!m_disposed) {
        Q_EMIT changed();
    }
}

qint64 AndroidHostProvider::nowMs() const
{
    // Every interval and back-off uses this monotonic reading, never wall time.
    return m_deps.clock.monotonicMs();
}

const std::optional<QString>& AndroidHostProvider::endpoint() const
{
    return m_lanServer->endpoint();
}

std::unique_ptr<ClockTimer> AndroidHostProvider::startTimer(qint64 intervalMs,
                                                            std::function<void()> tick)
{
    // The connection's context is this holder, so ticks stop reaching it once it is destroyed.
    std::unique_ptr<ClockTimer> timer = m_deps.clock.createTimer();
    connect(timer.get(), &ClockTimer::timeout, this, std::move(tick));
    timer->start(intervalMs);
    return timer;
}

void AndroidHostProvider::dropTimer(std::unique_ptr<ClockTimer>& timer)
{
    // Later: a timer may be dropped from inside its own tick.
    if (timer) {
        timer->stop();
        // release empties the unique_ptr at once, so a new timer can be started in the same tick
        // while the old object is deleted later.
        timer.release()->deleteLater();
    }
}

// --- start-up -----------------------------------------------------------------

QCoro::Task<> AndroidHostProvider::run(std::function<QCoro::Task<>()> action, bool clearError)
{
    // m_busy and m_error are handed over by reference, with notify as the callback after state
    // changes.
    return runBusyOperation(
        this, m_busy, m_error, [this] { notify(); }, std::move(action), clearError);
}

QCoro::Task<> AndroidHostProvider::initialize(bool active)
{
    // The m_busy check keeps a second initialize from running start-up next to a first one.
    if (!active || m_disposed || m_busy) {
        co_return;
    }
    // clearError is false, so an error from an earlier attempt is not cleared before this one
    // runs.
    co_await run([this] { return startUp(); }, false);
}

QCoro::Task<> AndroidHostProvider::startUp()
{
    QPointer<AndroidHostProvider> self(this);
    // Checked after each await: while a call was pending, the holder may have been destroyed (self
    // is null) or disposed, and nothing may be touched then.
    const auto gone = [&] { return !self || m_disposed; };
    const DeviceInfo device = co_await m_deps.bridge.getLocalDeviceInfo();
    if (gone()) {
        co_return;
    }
    m_localDevice = device;
    // The preferences are read only here; later changes do not reach a host that is already
    // running.
    m_guardModeEnabled = m_deps.preferences.getBool(guardModeKey, false);
    m_keepScreenAwake = m_deps.preferences.getBool(keepScreenAwakeKey, false);
    co_await m_deps.service.setHostKeepScreenAwake(m_keepScreenAwake);
    if (gone()) {
        co_return;
    }
    AndroidHostState state = co_await m_deps.service.getState();
    if (gone()) {
        co_return;
    }
    m_hostState = state;
    // Guard mode starts the service only with the permission granted and the service stopped;
    // otherwise the state read above stands.
    if (m_guardModeEnabled && m_hostState.hasPermission && !m_hostState.isRunning) {
        // The permission is already granted: the native service can start unasked.
        state = co_await m_deps.service.startHosting();
        if (gone()) {
            co_return;
        }
        m_hostState = state;
    }
    // Runs even when the service did not start; beginHostingSession then returns at once.
    co_await beginHostingSession();
}

QCoro::Task<> AndroidHostProvider::beginHostingSession()
{
    if (!m_hostState.isRunning || m_disposed) {
        co_return;
    }
    QPointer<AndroidHostProvider> self(this);
    const auto gone = [&] { return !self || m_disposed; };
    co_await m_deps.service.setKeepScreenOn();
    if (gone()) {
        co_return;
    }
    // Frame polling starts without waiting, but the LAN relay must be up before registration,
    // because registration needs its endpoint.
    ensurePreviewPolling();
    co_await ensureLanRelay();
    if (gone()) {
        co_return;
    }
    co_await registerPreviewHost();
    if (gone()) {
        co_return;
    }
    // Also reached when registration returned early for a missing device or endpoint, so command
    // polling starts either way.
    ensureRelayCommandPolling();
}

// --- registration -----------------------------------------------------------------

QCoro::Task<> AndroidHostProvider::registerPreviewHost()
{
    // Without a device, an endpoint or a running service, nothing is attempted and no retry timer
    // starts; ensureLanRelay calls again once the server is up.
    if (m_disposed || !m_localDevice || !endpoint() || !m_hostState.isRunning) {
        co_return;
    }
    QPointer<AndroidHostProvider> self(this);
    const auto gone = [&] { return !self || m_disposed; };
    const auto tick = [this] {
        spawn(
            [this]() -> QCoro::Task<> {
                try {
                    co_await registerPreviewHost();
                } catch (...) {
                    // A failed tick is tried again on the next one.
                }
            },
            u"AndroidHostProvider registration"_s);
    };
    // From the first attempt on, failed or not: a host that started offline
    // registers once the network is back.
    if (!m_registrationTimer) {
        m_registrationTimer = startTimer(m_limits.registrationMs, tick);
    }
    // Device and address are copied before the awaits, so later changes do not alter this
    // registration.
    const DeviceInfo device = *m_localDevice;
    const QString address = *endpoint();
    TessivoBridgeService& bridge = m_deps.bridge;

    const QString password = co_await bridge.getActiveAccessPassword();
    if (gone()) {
        co_return;
    }
    const BridgeSettingsData settings = co_await bridge.loadSettings();
    if (gone()) {
        co_return;
    }
    const QStringList trusted = co_await bridge.listTrustedIncomingViewerIds();
    if (gone()) {
        co_return;
    }
    const std::optional<QString> accountToken = co_await bridge.getAccountToken();
    if (gone()) {
        co_return;
    }
    TessivoBridgeService::HostRegistration registration;
    registration.accountToken = accountToken;
    registration.autoAccept = settings.autoAccept;
    registration.deviceId = device.deviceId;
    registration.endpoint = address;
    // The token from the last success is sent back; on the first registration there is none.
    registration.previousHostToken = m_hostToken;
    registration.hostname = device.hostname;
    registration.accessPassword = password;
    registration.trustedViewerIds = trusted;
    // Capture runs all the time here, so the relay may expect frames at once.
    registration.onDemandCapture = false;
    const std::optional<QString> token = co_await bridge.registerPreviewHost(registration);
    if (gone()) {
        co_return;
    }
    // A missing or empty reply keeps the old token, so later registrations still send it.
    if (token && !token->isEmpty()) {
        m_hostToken = token;
    }
    // Restarting after a success puts the next periodic registration a full interval after this
    // one; dropTimer defers deletion, so this is also fine from inside a tick.
    dropTimer(m_registrationTimer);
    m_registrationTimer = startTimer(m_limits.registrationMs, tick);
    ensureRelayCommandPolling();
}

QCoro::Task<QString> AndroidHostProvider::getActiveAccessPassword()
{
    co_return co_await m_deps.bridge.getActiveAccessPassword();
}

QCoro::Task<> AndroidHostProvider::trustIncomingViewer(QString deviceId, QString hostname,
                                                       QString peerOs)
{
    co_await m_deps.bridge.trustIncomingViewer(deviceId, hostname, peerOs);
}

// --- LAN relay --------------------------------------------------------------------

QCoro::Task<> AndroidHostProvider::ensureLanRelay()
{
    // Returns when the server already runs, so the registration below follows only a fresh start.
    if (m_disposed || m_lanServer->isRunning()) {
        co_return;
    }
    QPointer<AndroidHostProvider> self(this);
    co_await m_lanServer->ensureStarted();
    if (!self || m_disposed) {
        co_return;
    }
    // The server now has an endpoint, which the registration needs.
    co_await registerPreviewHost();
}

QCoro::Task<> AndroidHostProvider::closeLanRelay(bool notifyViews)
{
    // Upload state is reset before the server's close is awaited.
    resetRelayUploadState();
    co_await m_lanServer->close(notifyViews);
}

void AndroidHostProvider::dispose()
{
    // Set first, so every pending coroutine sees gone() at its next check and stops.
    m_disposed = true;
    dropTimer(m_frameTimer);
    dropTimer(m_registrationTimer);
    dropTimer(m_commandPollTimer);
    dropTimer(m_captureStateTimer);
    // Spawned, because dispose is synchronous; notifyViews is passed as false to the server's
    // close.
    spawn(closeLanRelay(false), u"AndroidHostProvider close LAN relay"_s);
    // Cutting every connection to changed backs up m_disposed: even a direct emit reaches no one.
    disconnect(this, &AndroidHostProvider::changed, nullptr, nullptr);
}

} // namespace tessivo
