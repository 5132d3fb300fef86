/*
 * Implements the tray setting as a coroutine that finishes at once and ignores its argument.
 */
#include "services/desktop_window_service.h"

namespace tessivo {

QCoro::Task<> DesktopWindowService::setCloseToTray(bool) const
{
    co_return;
}

} // namespace tessivo
