#pragma once

#include "ui/ts_palette.h"

#include <QColor>

namespace tessivo {

/// The six semantic tones of badges, pills and buttons; values keep this order.
enum class TsTone { neutral, brand, online, warning, danger, power };

/// A tone's foreground (icons, dots, text) and soft background (fill).
struct TsToneColors {
    QColor foreground;
    QColor soft;
};

TsToneColors tsToneColors(TsTone tone, const TsPalette& palette);

/// The palette entry of a text or line drawn in `tone`: the tone's foreground.
/// Neutral has no colour of its own: it borrows the secondary text unless the
/// caller names another text colour (a device list card's status is tertiary).
QColor TsPalette::*tsToneTextColor(TsTone tone,
                                   QColor TsPalette::*neutral = &TsPalette::textSecondary);

} // namespace tessivo
