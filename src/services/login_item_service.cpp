/*
 * Forwards launch-at-login queries and changes over a method channel and reads each reply as a
 * LoginItemState. It also opens the system's login-item page. On macOS that page is opened through
 * the same channel; on Windows a runner from the factory starts it through cmd; on other platforms
 * nothing happens.
 */
#include "services/login_item_service.h"

#include "models/app_error.h"
#include "platform/method_channel.h"
#include "services/windows_process_runner.h"
#include "utils/debug_log.h"

namespace tessivo {

LoginItemService::LoginItemService(MethodChannel& channel, const PlatformCapabilities& platform,
                                   RunnerFactory makeRunner)
    : m_channel(channel), m_platform(platform), m_makeRunner(std::move(makeRunner))
{
    if (!m_makeRunner) {
        // With no factory given, each Windows call gets a new WindowsProcessRunner.
        m_makeRunner = [] { return std::make_unique<WindowsProcessRunner>(); };
    }
}

LoginItemService::~LoginItemService() = default;

// Arguments of a co_await are named first: g++ 12 mishandles temporaries
// inside a co_await expression.
QCoro::Task<LoginItemState> LoginItemService::status()
{
    const QString method = QStringLiteral("status");
    const QVariant reply = co_await m_channel.invokeMethod(method);
    co_return LoginItemState::fromMap(reply);
}

QCoro::Task<LoginItemState> LoginItemService::set(bool enabled)
{
    const QString method = QStringLiteral("set");
    const QVariant argument(enabled);
    // The flag travels as the call's one argument, and the reply is read as the resulting state.
    const QVariant reply = co_await m_channel.invokeMethod(method, argument);
    co_return LoginItemState::fromMap(reply);
}

QCoro::Task<> LoginItemService::openSettings()
{
    switch (m_platform.platform()) {
    case TargetPlatform::MacOS: {
        const QString method = QStringLiteral("openSettings");
        // A channel failure here reaches the caller, unlike a runner failure in the Windows branch
        // below.
        co_await m_channel.invokeMethod(method);
        break;
    }
    case TargetPlatform::Windows: {
        const std::unique_ptr<WindowsProcessRunner> runner = m_makeRunner();
        const QString program = QStringLiteral("cmd.exe");
        // The empty argument fills start's title slot, ahead of the settings URI.
        const QStringList arguments{QStringLiteral("/c"), QStringLiteral("start"), QString(),
                                    QStringLiteral("ms-settings:startupapps")};
        try {
            co_await runner->run(program, arguments);
        } catch (...) {
            // The page not opening is no failure of the caller's.
            debugPrint(tags::app, QStringLiteral("startup apps page not opened: ") +
                                      exceptionText(std::current_exception()));
        }
        break;
    }
    default:
        break;
    }
}

} // namespace tessivo
