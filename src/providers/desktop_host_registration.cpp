// Keeping this computer known to the relay: the registration with its
// timer, the follow-up round a trust asks for, and the recovery loop that
// brings the LAN relay and the registration back.
#include "providers/desktop_host_provider.h"

#include "platform/clock.h"
#include "platform/clock_timer.h"
#include "providers/desktop_host_provider_latch.h"
#include "providers/host_registration.h"
#include "services/tessivo_bridge_service.h"
#include "utils/debug_log.h"
#include "utils/spawn.h"

#include <QPointer>

#include <utility>

using namespace Qt::StringLiterals;

namespace tessivo {

using detail::HostLatch;
using detail::waitFor;

namespace {

const QString kRegisterFailed = u"共享服务注册失败："_s;

QCoro::Task<> unregisterQuietly(TessivoBridgeService& bridge, QString deviceId, QString token)
{
    try {
        co_await bridge.unregisterPreviewHost(deviceId, token);
    } catch (...) {
    }
}

} // namespace

// --- timers and recovery -------------------------------------------------------

void DesktopHostProvider::ensureRegistrationTimer()
{
    if (!m_hostingEnabled || m_disposed || m_registrationTimer) {
        return;
    }
    m_registrationTimer = m_deps.clock.createTimer();
    connect(m_registrationTimer.get(), &ClockTimer::timeout, this,
            [this] { spawn(registerOnce(), u"DesktopHostProvider registration"_s); });
    m_registrationTimer->start(m_limits.registrationMs);
}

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
    if (m_registering) {
        m_registerAgain = true;
        co_await waitFor(m_registrationDone);
        co_return;
    }
    co_await registerOnce();
}

QCoro::Task<> DesktopHostProvider::registerPreviewHostInner()
{
    QPointer<DesktopHostProvider> self(this);
    const int g = m_hostGeneration;
    ensureRegistrationTimer();
    const std::optional<DeviceInfo> device = co_await ensureLocalDeviceInfo();
    if (!self || !device || !hostCurrent(g)) {
        co_return;
    }
    QString address = endpoint().value_or(QString()).trimmed();
    if (address.isEmpty()) {
        address = u"127.0.0.1:0"_s;
    }
    m_registrationAttempts += 1;

    // Named, not a lambda temporary: no type without linkage in this frame.
    const std::function<bool()> gone = [&self] { return !self; };
    const std::optional<QString> oldToken = m_hostToken;
    std::optional<QString> newToken;
    std::exception_ptr failure;
    try {
        // What is sent is read first (the access password from the keychain):
        // a failure there fails the registration as the server's would.
        std::optional<TessivoBridgeService::HostRegistration> registration =
            co_await readHostRegistration(m_deps.bridge, *device, address, true, gone);
        if (!self || !registration || !hostCurrent(g)) {
            co_return;
        }
        registration->previousHostToken = oldToken;
        newToken = co_await m_deps.bridge.registerPreviewHost(*registration);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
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
    ensureRelayCommandPolling();
}

QCoro::Task<QString> DesktopHostProvider::getActiveAccessPassword()
{
    co_return co_await m_deps.bridge.getActiveAccessPassword();
}

QCoro::Task<> DesktopHostProvider::trustIncomingViewer(QString deviceId, QString hostname,
                                                       QString peerOs)
{
    co_await m_deps.bridge.trustIncomingViewer(deviceId, hostname, peerOs);
}

} // namespace tessivo
