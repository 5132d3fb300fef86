#pragma once

#include "ui/ts_palette.h"

#include <QColor>

#include <algorithm>
#include <variant>

namespace tessivo {

/// A colour given as a palette entry (follows the theme and its
/// animation), as a fixed colour, or as a light and a dark tone of a colour
/// the palette does not name.
class TsColorRef {
public:
    TsColorRef() = default;
    TsColorRef(QColor TsPalette::*field) : m_value(field) {}
    TsColorRef(const QColor& fixed) : m_value(fixed) {}
    TsColorRef(const QColor& light, const QColor& dark) : m_value(Tones{light, dark}) {}

    QColor resolve(const TsPalette& palette) const
    {
        if (const auto* field = std::get_if<QColor TsPalette::*>(&m_value)) {
            return palette.**field;
        }
        if (const auto* tones = std::get_if<Tones>(&m_value)) {
            return lerpColor(tones->light, tones->dark, darkness(palette));
        }
        return std::get<QColor>(m_value);
    }

    /// 0 for the light palette, 1 for the dark one, between while the theme
    /// animates (read from the card colour).
    static qreal darkness(const TsPalette& palette)
    {
        const qreal light = TsPalette::light().card.lightnessF();
        const qreal dark = TsPalette::dark().card.lightnessF();
        return std::clamp((light - palette.card.lightnessF()) / (light - dark), 0.0, 1.0);
    }

private:
    struct Tones {
        QColor light;
        QColor dark;
    };
    std::variant<QColor TsPalette::*, QColor, Tones> m_value = &TsPalette::textPrimary;
};

} // namespace tessivo
