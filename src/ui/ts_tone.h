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

} // namespace tessivo
