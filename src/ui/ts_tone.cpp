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

} // namespace tessivo
