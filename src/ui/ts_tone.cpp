/*
 * Maps each tone to two palette members, its foreground and its soft fill, and reads them from a
 * given palette; the text-colour variant lets the caller choose what neutral resolves to.
 */
#include "ui/ts_tone.h"

namespace tessivo {

namespace {

struct TsToneEntries {
    QColor TsPalette::*foreground;
    QColor TsPalette::*soft;
};

TsToneEntries tsToneEntries(TsTone tone)
{
    switch (tone) {
    case TsTone::neutral:
        // Neutral has no tone colour of its own: it borrows the secondary text.
        return {&TsPalette::textSecondary, &TsPalette::tint};
    case TsTone::brand:
        return {&TsPalette::brand, &TsPalette::brandSoft};
    case TsTone::online:
        return {&TsPalette::online, &TsPalette::onlineSoft};
    case TsTone::warning:
        return {&TsPalette::warning, &TsPalette::warningSoft};
    case TsTone::danger:
        return {&TsPalette::danger, &TsPalette::dangerSoft};
    case TsTone::power:
        return {&TsPalette::power, &TsPalette::powerSoft};
    }
    // Reached only by a value outside the enum, which falls back to the neutral pair.
    return {&TsPalette::textSecondary, &TsPalette::tint};
}

} // namespace

TsToneColors tsToneColors(TsTone tone, const TsPalette& p)
{
    const TsToneEntries entries = tsToneEntries(tone);
    return {p.*entries.foreground, p.*entries.soft};
}

QColor TsPalette::*tsToneTextColor(TsTone tone, QColor TsPalette::*neutral)
{
    // tsToneColors has no such parameter, so there neutral's foreground is always the secondary
    // text.
    return tone == TsTone::neutral ? neutral : tsToneEntries(tone).foreground;
}

} // namespace tessivo
