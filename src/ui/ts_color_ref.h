#pragma once

#include "ui/ts_palette.h"

#include <QColor>

#include <variant>

namespace tessivo {

/// A colour given either as a palette entry (follows the theme and its
/// animation) or as a fixed colour.
class TsColorRef {
public:
    TsColorRef() = default;
    TsColorRef(QColor TsPalette::*field) : m_value(field) {}
    TsColorRef(const QColor& fixed) : m_value(fixed) {}

    QColor resolve(const TsPalette& palette) const
    {
        if (const auto* field = std::get_if<QColor TsPalette::*>(&m_value)) {
            return palette.**field;
        }
        return std::get<QColor>(m_value);
    }

private:
    std::variant<QColor TsPalette::*, QColor> m_value = &TsPalette::textPrimary;
};

} // namespace tessivo
