#pragma once

// What the real app's window shows, told apart by the two palettes'
// backgrounds on a grid of points over a grabbed screen.
#include "media/grabbed_image.h"
#include "ui/ts_palette.h"

#include <QColor>
#include <QRgb>

#include <cstdlib>
#include <ostream>

namespace tessivo::test {

inline bool nearColor(QRgb pixel, const QColor& color)
{
    return std::abs(qRed(pixel) - color.red()) <= 12 && std::abs(qGreen(pixel) - color.green()) <= 12 &&
           std::abs(qBlue(pixel) - color.blue()) <= 12;
}

/// Of a grid over the screen: how many points are not the black root, and
/// how many show each palette's background.
struct ScreenLook {
    int drawn = 0;
    int light = 0;
    int dark = 0;

    /// A page of that palette fills much of the window; text or an icon
    /// of the other shows at a few points only.
    bool mostlyLight() const { return drawn > 0 && light > drawn / 4 && dark < 20; }
    bool mostlyDark() const { return drawn > 0 && dark > drawn / 4 && light < 20; }
};

inline void PrintTo(const ScreenLook& look, std::ostream* out)
{
    *out << "{drawn " << look.drawn << ", light " << look.light << ", dark " << look.dark << "}";
}

inline ScreenLook lookAt(const GrabbedImage& image)
{
    const TsPalette light = TsPalette::light();
    const TsPalette dark = TsPalette::dark();
    ScreenLook look;
    for (int y = 4; y < image.height; y += 16) {
        const auto* row = reinterpret_cast<const QRgb*>(image.bits + qsizetype(y) * image.stride);
        for (int x = 4; x < image.width; x += 16) {
            const QRgb pixel = row[x];
            look.drawn += (pixel & 0xffffff) != 0 ? 1 : 0;
            look.light += nearColor(pixel, light.background) || nearColor(pixel, light.sidebar) ? 1 : 0;
            look.dark += nearColor(pixel, dark.background) || nearColor(pixel, dark.sidebar) ? 1 : 0;
        }
    }
    return look;
}

} // namespace tessivo::test
