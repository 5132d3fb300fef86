#pragma once

#include <QCoro/QCoroTask>

namespace tessivo {

/// The main window's behaviour that the settings reach. Stateless.
class DesktopWindowService {
public:
    /// Whether closing the window keeps the app in the tray. The desktop
    /// build has no tray: this completes at once and changes nothing.
    QCoro::Task<> setCloseToTray(bool enabled) const;
};

} // namespace tessivo
