/*
 * Switches the theme by interpolating from the palette now on screen toward the light or dark
 * target and applying each frame through AppTheme::build. m_current holds what is shown, m_from
 * the start of a run and m_dark the target. A QVariantAnimation running from 0 to 1 drives the
 * frames, and its finish applies the exact target. Changes are applied at once when not animated,
 * before the first apply, or while a watched window has not painted yet.
 */
#include "ui/theme_animator.h"

#include "ui/app_theme.h"

#include <QApplication>
#include <QEvent>
#include <QVariantAnimation>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace tessivo {

ThemeAnimator::ThemeAnimator(QWidget* scope, std::chrono::milliseconds duration, QObject* parent)
    : QObject(parent), m_scope(scope), m_animation(new QVariantAnimation(this))
{
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(static_cast<int>(duration.count()));
    m_animation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // The eased fraction picks the mix: 0 is m_from, 1 is the target.
        const TsPalette& target = m_dark ? TsPalette::dark() : TsPalette::light();
        apply(m_from.lerp(&target, value.toReal()));
    });
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        // The exact target is applied at the end, so the final palette does not depend on the last
        // eased frame.
        apply(m_dark ? TsPalette::dark() : TsPalette::light());
        Q_EMIT finished();
    });
}

ThemeAnimator::~ThemeAnimator() = default;

bool ThemeAnimator::isAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

bool ThemeAnimator::modeIsDark(const QString& mode, bool systemDark)
{
    if (mode == u"light"_s) {
        return false;
    }
    if (mode == u"dark"_s) {
        return true;
    }
    return systemDark;
}

void ThemeAnimator::setMode(const QString& mode, bool systemDark, bool animated)
{
    setDark(modeIsDark(mode, systemDark), animated);
}

void ThemeAnimator::animateOnlyAfterFirstFrame(QWidget* window)
{
    if (m_firstFrameWindow) {
        m_firstFrameWindow->removeEventFilter(this);
    }
    m_firstFrameWindow = window;
    m_waitsForFirstFrame = window != nullptr;
    if (window) {
        window->installEventFilter(this);
    }
}

bool ThemeAnimator::eventFilter(QObject* watched, QEvent* event)
{
    // Only the first paint ends the wait, and the filter then detaches; the event still goes on to
    // the window.
    if (watched == m_firstFrameWindow && event->type() == QEvent::Paint) {
        m_waitsForFirstFrame = false;
        m_firstFrameWindow->removeEventFilter(this);
    }
    return QObject::eventFilter(watched, event);
}

void ThemeAnimator::setDark(bool dark, bool animated)
{
    // A repeated request is skipped only when idle; during a run it restarts from the current
    // palette.
    if (m_applied && dark == m_dark && !isAnimating()) {
        return;
    }
    m_dark = dark;
    m_animation->stop();
    // Before any apply there is no on-screen palette to start from, so the target is set directly.
    if (!animated || !m_applied || m_waitsForFirstFrame) {
        apply(dark ? TsPalette::dark() : TsPalette::light());
        return;
    }
    // Start from whatever is on screen, so a switch back mid-way does not jump.
    m_from = m_current;
    m_animation->start();
}

void ThemeAnimator::apply(const TsPalette& palette)
{
    m_current = palette;
    m_applied = true;
    // Darkness is judged from the mixed palette, so the theme's dark flag flips partway through a
    // run.
    const AppTheme theme = AppTheme::build(palette, tsIsDarkPalette(palette));
    // m_scope becomes null when its widget is destroyed, and the whole application is then themed
    // instead.
    if (m_scope) {
        theme.applyTo(m_scope.data());
    } else if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        theme.applyTo(*app);
    }
    Q_EMIT paletteChanged(palette);
}

} // namespace tessivo
