#include "services/login_item_service.h"

#include "platform/method_channel.h"
#include "services/windows_process_runner.h"
#include "utils/app_error.h"
#include "utils/debug_log.h"

namespace tessivo {

LoginItemService::LoginItemService(MethodChannel& channel, const PlatformCapabilities& platform,
                                   RunnerFactory makeRunner)
    : m_channel(channel), m_platform(platform), m_makeRunner(std::move(makeRunner))
{
    if (!m_makeRunner) {
        m_makeRunner = [] { return std::make_unique<WindowsProcessRunner>(); };
    }
}

LoginItemService::~LoginItemService() = default;

QCoro::Task<LoginItemState> LoginItemService::status()
{
    co_return LoginItemState::fromMap(co_await m_channel.invokeMethod(QStringLiteral("status")));
}

QCoro::Task<LoginItemState> LoginItemService::set(bool enabled)
{
    co_return LoginItemState::fromMap(
        co_await m_channel.invokeMethod(QStringLiteral("set"), QVariant(enabled)));
}

QCoro::Task<> LoginItemService::openSettings()
{
    switch (m_platform.platform()) {
    case TargetPlatform::MacOS:
        co_await m_channel.invokeMethod(QStringLiteral("openSettings"));
        break;
    case TargetPlatform::Windows: {
        const std::unique_ptr<WindowsProcessRunner> runner = m_makeRunner();
        const QStringList arguments{QStringLiteral("/c"), QStringLiteral("start"), QString(),
                                    QStringLiteral("ms-settings:startupapps")};
        try {
            co_await runner->run(QStringLiteral("cmd.exe"), arguments);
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
