// Screenshots painted as the app paints: the theme goes on the whole
// application through the app's own theme switcher, so icons (which take
// their colour from the application's theme) and the style match the app.
#pragma once

#include "ui/app_theme.h"
#include "ui/theme_animator.h"

namespace tessivo::test {

/// Applies the light or dark theme application-wide, at once, as the app
/// window does; the light theme comes back when it goes.
class AppLook {
public:
    explicit AppLook(bool dark) { m_animator.setDark(dark, false); }
    explicit AppLook(const AppTheme& theme) : AppLook(theme.dark) {}
    AppLook(const AppLook&) = delete;
    AppLook& operator=(const AppLook&) = delete;
    ~AppLook() { m_animator.setDark(false, false); }

private:
    ThemeAnimator m_animator;
};

} // namespace tessivo::test
