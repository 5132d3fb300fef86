// The desktop host service's core: the process-wide instance, channel calls
// with a time limit, hosting state and permissions, displays and the
// system's settings panes.
#include "services/desktop_host_service.h"

#include <QMetaObject>
#include <QPointer>

#include <coroutine>
#include <stdexcept>
#include <utility>

namespace tessivo {

using namespace Qt::StringLiterals;

namespace {

std::unique_ptr<DesktopHostService>& instanceSlot()
{
    static std::unique_ptr<DesktopHostService> service;
    return service;
}

} // namespace

namespace desktop_host_detail {

// The outcome of a channel call that may outlive the caller's wait: the call
// keeps running after a time-out and settles into this shared record.
class PendingCall : public QObject {
    Q_OBJECT
public:
    bool settled = false;
    bool timedOut = false;
    QVariant value;
    std::exception_ptr error;

    /// Resumes the waiter at once: a capture's answer goes on to be served
    /// in the same turn of the loop.
    void settle()
    {
        settled = true;
        resumeWaiter();
    }
    /// Called from the limit timer's own signal, which the waiter destroys
    /// when it resumes: so on a later turn.
    void timeOut()
    {
        timedOut = true;
        QMetaObject::invokeMethod(this, [this] { resumeWaiter(); }, Qt::QueuedConnection);
    }

    struct Awaiter {
        PendingCall& call;
        bool await_ready() const noexcept { return call.settled || call.timedOut; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { call.m_waiter = waiter; }
        void await_resume() const noexcept {}
    };
    Awaiter outcome() { return Awaiter{*this}; }

private:
    void resumeWaiter()
    {
        if (const auto waiter = std::exchange(m_waiter, {})) {
            waiter.resume();
        }
    }

    std::coroutine_handle<> m_waiter;
};

QCoro::Task<> settleInto(std::shared_ptr<PendingCall> pending, MethodChannel* channel,
                         QString method, QVariant arguments)
{
    try {
        pending->value = co_await channel->invokeMethod(method, arguments);
    } catch (...) {
        pending->error = std::current_exception();
    }
    pending->settle();
}

} // namespace desktop_host_detail

using desktop_host_detail::PendingCall;
using desktop_host_detail::settleInto;

DesktopHostService::DesktopHostService(MethodChannel& channel, HostInput& input, Limits limits,
                                       const Clock& clock, QObject* parent)
    : QObject(parent), m_channel(channel), m_input(input), m_limits(limits), m_clock(clock)
{
}

DesktopHostService& DesktopHostService::instance()
{
    if (!instanceSlot()) {
        throw std::logic_error("DesktopHostService::instance() read before setInstance()");
    }
    return *instanceSlot();
}

bool DesktopHostService::hasInstance()
{
    return instanceSlot() != nullptr;
}

void DesktopHostService::setInstance(std::unique_ptr<DesktopHostService> service)
{
    instanceSlot() = std::move(service);
}

bool DesktopHostService::answerBool(const QVariant& value)
{
    return value.typeId() == QMetaType::Bool && value.toBool();
}

QCoro::Task<std::optional<QVariant>>
DesktopHostService::invokeWithLimit(const QString& method, const QVariant& arguments,
                                    std::chrono::milliseconds limit)
{
    auto pending = std::make_shared<PendingCall>();
    const std::unique_ptr<ClockTimer> timer = m_clock.createTimer();
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &ClockTimer::timeout, pending.get(), &PendingCall::timeOut);
    timer->start(limit.count());
    // Not awaited: when the limit passes first the call runs on by itself.
    auto call = settleInto(pending, &m_channel, method, arguments);
    co_await pending->outcome();
    if (!pending->settled) {
        co_return std::nullopt;
    }
    if (pending->error) {
        std::rethrow_exception(pending->error);
    }
    co_return pending->value;
}

QCoro::Task<AndroidHostState> DesktopHostService::startHosting()
{
    if (!m_hostingActive) {
        m_hostingActive = true;
        Q_EMIT changed();
    }
    co_return co_await getState();
}

QCoro::Task<AndroidHostState> DesktopHostService::stopHosting()
{
    QPointer<DesktopHostService> self(this);
    if (m_hostingActive) {
        m_hostingActive = false;
        Q_EMIT changed();
    }
    co_await stopCapture();
    if (!self) {
        co_return AndroidHostState();
    }
    co_return co_await getState();
}

QCoro::Task<AndroidHostState> DesktopHostService::getState()
{
    QPointer<DesktopHostService> self(this);
    const DesktopPermissionState permissions = co_await getPermissionState();
    AndroidHostState state;
    const bool running = self && m_hostingActive;
    state.state = running ? u"running"_s : u"idle"_s;
    state.hasPermission = permissions.screenRecordingGranted;
    state.needsReauthorization = false;
    state.isRunning = running;
    state.accessibilityEnabled = permissions.accessibilityGranted;
    state.overlayEnabled = true;
    state.notificationsEnabled = true;
    state.batteryOptimizationIgnored = true;
    state.manufacturer = u"desktop"_s;
    co_return state;
}

QCoro::Task<DesktopPermissionState> DesktopHostService::getPermissionState()
{
    std::optional<QVariant> answer;
    try {
        answer =
            co_await invokeWithLimit(u"getPermissionState"_s, QVariant(), m_limits.permissionQuery);
    } catch (...) {
        answer.reset();
    }
    // Without an answer the host goes on as if permitted; a capture that is
    // then refused reports the missing permission itself.
    if (!answer) {
        co_return DesktopPermissionState{true, true};
    }
    const QVariantMap map = answer->toMap();
    co_return DesktopPermissionState{answerBool(map.value(u"screenRecordingGranted"_s)),
                                     answerBool(map.value(u"accessibilityGranted"_s))};
}

QCoro::Task<QVariantMap> DesktopHostService::captureDiagnostics()
{
    const QVariant answer = co_await m_channel.invokeMethod(u"captureDiagnostics"_s);
    co_return answer.toMap();
}

QCoro::Task<QVariantList> DesktopHostService::listDisplays()
{
    QVariant answer;
    try {
        answer = co_await m_channel.invokeMethod(u"listDisplays"_s);
    } catch (...) {
        co_return QVariantList();
    }
    QVariantList displays;
    for (const QVariant& item : answer.toList()) {
        if (item.typeId() == QMetaType::QVariantMap) {
            displays.append(QVariantMap(item.toMap()));
        }
    }
    co_return displays;
}

QCoro::Task<> DesktopHostService::switchDisplay(int index)
{
    QPointer<DesktopHostService> self(this);
    bool switched = false;
    try {
        const QVariantMap arguments{{u"index"_s, index}};
        co_await m_channel.invokeMethod(u"switchDisplay"_s, arguments);
        switched = true;
    } catch (...) {
    }
    if (switched && self && m_shownDisplay != index) {
        m_shownDisplay = index;
        Q_EMIT changed();
    }
}

QCoro::Task<> DesktopHostService::activateAppWindow()
{
    try {
        co_await m_channel.invokeMethod(u"activateApp"_s);
    } catch (...) {
    }
}

QCoro::Task<> DesktopHostService::openSettings(const QString& method, HostSettingsPane pane)
{
    QPointer<DesktopHostService> self(this);
    bool opened = false;
    try {
        co_await m_channel.invokeMethod(method);
        opened = true;
    } catch (...) {
    }
    if (!opened && self) {
        co_await m_input.openSettingsPane(pane);
    }
}

QCoro::Task<> DesktopHostService::openAccessibilitySettings()
{
    co_await openSettings(u"openAccessibilitySettings"_s, HostSettingsPane::Accessibility);
}

QCoro::Task<> DesktopHostService::openScreenRecordingSettings()
{
    co_await openSettings(u"openScreenRecordingSettings"_s, HostSettingsPane::ScreenRecording);
}

QCoro::Task<> DesktopHostService::resetPermissionDenied()
{
    try {
        co_await m_channel.invokeMethod(u"resetPermissionDenied"_s);
    } catch (...) {
    }
}

} // namespace tessivo

#include "desktop_host_service.moc"
