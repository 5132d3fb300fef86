#include "app/app_entry.h"

#include <QDir>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace tessivo {

QString wakeHelperPath(const QString& runnerDir)
{
    return QDir::cleanPath(runnerDir + u"/../Helpers/tessivo-wake-helper"_s);
}

std::unique_ptr<QWidget> createMainWindow()
{
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(u"Tessivo"_s);
    window->resize(1100, 720);
    auto* layout = new QVBoxLayout(window.get());
    auto* label = new QLabel(u"Tessivo"_s, window.get());
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return window;
}

} // namespace tessivo
