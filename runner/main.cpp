#include "app/app_entry.h"
#include "native_channels.h"
#include "platform/linux/x11_host_input.h"
#include "platform/method_channel.h"
#include "services/desktop_host_service.h"

#include <QApplication>
#include <QWidget>

#include <memory>

using namespace Qt::StringLiterals;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Tessivo"_s);
    QApplication::setOrganizationName(u"Tessivo"_s);
    QApplication::setApplicationVersion(QStringLiteral(TESSIVO_RUNNER_VERSION));

    tessivo::native::registerChannels();
    // The host service borrows these for the life of the process.
    static tessivo::NativeMethodChannel desktopChannel(tessivo::channels::desktopHost);
    static tessivo::X11HostInput hostInput;
    tessivo::DesktopHostService::setInstance(
        std::make_unique<tessivo::DesktopHostService>(desktopChannel, hostInput));
    auto window = tessivo::createMainWindow();
    window->show();
    return QApplication::exec();
}
