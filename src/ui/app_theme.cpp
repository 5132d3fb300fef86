/*
 * Builds light and dark themes from a TsPalette and maps that palette onto the QPalette roles of
 * the standard controls. A theme is installed either on the whole application or on one widget
 * subtree. The application path also sets TsStyle and the per-class fonts. The widget path only
 * installs the two palettes. The free helpers choose component colours and shadow opacity by
 * judging darkness from the page background's lightness, so interpolated palettes work too.
 */
#include "ui/app_theme.h"

#include "ui/ts_style.h"
#include "ui/ts_type_scale.h"

#include <QApplication>
#include <QToolTip>
#include <QWidget>

namespace tessivo {

AppTheme AppTheme::lightTheme()
{
    return build(TsPalette::light(), false);
}

AppTheme AppTheme::darkTheme()
{
    return build(TsPalette::dark(), true);
}

AppTheme AppTheme::build(const TsPalette& palette, bool dark)
{
    AppTheme theme;
    theme.palette = palette;
    theme.dark = dark;
    return theme;
}

QPalette AppTheme::qpalette() const
{
    const TsPalette& p = palette;
    QPalette q;
    // Writing the All group gives the active, inactive and disabled states the same colour; the
    // Disabled writes below then override only text, button and highlight.
    auto all = [&q](QPalette::ColorRole role, const QColor& color) {
        q.setColor(QPalette::All, role, color);
    };
    all(QPalette::Window, p.background);
    all(QPalette::WindowText, p.textPrimary);
    all(QPalette::Base, p.card);
    all(QPalette::AlternateBase, p.tint);
    all(QPalette::Text, p.textPrimary);
    all(QPalette::PlaceholderText, p.textTertiary);
    all(QPalette::Button, p.card);
    all(QPalette::ButtonText, p.textPrimary);
    all(QPalette::BrightText, QColor(Qt::white));
    all(QPalette::Highlight, p.brand);
    all(QPalette::HighlightedText, QColor(Qt::white));
    all(QPalette::Link, p.brand);
    all(QPalette::LinkVisited, p.brandStrong);
    all(QPalette::ToolTipBase, tsTooltipBackground(p));
    all(QPalette::ToolTipText, QColor(Qt::white));
    all(QPalette::Light, p.card);
    all(QPalette::Midlight, p.tint);
    all(QPalette::Mid, p.border);
    all(QPalette::Dark, p.border);
    all(QPalette::Shadow, QColor(0, 0, 0));
    // These must come after the All writes, or those writes would replace the dimmed disabled
    // colours.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        q.setColor(QPalette::Disabled, role, p.textTertiary);
    }
    q.setColor(QPalette::Disabled, QPalette::Button, p.divider);
    q.setColor(QPalette::Disabled, QPalette::Highlight, p.divider);
    return q;
}

void AppTheme::applyTo(QApplication& app) const
{
    // The style is replaced only when the current one is not a TsStyle, so repeated calls, such as
    // one per animation frame, do not build a new style each time.
    if (qobject_cast<TsStyle*>(QApplication::style()) == nullptr) {
        QApplication::setStyle(new TsStyle());
    }
    // The fonts do not depend on the palette, so they are set on the first call only; the flag is
    // shared by every AppTheme.
    static bool fontsSet = false;
    if (!fontsSet) {
        fontsSet = true;
        QApplication::setFont(tsFont(TsTextRole::bodyMedium));
        QApplication::setFont(tsFont(TsTextRole::labelLarge), "QPushButton");
        QApplication::setFont(tsFont(TsTextRole::labelLarge), "QTabBar");
        QApplication::setFont(tsFont(TsTextRole::bodyMedium), "QMenu");
        QApplication::setFont(tsFont(TsTextRole::bodyMedium), "QLineEdit");
        QApplication::setFont(tsFont(TsTextRole::labelSmall), "QTipLabel");
        QToolTip::setFont(tsFont(TsTextRole::labelSmall));
    }
    // Both palettes are set on each call, so Ts views and standard Qt controls see the same
    // change.
    TsPalette::install(&app, palette);
    QApplication::setPalette(qpalette());
    QToolTip::setPalette(qpalette());
}

void AppTheme::applyTo(QWidget* widget) const
{
    TsPalette::install(widget, palette);
    widget->setPalette(qpalette());
    widget->update();
}

bool tsIsDarkPalette(const TsPalette& palette)
{
    // Lightness runs from 0 to 255: a background at 127 counts as dark, and one at 128 as light.
    return palette.background.lightness() < 128;
}

QColor tsSnackBarBackground(const TsPalette& palette)
{
    return tsIsDarkPalette(palette) ? palette.tint : palette.textPrimary;
}

QColor tsTooltipBackground(const TsPalette& palette)
{
    return tsIsDarkPalette(palette) ? palette.tint : palette.textPrimary;
}

QColor tsShadowColor(const TsPalette& palette, bool dialog)
{
    const bool dark = tsIsDarkPalette(palette);
    // For example, a dark dialog gets 0.60 and a light menu gets 0.12.
    const qreal opacity = dialog ? (dark ? 0.60 : 0.18) : (dark ? 0.50 : 0.12);
    QColor c(0, 0, 0);
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

QColor tsSnackBarActionColor()
{
    return QColor::fromRgb(0x9DB8FF);
}

} // namespace tessivo
