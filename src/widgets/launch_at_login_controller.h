#pragma once

#include "models/login_item_state.h"
#include "utils/platform_capabilities.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <exception>
#include <optional>

namespace tessivo {

class LoginItemService;

/// What a launch-at-login row shows for one controller state.
struct LaunchAtLoginView {
    QString subtitle;
    bool switchOn = false;
    bool switchActive = false;
    bool settingsButton = false;
    bool operator==(const LaunchAtLoginView&) const = default;
};

/// The settings tile's rule: unreadable, then awaiting approval, wins.
LaunchAtLoginView launchAtLoginView(const std::optional<LoginItemState>& state, bool busy,
                                    bool unavailable);

/// The row's title, naming the running machine.
QString launchAtLoginTitle(const PlatformCapabilities& platform);

/// The text of a refused change: the platform error's message, a platform
/// error without one, or any other failure.
QString launchAtLoginFailureText(std::exception_ptr error);

/// Loads and changes the launch-at-login state for one row. Shared by the
/// settings tile and the wake screen's helper card; each keeps its texts.
/// The state only ever shows what the channel last reported, so a refused
/// change leaves the previous state in place.
class LaunchAtLoginController : public QObject {
    Q_OBJECT
public:
    /// `service` must outlive the controller.
    explicit LaunchAtLoginController(LoginItemService& service, QObject* parent = nullptr);

    /// The app's service over the runner's login-item channel.
    static LoginItemService& defaultService();

    const std::optional<LoginItemState>& state() const { return m_state; }
    bool busy() const { return m_busy; }
    bool unavailable() const { return m_unavailable; }

    /// Reads the status once; a failure is logged with `logPrefix` and
    /// marks the state unavailable.
    QCoro::Task<> load(QString logPrefix = QStringLiteral("[Tessivo] login item status: "));
    /// One change at a time: ignored while one runs or without a supported
    /// state. A failure is reported through `failed` with its text.
    QCoro::Task<> change(bool enabled);
    QCoro::Task<> openSettings();

Q_SIGNALS:
    void changed();
    void failed(const QString& text);

private:
    LoginItemService& m_service;
    std::optional<LoginItemState> m_state;
    bool m_busy = false;
    bool m_unavailable = false;
};

} // namespace tessivo
