/*
 * Light and dark palettes are fixed tables filled in field order. A theme is attached to a widget
 * or the application as a dynamic property holding a TsPalette. TsPalette::of() looks for that
 * property on the widget, then its ancestors, then the application, and falls back to the light
 * palette. fields() lists the 21 colour members in declaration order, and lerp and equality both
 * walk that list.
 */
#include "ui/ts_palette.h"

#include <QCoreApplication>
#include <QVariant>
#include <QWidget>

#include <cmath>

namespace tessivo {

namespace {

// Dynamic property that carries a theme's palette on an object.
constexpr char kPaletteProperty[] = "tsPalette";

// fromRgb gives every table colour full opacity.
QColor rgb(QRgb value)
{
    return QColor::fromRgb(value);
}

bool paletteOn(const QObject* object, TsPalette* out)
{
    const QVariant value = object->property(kPaletteProperty);
    // When the property is missing or holds another type, `out` is left untouched and the search
    // continues.
    if (!value.isValid() || !value.canConvert<TsPalette>()) {
        return false;
    }
    *out = value.value<TsPalette>();
    return true;
}

} // namespace

const std::array<QColor TsPalette::*, 21>& TsPalette::fields()
{
    static const std::array<QColor TsPalette::*, 21> list = {
        &TsPalette::background,    &TsPalette::card,         &TsPalette::tint,
        &TsPalette::border,        &TsPalette::divider,      &TsPalette::textPrimary,
        &TsPalette::textSecondary, &TsPalette::textTertiary, &TsPalette::brand,
        &TsPalette::brandSoft,     &TsPalette::brandStrong,  &TsPalette::power,
        &TsPalette::powerSoft,     &TsPalette::online,       &TsPalette::onlineSoft,
        &TsPalette::warning,       &TsPalette::warningSoft,  &TsPalette::danger,
        &TsPalette::dangerSoft,    &TsPalette::sidebar,      &TsPalette::navHighlight,
    };
    return list;
}

const TsPalette& TsPalette::light()
{
    // Aggregate initialisation fills the members in declaration order, so these 21 values must
    // follow the struct's field order.
    static const TsPalette palette{
        rgb(0xF3F5F9), rgb(0xFFFFFF), rgb(0xF6F7FA), rgb(0xE4E8EF), rgb(0xEEF0F4), rgb(0x111827),
        rgb(0x596274), rgb(0x8A93A3), rgb(0x2B6BFF), rgb(0xEAF1FF), rgb(0x1D4FD8), rgb(0xF26A1B),
        rgb(0xFFF1E8), rgb(0x16A34A), rgb(0xE7F6EC), rgb(0xD97706), rgb(0xFFF6E5), rgb(0xDC3545),
        rgb(0xFDECEE), rgb(0xF7F8FB), rgb(0xE6EDFD),
    };
    return palette;
}

const TsPalette& TsPalette::dark()
{
    static const TsPalette palette{
        rgb(0x0E1015), rgb(0x171A21), rgb(0x1D2129), rgb(0x2A2F3A), rgb(0x232731), rgb(0xF1F3F7),
        rgb(0xA6AEBC), rgb(0x6F7788), rgb(0x5B8CFF), rgb(0x1C2842), rgb(0x9DB8FF), rgb(0xFF8A45),
        rgb(0x3A2416), rgb(0x34C66A), rgb(0x15301F), rgb(0xF5A524), rgb(0x33270F), rgb(0xFF6B77),
        rgb(0x3A1A1F), rgb(0x12151B), rgb(0x1F2A44),
    };
    return palette;
}

TsPalette TsPalette::of(const QWidget* context)
{
    TsPalette found;
    // A null context skips straight to the application's palette.
    for (const QWidget* w = context; w != nullptr; w = w->parentWidget()) {
        if (paletteOn(w, &found)) {
            return found;
        }
    }
    if (QCoreApplication::instance() != nullptr &&
        paletteOn(QCoreApplication::instance(), &found)) {
        return found;
    }
    return light();
}

void TsPalette::install(QObject* target, const TsPalette& palette)
{
    // Storing the palette in a QVariant relies on the Q_DECLARE_METATYPE in the header.
    target->setProperty(kPaletteProperty, QVariant::fromValue(palette));
}

void TsPalette::clear(QObject* target)
{
    target->setProperty(kPaletteProperty, QVariant());
}

TsPalette TsPalette::lerp(const TsPalette* other, qreal t) const
{
    if (other == nullptr) {
        return *this;
    }
    TsPalette out;
    for (auto field : fields()) {
        // Builds the result from a default palette by overwriting every one of the 21 fields.
        out.*field = lerpColor(this->*field, other->*field, t);
    }
    return out;
}

bool TsPalette::operator==(const TsPalette& other) const
{
    for (auto field : fields()) {
        // Only the ARGB values are compared, so colours that differ in colour spec but not in
        // value count as equal.
        if ((this->*field).rgba() != (other.*field).rgba()) {
            return false;
        }
    }
    return true;
}

QColor lerpColor(const QColor& a, const QColor& b, qreal t)
{
    auto mix = [t](int x, int y) {
        // t is not clamped, but each channel is clamped to 0–255. For example, mixing 0 and 255 at
        // t = 0.5 gives lround(127.5) = 128.
        return std::clamp(static_cast<int>(std::lround(x + (y - x) * t)), 0, 255);
    };
    const QRgb p = a.rgba();
    const QRgb q = b.rgba();
    return QColor(mix(qRed(p), qRed(q)), mix(qGreen(p), qGreen(q)), mix(qBlue(p), qBlue(q)),
                  mix(qAlpha(p), qAlpha(q)));
}

} // namespace tessivo
