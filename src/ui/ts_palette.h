#pragma once

#include <QColor>
#include <QMetaType>

#include <array>

class QObject;
class QWidget;

namespace tessivo {

/// The app's 21 named colours. Every view paints from the palette of its
/// context (`of`), so the light and the dark theme need no code of their own.
struct TsPalette {
    QColor background;
    QColor card;
    QColor tint;
    QColor border;
    QColor divider;
    QColor textPrimary;
    QColor textSecondary;
    QColor textTertiary;
    QColor brand;
    QColor brandSoft;
    QColor brandStrong;
    QColor power;
    QColor powerSoft;
    QColor online;
    QColor onlineSoft;
    QColor warning;
    QColor warningSoft;
    QColor danger;
    QColor dangerSoft;
    QColor sidebar;
    QColor navHighlight;

    /// The colours in table order; lerp and equality walk this list.
    static const std::array<QColor TsPalette::*, 21>& fields();

    static const TsPalette& light();
    static const TsPalette& dark();

    /// The palette of the widget's theme: the nearest ancestor (or the widget)
    /// carrying one, else the application's, else the light palette.
    static TsPalette of(const QWidget* context);

    /// Carries `palette` as the theme of `target` (a widget subtree or the
    /// application); `clear` removes it again.
    static void install(QObject* target, const TsPalette& palette);
    static void clear(QObject* target);

    /// Each colour interpolated towards `other` at t; this palette when there
    /// is no other.
    TsPalette lerp(const TsPalette* other, qreal t) const;

    bool operator==(const TsPalette& other) const;
};

/// Linear interpolation of two colours in ARGB, as the animation uses it.
QColor lerpColor(const QColor& a, const QColor& b, qreal t);

} // namespace tessivo

Q_DECLARE_METATYPE(tessivo::TsPalette)
