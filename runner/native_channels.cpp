#include "native_channels.h"

#include "linux/desktop_host_handler.h"
#include "linux/login_item_handler.h"
#include "platform/linux/x11_display_target.h"

namespace tessivo::native {

void registerChannels()
{
    // Both outlive the handler, which lives as long as the process: the app
    // may call it until the very end.
    MethodChannelRegistry& registry = MethodChannelRegistry::instance();
    X11DisplayTarget& target = X11DisplayTarget::shared();
    static DesktopHostHandler desktopHost(target);
    desktopHost.install(registry);
    static LoginItemHandler loginItem;
    loginItem.install(registry);
}

} // namespace tessivo::native
