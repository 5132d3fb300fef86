/*
 * Wraps a child widget in a margin-free layout and asks the update provider for a check. The first
 * request comes once after the wrapper is first shown, and later ones each time the application
 * becomes active again. Each check is spawned as a labelled task.
 */
#include "app/update_lifecycle.h"

#include "providers/app_update_provider.h"
#include "utils/spawn.h"

#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

UpdateLifecycle::UpdateLifecycle(AppUpdateProvider& provider, QWidget* child, QWidget* parent)
    : QWidget(parent), m_provider(provider), m_child(child)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) {
        layout->addWidget(child);
    }
    // Without a GUI application there is no state signal, so only the first-show check happens.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
                &UpdateLifecycle::applicationStateChanged);
    }
}

void UpdateLifecycle::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_firstFrameSeen) {
        return;
    }
    m_firstFrameSeen = true;
    // After the first frame has been painted, not during the show.
    QTimer::singleShot(0, this, &UpdateLifecycle::requestCheck);
}

void UpdateLifecycle::applicationStateChanged(Qt::ApplicationState state)
{
    // Activations before the first show are ignored, so the first check always waits for the first
    // frame.
    if (state == Qt::ApplicationActive && m_firstFrameSeen) {
        requestCheck();
    }
}

void UpdateLifecycle::requestCheck()
{
    spawn(m_provider.check(), u"update check"_s);
}

} // namespace tessivo
