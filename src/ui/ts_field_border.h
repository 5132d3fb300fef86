#pragma once

#include "ui/ts_palette.h"

namespace tessivo {

/// The outline of a text field for its state.
struct TsFieldBorder {
    QColor TsPalette::*color;
    qreal width;

    bool operator==(const TsFieldBorder&) const = default;
};

/// Disabled beats error, error beats focus; focus widens the line to 1.5.
TsFieldBorder tsFieldBorder(bool enabled, bool focused, bool error);

} // namespace tessivo
