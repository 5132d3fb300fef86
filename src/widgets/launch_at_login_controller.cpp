/*
 * Turns the login-item service's reported state into what a row shows, and runs the status reads
 * and changes against that service. `launchAtLoginView` maps the optional state plus the busy and
 * unavailable flags to the row's subtitle, switch and button values. `load` and `change` update
 * the controller's fields and emit `changed`, so a row redraws by calling that function again.
 * Each coroutine checks a QPointer after its await, because the controller may be deleted while
 * the service call is pending.
 */
#include "widgets/launch_at_login_controller.h"

#include "platform/method_channel.h"
#include "services/login_item_service.h"
#include "utils/debug_log.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tessivo {

LaunchAtLoginView launchAtLoginView(const std::optional<LoginItemState>& state, bool busy,
                                    bool unavailable)
{
    LaunchAtLoginView view;
    // Awaiting approval only counts once a state has been read; before `load` finishes the
    // optional is empty.
    const bool awaiting = state && state->requiresApproval;
    if (unavailable) {
        view.subtitle = u"暂时无法读取，可在系统设置中修改"_s;
    } else if (awaiting) {
        view.subtitle = u"需要在系统设置的「登录项」中允许Tessivo"_s;
    } else {
        view.subtitle = u"重启后自动上线，保持可被远程控制"_s;
    }
    // A pending approval shows as on; with no state yet the switch shows off.
    view.switchOn = state && (state->enabled || state->requiresApproval);
    // No state, an unsupported state or a change in flight all leave the switch inactive.
    view.switchActive = state && state->supported && !busy;
    view.settingsButton = unavailable || awaiting;
    return view;
}

QString launchAtLoginTitle(const PlatformCapabilities& platform)
{
    return platform.isMacOS() ? u"登录 Mac 后自动打开Tessivo"_s : u"登录电脑后自动打开Tessivo"_s;
}

QString launchAtLoginFailureText(std::exception_ptr error)
{
    try {
        // Rethrown only to dispatch on its type; a PlatformException with an empty message still
        // gets a fixed text.
        std::rethrow_exception(error);
    } catch (const PlatformException& e) {
        return e.message().isEmpty() ? u"无法更改登录项"_s : e.message();
    } catch (...) {
        return u"无法更改开机启动，请在系统设置中修改"_s;
    }
}

LaunchAtLoginController::LaunchAtLoginController(LoginItemService& service, QObject* parent)
    : QObject(parent), m_service(service)
{
}

LoginItemService& LaunchAtLoginController::defaultService()
{
    // Function-local statics: built on the first call and shared by every later caller.
    static NativeMethodChannel channel(channels::loginItem);
    static LoginItemService service(channel);
    return service;
}

QCoro::Task<> LaunchAtLoginController::load(QString logPrefix)
{
    QPointer<LaunchAtLoginController> self(this);
    try {
        LoginItemState state = co_await m_service.status();
        if (!self) {
            co_return;
        }
        m_state = state;
        m_unavailable = false;
    } catch (const std::exception& e) {
        debugPrint(logPrefix + QString::fromUtf8(e.what()));
        if (!self) {
            co_return;
        }
        // `m_state` is not cleared, so an earlier reading stays visible.
        m_unavailable = true;
    }
    Q_EMIT changed();
}

QCoro::Task<> LaunchAtLoginController::change(bool enabled)
{
    if (m_busy || !m_state || !m_state->supported) {
        co_return;
    }
    QPointer<LaunchAtLoginController> self(this);
    m_busy = true;
    // Emitted before the await so a row can disable its switch while the change runs.
    Q_EMIT changed();
    std::optional<QString> failure;
    try {
        LoginItemState state = co_await m_service.set(enabled);
        if (!self) {
            co_return;
        }
        m_state = state;
        m_unavailable = false;
    } catch (...) {
        if (!self) {
            co_return;
        }
        // Kept until after `m_busy` is cleared, so `failed` fires only once listeners have seen
        // the row active again.
        failure = launchAtLoginFailureText(std::current_exception());
    }
    m_busy = false;
    Q_EMIT changed();
    if (failure) {
        Q_EMIT failed(*failure);
    }
}

QCoro::Task<> LaunchAtLoginController::openSettings()
{
    try {
        co_await m_service.openSettings();
    } catch (const std::exception& e) {
        debugPrint(u"[Tessivo] open login settings: "_s + QString::fromUtf8(e.what()));
    }
}

} // namespace tessivo
