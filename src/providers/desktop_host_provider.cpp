// The host holder's core: switching on and off, the start/stop chain,
// registration with the relay, the recovery loop and disposal.
#include "providers/desktop_host_provider.h"

#include "models/app_error.h"
#include "platform/clock.h"
#include "platform/clock_timer.h"
#include "platform/qt_http_client_factory.h"
#include "platform/random_source.h"
#include "providers/busy_operation.h"
#include "providers/desktop_host_provider_latch.h"
#include "services/desktop_host_service.h"
#include "services/desktop_permission_exception.h"
#include "services/tessivo_bridge_service.h"
#include "utils/debug_log.h"
#include "utils/spawn.h"

#include <utility>

using namespace Qt::StringLiterals;

namespace tessivo {

using detail::HostLatch;

namespace {

// Prefix of every registration error text. A later successful registration clears m_error only
// when it starts with this prefix, which leaves errors from other sources in place.
const QString kRegisterFailed = u"共享服务注册失败："_s;

// The state shown before the native service reports anything. Every permission flag is true and
// the state is "idle", so no missing permission is shown until refreshPermissionState reads the
// real values.
AndroidHostState idleDesktopState()
{
    AndroidHostState state;
    state.state = u"idle"_s;
    state.hasPermission = true;
    state.needsReauthorization = false;
    state.isRunning = false;
    state.accessibilityEnabled = true;
    state.overlayEnabled = true;
    state.notificationsEnabled = true;
    state.batteryOptimizationIgnored = true;
    state.manufacturer = u"desktop"_s;
    return state;
}

// A null latch or one already set completes at once; otherwise the caller suspends until the latch
// is set.
QCoro::Task<> waitFor(std::shared_ptr<HostLatch> latch)
{
    if (!latch || latch->done) {
        co_return;
    }
    HostLatch::Awaiter waiter{latch};
    co_await waiter;
}

/// One link of the start/stop chain: waits for the previous link, runs its
/// step unless the holder is gone, then releases the next link.
QCoro::Task<> runChained(std::shared_ptr<HostLatch> previous, std::shared_ptr<HostLatch> mine,
                         QPointer<QObject> owner, std::function<QCoro::Task<>()> step)
{
    // Each link waits on the latch of the link created before it, so chained steps run strictly in
    // call order.
    co_await waitFor(previous);
    if (owner) {
        try {
            QCoro::Task<> task = step();
            co_await std::move(task);
        } catch (...) {
            // The busy wrapper absorbs the step's failures; nothing else may
            // break the chain.
        }
    }
    // The latch is set even when the step threw or the owner is gone, so later links never stall.
    mine->set();
}

// The outcome is shared between settle and awaitWithLimit. Both the task's end and the timer set
// the same latch, so `finished` is what tells them apart.
struct LimitOutcome {
    bool finished = false;
    std::exception_ptr error;
};

// Runs the task to its end and stores any exception instead of letting it escape. It then marks
// the outcome finished and sets the latch. Shared pointers keep the outcome and latch alive on
// both sides.
QCoro::Task<> settle(QCoro::Task<> task, std::shared_ptr<LimitOutcome> outcome,
                     std::shared_ptr<HostLatch> latch)
{
    try {
        co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->finished = true;
    latch->set();
}

// Drops the result and any exception, for dispose's fire-and-forget native stop.
QCoro::Task<> ignoreFailure(QCoro::Task<AndroidHostState> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

// Device id and token are taken by value, so they stay valid after the spawning caller has moved
// on. Any unregistration failure is ignored.
QCoro::Task<> unregisterQuietly(TessivoBridgeService& bridge, QString deviceId, QString token)
{
    try {
        co_await bridge.unregisterPreviewHost(deviceId, token);
    } catch (...) {
    }
}

// A single static factory lives until the process ends and is shared by every holder built with
// the default constructor.
HttpClientFactory& defaultHttpFactory()
{
    static QtHttpClientFactory factory;
    return factory;
}

} // namespace

DesktopHostProvider::DesktopHostProvider(QObject* parent)
    : DesktopHostProvider(Dependencies{TessivoBridgeService::instance(),
                                       DesktopHostService::instance(), Clock::system(),
                                       defaultHttpFactory(), RandomSource::system()},
                          Limits(), {}, {}, parent)
{
}

DesktopHostProvider::DesktopHostProvider(Dependencies deps, Limits limits, IncomingPrompt prompt,
                                         RootContext rootContext, QObject* parent)
    : QObject(parent), m_deps(deps), m_limits(limits), m_prompt(std::move(prompt)),
      m_rootContext(std::move(rootContext)), m_hostState(idleDesktopState())
{
    // The chain starts with an already-set latch, so the first chained step runs immediately.
    m_operationChain = std::make_shared<HostLatch>();
    m_operationChain->set();
    if (!m_rootContext) {
        m_rootContext = defaultRootContext();
    }
    // The LAN server gets this holder as its LanRelayHost. Its changed signal is forwarded to
    // notify, so LAN changes reach views as well.
    m_lanServer =
        std::make_unique<LanRelayServer>(*this, m_deps.clock, m_deps.random, m_limits.lan);
    connect(m_lanServer.get(), &LanRelayServer::changed, this, &DesktopHostProvider::notify);
}

DesktopHostProvider::~DesktopHostProvider()
{
    // The server goes first: its handlers reach back into this holder.
    m_lanServer.reset();
    // Runs only after the LAN server is gone, so no server handler can start a new upload
    // afterwards.
    cancelUploadSlot();
}

// --- state and notification ---------------------------------------------------

void DesktopHostProvider::notify()
{
    // After dispose no changed signal is emitted.
    if (!m_disposed) {
        Q_EMIT changed();
    }
}

void DesktopHostProvider::setError(const std::optional<QString>& text)
{
    // A signal is emitted only on an actual change, so setting the same error twice causes no
    // redraw.
    if (m_error != text) {
        m_error = text;
        notify();
    }
}

// Permission exceptions return their own message. Any other exception returns its text with the
// first "Exception: " (11 characters) cut out; for example, "Exception: refused" becomes
// "refused".
QString DesktopHostProvider::formatError(const std::exception_ptr& error) const
{
    try {
        std::rethrow_exception(error);
    } catch (const DesktopPermissionException& e) {
        return e.message();
    } catch (...) {
    }
    QString text = exceptionText(error);
    const qsizetype at = text.indexOf(u"Exception: "_s);
    if (at >= 0) {
        text.remove(at, 11);
    }
    return text;
}

// A generation captured before an await stays current only while hosting is on, the holder is not
// disposed, and no start, stop or dispose has bumped the counter since.
bool DesktopHostProvider::hostCurrent(int generation) const
{
    return m_hostingEnabled && !m_disposed && m_hostGeneration == generation;
}

bool DesktopHostProvider::captureRunning() const
{
    return m_deps.desktopHost.captureRunning();
}

// For example, "abcdefghij" becomes "abcdefgh"; tokens of 8 characters or fewer come back whole.
QString DesktopHostProvider::tokenPreview(const std::optional<QString>& token)
{
    if (!token || token->isEmpty()) {
        return u"-"_s;
    }
    return token->left(8);
}

QCoro::Task<> DesktopHostProvider::run(std::function<QCoro::Task<>()> action, bool clearError)
{
    return runBusyOperation(
        this, m_busy, m_error, [this] { notify(); }, std::move(action), clearError);
}

// The new latch is swapped in before the step is spawned, so the next chain call queues behind
// this step. The returned task waits for this step only, not for later ones.
QCoro::Task<> DesktopHostProvider::chain(std::function<QCoro::Task<>()> step)
{
    std::shared_ptr<HostLatch> previous = m_operationChain;
    auto mine = std::make_shared<HostLatch>();
    m_operationChain = mine;
    spawn(runChained(previous, mine, QPointer<QObject>(this), std::move(step)),
          u"DesktopHostProvider chain step"_s);
    return waitFor(mine);
}

// A single-shot timer and the task's completion race to set one latch, and whichever comes first
// decides the result. For example, with a limit of 3000 ms and an answer after 500 ms, the result
// is true; if the task is still pending at 3000 ms, it is false. The task's exception is rethrown
// only when it finished within the limit.
QCoro::Task<bool> DesktopHostProvider::awaitWithLimit(QCoro::Task<> task, qint64 limitMs)
{
    auto latch = std::make_shared<HostLatch>();
    auto outcome = std::make_shared<LimitOutcome>();
    const std::unique_ptr<ClockTimer> timer = m_deps.clock.createTimer();
    timer->setSingleShot(true);
    // The timer itself is the connection's context object, so the connection ends when the timer
    // is destroyed on return.
    QObject::connect(timer.get(), &ClockTimer::timeout, timer.get(), [latch] { latch->set(); });
    timer->start(limitMs);
    settle(std::move(task), outcome, latch);
    co_await waitFor(latch);
    if (!outcome->finished) {
        co_return false;
    }
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    co_return true;
}

// --- operations ---------------------------------------------------------------

QCoro::Task<> DesktopHostProvider::initialize()
{
    // The device id is resolved first, then native state and permissions are loaded inside run
    // with clearError false.
    QPointer<DesktopHostProvider> self(this);
    co_await ensureLocalDeviceInfo();
    if (!self) {
        co_return;
    }
    std::function<QCoro::Task<>()> load = [this, self]() -> QCoro::Task<> {
        AndroidHostState state = co_await m_deps.desktopHost.getState();
        if (!self) {
            co_return;
        }
        m_hostState = state;
        co_await refreshPermissionState();
    };
    co_await run(std::move(load), false);
    if (!self) {
        co_return;
    }
    // The recovery loop starts even while hosting is off; each round returns at once until hosting
    // is switched on.
    ensureHostRecoveryLoop();
}

// The flag and generation change synchronously, so a stop called right afterwards invalidates this
// start's generation even before its body runs. While hosting is already on or the holder is
// disposed, the call only returns a wait on the current tail of the chain.
QCoro::Task<> DesktopHostProvider::startHosting()
{
    if (m_disposed || m_hostingEnabled) {
        return waitFor(m_operationChain);
    }
    m_hostingEnabled = true;
    m_hostGeneration += 1;
    const int g = m_hostGeneration;
    notify();
    return chain([this, g] { return run([this, g] { return startBody(g); }); });
}

// Steps run in this order, each followed by a generation check: device info, native start,
// registration and demand timers, the LAN relay (whose failure is only logged), registration, then
// command polling, which needs the token that registration sets.
QCoro::Task<> DesktopHostProvider::startBody(int g)
{
    QPointer<DesktopHostProvider> self(this);
    if (!hostCurrent(g)) {
        co_return;
    }
    co_await ensureLocalDeviceInfo();
    if (!self || !hostCurrent(g)) {
        co_return;
    }
    AndroidHostState record = co_await m_deps.desktopHost.startHosting();
    if (!self || !hostCurrent(g)) {
        co_return;
    }
    m_hostState = record;
    ensureRegistrationTimer();
    ensureDemandPolling();
    std::exception_ptr lanFailure;
    try {
        co_await ensureLanRelay();
    } catch (...) {
        lanFailure = std::current_exception();
    }
    if (!self || !hostCurrent(g)) {
        co_return;
    }
    if (lanFailure) {
        debugPrint(tags::app, u"DesktopHost: LAN relay failed: "_s + exceptionText(lanFailure));
    }
    co_await registerOnce();
    if (self && hostCurrent(g)) {
        ensureRelayCommandPolling();
    }
}

// The synchronous part stops demand polling and timers at once and bumps the generation, so any
// in-flight start body or registration drops its results. Native stop, token clearing, LAN close
// and unregistration are queued on the chain after any pending start.
QCoro::Task<> DesktopHostProvider::stopHosting()
{
    m_hostingEnabled = false;
    m_hostGeneration += 1;
    stopDemandPolling();
    m_registrationTimer.reset();
    m_commandPollTimer.reset();
    notify();
    return chain([this] { return run([this] { return stopBody(); }); });
}

QCoro::Task<> DesktopHostProvider::stopBody()
{
    QPointer<DesktopHostProvider> self(this);
    AndroidHostState record = co_await m_deps.desktopHost.stopHosting();
    if (!self) {
        co_return;
    }
    m_hostState = record;
    // The token is taken and cleared before the next await, so command polling and recovery
    // already see the host as unregistered.
    const std::optional<QString> token = std::exchange(m_hostToken, std::nullopt);
    m_lastRegisteredAt.reset();
    co_await closeLanRelay(true);
    if (!self) {
        co_return;
    }
    if (m_localDevice && token) {
        QCoro::Task<> unregister =
            m_deps.bridge.unregisterPreviewHost(m_localDevice->deviceId, *token);
        try {
            // Bounded by unregisterMs (3000 ms by default), so a slow relay holds the chain at
            // most that long; both a timeout and an error are ignored.
            co_await awaitWithLimit(std::move(unregister), m_limits.unregisterMs);
        } catch (...) {
            // Unregistration is a courtesy; the relay forgets a silent host anyway.
        }
    }
}

QCoro::Task<> DesktopHostProvider::openAccessibilitySettings()
{
    co_await m_deps.desktopHost.openAccessibilitySettings();
}

QCoro::Task<> DesktopHostProvider::openScreenRecordingSettings()
{
    QPointer<DesktopHostProvider> self(this);
    co_await m_deps.desktopHost.openScreenRecordingSettings();
    if (!self) {
        co_return;
    }
    // After the user has been sent to settings, the native denial flag is reset and the
    // empty-frame count restarts from zero.
    co_await m_deps.desktopHost.resetPermissionDenied();
    if (self) {
        m_emptyFrameCount = 0;
    }
}

// With m_disposed set, notify stays silent and every guard returns. Native stop and LAN close are
// spawned rather than awaited, because dispose is synchronous. The recovery timer is dropped too,
// which ends the recovery loop.
void DesktopHostProvider::dispose()
{
    m_hostingEnabled = false;
    m_hostGeneration += 1;
    m_disposed = true;
    stopDemandPolling();
    spawn(ignoreFailure(m_deps.desktopHost.stopHosting()), u"DesktopHostProvider dispose"_s);
    m_frameTimer.reset();
    m_registrationTimer.reset();
    m_commandPollTimer.reset();
    m_recoveryTimer.reset();
    spawn(closeLanRelay(false), u"DesktopHostProvider close LAN relay"_s);
    disconnect(this, &DesktopHostProvider::changed, nullptr, nullptr);
}

// --- identity, permissions ----------------------------------------------------

QCoro::Task<std::optional<DeviceInfo>> DesktopHostProvider::ensureLocalDeviceInfo()
{
    if (m_localDevice) {
        // A copy: co_return of a named lvalue may move from the member.
        const std::optional<DeviceInfo> known = m_localDevice;
        co_return known;
    }
    // On failure m_localDevice stays empty, so the next call tries again; the error is shown
    // through setError.
    QPointer<DesktopHostProvider> self(this);
    std::optional<DeviceInfo> device;
    std::exception_ptr failure;
    try {
        device = co_await m_deps.bridge.getLocalDeviceInfo();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return std::nullopt;
    }
    if (failure) {
        setError(u"无法读取本机设备ID："_s + formatError(failure));
        co_return std::nullopt;
    }
    m_localDevice = device;
    co_return device;
}

QCoro::Task<> DesktopHostProvider::refreshPermissionState()
{
    QPointer<DesktopHostProvider> self(this);
    const DesktopPermissionState permissions = co_await m_deps.desktopHost.getPermissionState();
    if (!self) {
        co_return;
    }
    // Permission flags come from the desktop permission state, and needsReauthorization is always
    // cleared here.
    m_hostState.hasPermission = permissions.screenRecordingGranted;
    m_hostState.accessibilityEnabled = permissions.accessibilityGranted;
    m_hostState.needsReauthorization = false;
    notify();
}

// --- timers and recovery -------------------------------------------------------

void DesktopHostProvider::ensureRegistrationTimer()
{
    // Does nothing while a timer already exists. stopHosting and dispose drop the timer, so each
    // hosting session gets one, and it re-registers every registrationMs (10000 ms by default).
    if (!m_hostingEnabled || m_disposed || m_registrationTimer) {
        return;
    }
    m_registrationTimer = m_deps.clock.createTimer();
    connect(m_registrationTimer.get(), &ClockTimer::timeout, this,
            [this] { spawn(registerOnce(), u"DesktopHostProvider registration"_s); });
    m_registrationTimer->start(m_limits.registrationMs);
}

// The timer fires every recoveryMs (8000 ms by default), and one round also runs at once.
void DesktopHostProvider::ensureHostRecoveryLoop()
{
    m_recoveryTimer.reset();
    if (m_disposed) {
        return;
    }
    m_recoveryTimer = m_deps.clock.createTimer();
    connect(m_recoveryTimer.get(), &ClockTimer::timeout, this,
            [this] { spawn(maintainHostAvailability(), u"DesktopHostProvider recovery"_s); });
    m_recoveryTimer->start(m_limits.recoveryMs);
    spawn(maintainHostAvailability(), u"DesktopHostProvider recovery"_s);
}

// Skips the round while m_busy is set, that is, while a run-wrapped start or stop is in progress.
// Otherwise it syncs capture demand, restarts the LAN relay if it is down, re-arms the timers, and
// registers when no token is held. For example, after a rejected registration, a new attempt comes
// every 8 s in addition to the 10 s registration timer.
QCoro::Task<> DesktopHostProvider::maintainHostAvailability()
{
    if (!m_hostingEnabled || m_disposed || m_busy) {
        co_return;
    }
    QPointer<DesktopHostProvider> self(this);
    const int g = m_hostGeneration;
    syncCaptureDemand();
    if (!lanRelayRunning()) {
        try {
            co_await ensureLanRelay();
        } catch (...) {
            // The next round tries again.
        }
        if (!self) {
            co_return;
        }
    }
    if (!hostCurrent(g)) {
        co_return;
    }
    ensureRegistrationTimer();
    ensureDemandPolling();
    if (!m_hostToken) {
        co_await registerOnce();
    }
}

// --- registration ---------------------------------------------------------------

QCoro::Task<> DesktopHostProvider::registerOnce()
{
    // m_registering makes overlapping calls, such as timer ticks during a slow round, return at
    // once. Each round gets a fresh latch for registerPreviewHost callers to wait on.
    if (!m_hostingEnabled || m_disposed || m_registering) {
        co_return;
    }
    QPointer<DesktopHostProvider> self(this);
    m_registering = true;
    auto done = std::make_shared<HostLatch>();
    m_registrationDone = done;
    // A trust that came in meanwhile asked for one more round, so the relay
    // learns the new trusted viewer without waiting for the timer.
    do {
        m_registerAgain = false;
        try {
            co_await registerPreviewHostInner();
        } catch (...) {
            // The inner body reports its own failures.
        }
        // If the holder is destroyed, the latch is still set so any waiting caller resumes.
        if (!self) {
            done->set();
            co_return;
        }
    } while (m_registerAgain && m_hostingEnabled && !m_disposed);
    m_registerAgain = false;
    m_registering = false;
    done->set();
}

QCoro::Task<> DesktopHostProvider::registerPreviewHost()
{
    if (!m_hostingEnabled || m_disposed) {
        co_return;
    }
    // While a registration is in flight, the call only requests a follow-up round and waits for
    // the latch, which is set after that follow-up round too.
    if (m_registering) {
        m_registerAgain = true;
        co_await waitFor(m_registrationDone);
        co_return;
    }
    co_await registerOnce();
}

// Gathers the endpoint, access password, settings, trusted viewer ids and account token, then
// registers with the current token as the previous one. The generation snapshot decides whether
// the relay's answer is applied.
QCoro::Task<> DesktopHostProvider::registerPreviewHostInner()
{
    QPointer<DesktopHostProvider> self(this);
    const int g = m_hostGeneration;
    ensureRegistrationTimer();
    const std::optional<DeviceInfo> device = co_await ensureLocalDeviceInfo();
    if (!self || !device || !hostCurrent(g)) {
        co_return;
    }
    // Without a LAN endpoint, registration still goes ahead with the loopback address and port
    // zero.
    QString address = endpoint().value_or(QString()).trimmed();
    if (address.isEmpty()) {
        address = u"127.0.0.1:0"_s;
    }
    // Counted before any awaits, so attempts that fail later are included.
    m_registrationAttempts += 1;

    const QString password = co_await m_deps.bridge.getActiveAccessPassword();
    if (!self) {
        co_return;
    }
    const BridgeSettingsData settings = co_await m_deps.bridge.loadSettings();
    if (!self) {
        co_return;
    }
    const QStringList trusted = co_await m_deps.bridge.listTrustedIncomingViewerIds();
    if (!self) {
        co_return;
    }
    const std::optional<QString> accountToken = co_await m_deps.bridge.getAccountToken();
    if (!self || !hostCurrent(g)) {
        co_return;
    }

    const std::optional<QString> oldToken = m_hostToken;
    TessivoBridgeService::HostRegistration registration;
    registration.accountToken = accountToken;
    registration.autoAccept = settings.autoAccept;
    registration.deviceId = device->deviceId;
    registration.endpoint = address;
    registration.previousHostToken = oldToken;
    registration.hostname = device->hostname;
    registration.accessPassword = password;
    registration.trustedViewerIds = trusted;
    registration.onDemandCapture = true;

    std::optional<QString> newToken;
    std::exception_ptr failure;
    try {
        newToken = co_await m_deps.bridge.registerPreviewHost(registration);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    // On failure the old m_hostToken stays in place, so command polling keeps running with it. The
    // error text is stored both as the registration error and as the general error.
    if (failure) {
        if (!hostCurrent(g)) {
            co_return;
        }
        const QString text = kRegisterFailed + formatError(failure);
        m_registrationError = text;
        debugPrint(tags::app, u"register failed: "_s + text + u" (oldToken="_s +
                                  tokenPreview(oldToken) + u")"_s);
        m_error = text;
        notify();
        co_return;
    }
    if (!hostCurrent(g)) {
        // Hosting stopped or restarted while the relay answered: a token
        // nobody will use must not stay valid there.
        if (newToken && !newToken->isEmpty()) {
            spawn(unregisterQuietly(m_deps.bridge, device->deviceId, *newToken),
                  u"DesktopHostProvider late unregistration"_s);
        }
        co_return;
    }
    debugPrint(tags::app, u"register response: hostToken="_s + tokenPreview(newToken) +
                              u" oldToken="_s + tokenPreview(oldToken));
    // On success the token is replaced and the registration error is cleared. The general error is
    // cleared only when it carries the registration prefix.
    if (newToken && !newToken->isEmpty()) {
        m_hostToken = newToken;
        m_lastRegisteredAt = m_deps.clock.now();
        m_registrationError.reset();
        if (m_error && m_error->startsWith(kRegisterFailed)) {
            m_error.reset();
        }
        notify();
    } else {
        debugPrint(tags::app, u"register: server returned empty/null host_token!"_s);
        const QString text = kRegisterFailed + u"服务端未返回 host_token"_s;
        m_registrationError = text;
        m_error = text;
        notify();
    }
    // Polling is restarted here with the token just stored, or with the one kept after an empty
    // answer.
    ensureRelayCommandPolling();
}

QCoro::Task<QString> DesktopHostProvider::getActiveAccessPassword()
{
    co_return co_await m_deps.bridge.getActiveAccessPassword();
}

// A plain pass-through for the LAN server. Unlike the relay's trust command, it does not
// re-register afterwards.
QCoro::Task<> DesktopHostProvider::trustIncomingViewer(QString deviceId, QString hostname,
                                                       QString peerOs)
{
    co_await m_deps.bridge.trustIncomingViewer(deviceId, hostname, peerOs);
}

} // namespace tessivo
