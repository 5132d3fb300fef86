#pragma once

#include "utils/platform_capabilities.h"

#include <QWidget>

class QPushButton;

namespace tessivo {

class LaunchAtLoginController;
class LoginItemService;
class TsSwitch;
class TsTile;

/// The settings row that switches launch at login. Loads the state once
/// when it is created; a refused change shows a snack bar and the switch
/// returns to the last reported state.
class LaunchAtLoginTile : public QWidget {
    Q_OBJECT
public:
    explicit LaunchAtLoginTile(LoginItemService& service, QWidget* parent = nullptr,
                               const PlatformCapabilities& platform = PlatformCapabilities::current());

    TsTile* tile() const { return m_tile; }
    TsSwitch* toggle() const { return m_switch; }
    QPushButton* settingsButton() const { return m_settings; }
    LaunchAtLoginController* controller() const { return m_controller; }

private:
    void refresh();

    LaunchAtLoginController* m_controller;
    TsSwitch* m_switch;
    TsTile* m_tile;
    QPushButton* m_settings;
};

} // namespace tessivo
