#pragma once

#include "models/login_item_state.h"
#include "utils/platform_capabilities.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace tessivo {

class MethodChannel;
class WindowsProcessRunner;

/// Launch at login through the runner's login-item channel. Channel
/// failures pass to the caller unchanged.
class LoginItemService {
public:
    /// Makes the runner for the Windows settings page, one per use.
    using RunnerFactory = std::function<std::unique_ptr<WindowsProcessRunner>()>;

    /// `channel` must outlive the service.
    explicit LoginItemService(
        MethodChannel& channel,
        const PlatformCapabilities& platform = PlatformCapabilities::current(),
        RunnerFactory makeRunner = {});
    ~LoginItemService();

    QCoro::Task<LoginItemState> status();
    /// Registers (true) or removes (false) the app; gives the new state.
    QCoro::Task<LoginItemState> set(bool enabled);
    /// Opens the system page where login items are approved. Only macOS
    /// and Windows have one the app can open; elsewhere this does nothing.
    QCoro::Task<> openSettings();

private:
    MethodChannel& m_channel;
    PlatformCapabilities m_platform;
    RunnerFactory m_makeRunner;
};

} // namespace tessivo
