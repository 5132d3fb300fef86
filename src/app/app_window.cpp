#include "app/app_window.h"

#include "app/update_lifecycle.h"
#include "platform/system_appearance.h"
#include "ui/theme_animator.h"
#include "widgets/snack_bar.h"
#include "widgets/snack_bar_host.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {
QIcon brandIcon()
{
    QIcon icon;
    icon.addFile(u":/assets/brand/mark.png"_s);
    icon.addFile(u":/assets/brand/mark@2x.png"_s);
    return icon;
}

// A plain top-level widget reads as a filler; tools look for a frame.
QAccessibleInterface* appWindowAccessible(const QString&, QObject* object)
{
    auto* window = qobject_cast<AppWindow*>(object);
    return window ? new QAccessibleWidget(window, QAccessible::Window) : nullptr;
}

} // namespace

AppWindow::AppWindow(AppUpdateProvider& updates, SystemAppearance& appearance, QWidget* routerView,
                     QWidget* parent)
    : QWidget(parent), m_appearance(appearance),
      m_lifecycle(new UpdateLifecycle(updates, routerView, this)),
      m_snackBars(new SnackBarHost(this)), m_theme(new ThemeAnimator(nullptr, themeDuration, this))
{
    // Before the first name change, which makes (and caches) the interface.
    static const bool accessibleFactory = [] {
        QAccessible::installFactory(appWindowAccessible);
        return true;
    }();
    Q_UNUSED(accessibleFactory);
    setObjectName(u"appWindow"_s);
    setWindowTitle(u"Tessivo"_s);
    setAccessibleName(u"Tessivo"_s);
    resize(1180, 760);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_lifecycle);
    setWindowIcon(brandIcon());
    // The first theme applied (the stored one, from the root) is the final
    // one, unanimated; a fade starts only once the window has shown a frame.
    m_theme->animateOnlyAfterFirstFrame(this);
    connect(&m_appearance, &SystemAppearance::changed, this,
            [this] { m_theme->setMode(m_mode, m_appearance.isDark()); });
}

AppWindow::~AppWindow() = default;

void AppWindow::setThemeMode(const QString& mode)
{
    m_mode = mode;
    m_theme->setMode(mode, m_appearance.isDark());
}

void AppWindow::showEvent(QShowEvent* event)
{
    // A window nobody gave a theme still shows one: the system's.
    if (!m_theme->hasApplied())
        m_theme->setMode(m_mode, m_appearance.isDark(), false);
    QWidget::showEvent(event);
}

void AppWindow::mousePressEvent(QMouseEvent* event)
{
    // Presses reach the window only when no control inside took them.
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
    QWidget::mousePressEvent(event);
}

} // namespace tessivo
