#pragma once

#include "utils/platform_capabilities.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

namespace tessivo {

class LaunchAtLoginController;
class LoginItemService;
class TsIconBadge;
class TsLabel;
class TsSwitch;
class WakeProvider;

/// The home helper's card: its state, its switch and the launch-at-login
/// row. The page keeps one for its life, so `starting` survives updates.
class WakeHelperCard : public QWidget {
    Q_OBJECT
public:
    WakeHelperCard(WakeProvider& wake, LoginItemService& loginItems,
                   const PlatformCapabilities& platform, QWidget* parent);
    void refresh();
    bool starting() const { return m_starting; }

Q_SIGNALS:
    /// Something to tell the person; the page shows it as a snack bar.
    void message(const QString& text);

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
