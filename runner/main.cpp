#include "app/app_entry.h"
#include "native_channels.h"

#include <QApplication>
#include <QWidget>

using namespace Qt::StringLiterals;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Tessivo"_s);
    QApplication::setOrganizationName(u"Tessivo"_s);
    QApplication::setApplicationVersion(QStringLiteral(TESSIVO_RUNNER_VERSION));

    tessivo::native::registerChannels();
    auto window = tessivo::createMainWindow();
    window->show();
    return QApplication::exec();
}
