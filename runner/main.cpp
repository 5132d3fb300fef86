#include "app/guarded_application.h"
#include "app/tessivo_app.h"
#include "native_channels.h"
#include "platform/linux/x11_host_input.h"
#include "platform/method_channel.h"
#include "services/desktop_host_service.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

int run(int argc, char** argv)
{
    tessivo::GuardedApplication app(argc, argv);
    tessivo::GuardedApplication::setApplicationName(u"Tessivo"_s);
    tessivo::GuardedApplication::setOrganizationName(u"Tessivo"_s);
    tessivo::GuardedApplication::setApplicationVersion(QStringLiteral(TESSIVO_RUNNER_VERSION));

    tessivo::native::registerChannels();
    // The host service borrows these for the life of the process.
    static tessivo::NativeMethodChannel desktopChannel(tessivo::channels::desktopHost);
    static tessivo::X11HostInput hostInput;
    tessivo::DesktopHostService::setInstance(
        std::make_unique<tessivo::DesktopHostService>(desktopChannel, hostInput));

    auto root = tessivo::main();
    tessivo::GuardedApplication::exec();
    // The holders go first (newest first), then the bridge with the root,
    // then the host service; the application object goes last.
    root.reset();
    tessivo::DesktopHostService::setInstance(nullptr);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const int status = run(argc, argv);
    // Our own state is gone by now. A request still suspended in a task keeps
    // Qt's network thread busy in TLS code, and the crypto library's exit
    // handler would free what that thread is using: end without the
    // library exit handlers.
    std::fflush(nullptr);
    std::quick_exit(status);
}
