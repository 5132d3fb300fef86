#include "ui/ts_tone.h"

namespace tessivo {

TsToneColors tsToneColors(TsTone tone, const TsPalette& p)
{
    switch (tone) {
    case TsTone::neutral:
        // Neutral has no tone colour of its own: it borrows the secondary text.
        return {p.textSecondary, p.tint};
    case TsTone::brand:
        return {p.brand, p.brandSoft};
    case TsTone::online:
        return {p.online, p.onlineSoft};
    case TsTone::warning:
        return {p.warning, p.warningSoft};
    case TsTone::danger:
        return {p.danger, p.dangerSoft};
    case TsTone::power:
        return {p.power, p.powerSoft};
    }
    return {p.textSecondary, p.tint};
}

QColor TsPalette::*tsToneTextColor(TsTone tone, QColor TsPalette::*neutral)
{
    switch (tone) {
    case TsTone::neutral:
        break;
    case TsTone::brand:
        return &TsPalette::brand;
    case TsTone::online:
        return &TsPalette::online;
    case TsTone::warning:
        return &TsPalette::warning;
    case TsTone::danger:
        return &TsPalette::danger;
    case TsTone::power:
        return &TsPalette::power;
    }
    return neutral;
}

} // namespace tessivo
