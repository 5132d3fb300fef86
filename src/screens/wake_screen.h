#pragma once

#include "models/wake_agent.h"
#include "models/login_item_state.h"
#include "models/wake_agent_status.h"
#include "ui/ts_tone.h"
#include "utils/platform_capabilities.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace tessivo {

class AuthProvider;
class LaunchAtLoginController;
class LoginItemService;
class SettingsProvider;
class TsIconBadge;
class TsLabel;
class TsPage;
class TsSwitch;
class WakeProvider;
struct TsPalette;
struct WakeTarget;
struct WakeTargetGroup;

/// The helper card's state line and its colour.
struct WakeHelperLine {
    QString text;
    QColor TsPalette::*color;
    bool operator==(const WakeHelperLine&) const = default;
};
WakeHelperLine wakeHelperLine(const WakeAgentStatus& status, const PlatformCapabilities& platform);

/// A target card's request state.
struct WakeTargetState {
    QString text;
    TsTone tone;
    bool operator==(const WakeTargetState&) const = default;
};
WakeTargetState wakeTargetState(bool online, bool waking, bool unconfirmed);
/// "助手离线" shows for an offline target whose helper is offline too.
bool wakeShowsHelperOffline(bool online, bool helperOnline);
struct WakePowerButton {
    QString label;
    bool enabled;
    bool operator==(const WakePowerButton&) const = default;
};
WakePowerButton wakePowerButton(bool waking, bool busy);
QStringList wakeTargetMenu(int usableHelpers);
QString wakeRemoveTitle(const QString& name, int members);
/// "家中助手：" and the helpers as "name（在线）", joined by "、".
QString wakeHelperListText(const QList<WakeAgent>& helpers);

/// The helper card's launch-at-login row: shown only when supported.
struct WakeLoginRow {
    bool shown = false;
    bool on = false;
    QString line;
    bool operator==(const WakeLoginRow&) const = default;
};
WakeLoginRow wakeLoginRow(const std::optional<LoginItemState>& state,
                          const PlatformCapabilities& platform);

class WakeHelperCard;

/// The page at "/wake": this computer's home helper and the account's
/// computers that can be woken. Tells the wake holder while it is on screen.
class WakeScreen : public QWidget {
    Q_OBJECT
public:
    /// Without `loginItems` the app's login-item service is used.
    explicit WakeScreen(QWidget* parent = nullptr,
                        const PlatformCapabilities& platform = PlatformCapabilities::current(),
                        LoginItemService* loginItems = nullptr);
    ~WakeScreen() override;

    /// The application's lifecycle change (connected to the application):
    /// the polling stops in the background and resumes, with a refresh at
    /// once, on return while the page shows.
    void applicationStateChanged(Qt::ApplicationState state);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void bind();
    void rebuild();
    void makePage(bool signedIn);
    void tellVisible(bool visible);
    QWidget* buildTargets();
    QWidget* buildTargetCard(const WakeTargetGroup& group, bool online);
    void showTargetMenu(QWidget* anchor, const WakeTargetGroup& group);
    QCoro::Task<> changeHelper(WakeTarget primary);
    QCoro::Task<> removeGroup(WakeTargetGroup group);

    PlatformCapabilities m_platform;
    LoginItemService* m_loginItems;
    QPointer<WakeProvider> m_wake;
    QPointer<AuthProvider> m_auth;
    QPointer<SettingsProvider> m_settings;
    bool m_bound = false;
    bool m_shownOnce = false;
    std::optional<bool> m_signedIn;
    TsPage* m_page = nullptr;
    WakeHelperCard* m_helper = nullptr;
};

/// The helper's card: keeps `starting` across the page's rebuilds.
class WakeHelperCard : public QWidget {
    Q_OBJECT
public:
    WakeHelperCard(WakeProvider& wake, LoginItemService& loginItems,
                   const PlatformCapabilities& platform, QWidget* parent);
    void refresh();
    bool starting() const { return m_starting; }

private:
    QCoro::Task<> enable();
    QCoro::Task<> disable();

    QPointer<WakeProvider> m_wake;
    PlatformCapabilities m_platform;
    bool m_starting = false;
    TsIconBadge* m_badge;
    TsLabel* m_line;
    TsSwitch* m_switch;
    LaunchAtLoginController* m_login;
    QWidget* m_loginRow;
    TsLabel* m_loginLine;
    TsSwitch* m_loginSwitch;
};

} // namespace tessivo
