#pragma once

#include "ui/ts_palette.h"

#include <QColor>
#include <QPalette>

class QApplication;
class QWidget;

namespace tessivo {

/// One theme of the app: a palette and its brightness, from which the Qt
/// palette, the fonts and the style of the standard controls follow.
struct AppTheme {
    TsPalette palette;
    bool dark = false;

    static AppTheme lightTheme();
    static AppTheme darkTheme();
    /// The one builder both themes come from.
    static AppTheme build(const TsPalette& palette, bool dark);

    /// Palette of the standard Qt controls (labels, views, inputs).
    QPalette qpalette() const;

    /// Installs the theme on the whole application: the style (once), the
    /// Qt palette, the per-class fonts and the palette the `Ts` views read.
    void applyTo(QApplication& app) const;
    /// Scopes the theme to one widget subtree (a preview, an offscreen render).
    void applyTo(QWidget* widget) const;
};

/// True for palettes of the dark kind (judged by the page background, so an
/// interpolated palette flips half-way through the animation).
bool tsIsDarkPalette(const TsPalette& palette);

/// Component colours that differ between the light and the dark theme.
QColor tsSnackBarBackground(const TsPalette& palette);
QColor tsTooltipBackground(const TsPalette& palette);
/// Black at the shadow opacity of a pop-up menu (`dialog` false) or a dialog.
QColor tsShadowColor(const TsPalette& palette, bool dialog);
/// Action text of snack bars, the same in both themes.
QColor tsSnackBarActionColor();

} // namespace tessivo
