/*
 * Chooses a text field's outline colour member and width from its state, checking disabled first,
 * then error, then focus.
 */
#include "ui/ts_field_border.h"

namespace tessivo {

TsFieldBorder tsFieldBorder(bool enabled, bool focused, bool error)
{
    if (!enabled) {
        return {&TsPalette::divider, 1.0};
    }
    if (error) {
        return {&TsPalette::danger, focused ? 1.5 : 1.0};
    }
    if (focused) {
        return {&TsPalette::brand, 1.5};
    }
    return {&TsPalette::border, 1.0};
}

} // namespace tessivo
