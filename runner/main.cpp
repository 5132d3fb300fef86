#include "app/guarded_application.h"
#include "quit_signals.h"
#include "app/tessivo_app.h"
#include "native_channels.h"
#include "platform/linux/x11_host_input.h"
#include "platform/method_channel.h"
#include "resource_probe.h"
#include "services/desktop_host_service.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

/// Set to a period in milliseconds, the app prints what it holds that often.
constexpr const char* probeVariable = "TESSIVO_RESOURCE_PROBE_MS";

int run(int argc, char** argv)
{
    const int probeMs = qEnvironmentVariableIntValue(probeVariable);
    if (probeMs > 0)
        tessivo::native::ResourceProbe::countObjects();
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

    std::unique_ptr<tessivo::TessivoApp> root;
    {
        // A logout, a service stop or a kill ends the app as closing its
        // window does; once the loop is left, a signal ends it at once.
        tessivo::QuitSignals quitSignals([] { tessivo::GuardedApplication::quit(); });
        root = tessivo::main();
        std::unique_ptr<tessivo::native::ResourceProbe> probe;
        if (probeMs > 0)
            probe = std::make_unique<tessivo::native::ResourceProbe>(std::chrono::milliseconds(probeMs));
        tessivo::GuardedApplication::exec();
    }
#ifdef __SANITIZE_ADDRESS__
    // The process ends without the exit handlers, the leak check's among
    // them, so the sanitized build checks here: what the app lost while it
    // ran, before the teardown drops what it still holds. A leak ends it with
    // the leak checker's own status.
    if (__lsan_do_recoverable_leak_check() != 0)
        return 23;
#endif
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
