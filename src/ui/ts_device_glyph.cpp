/*
 * Turns a device's platform and optional online state into a glyph: tsDeviceGlyphLook picks the
 * palette members, tsPlatformIcon the picture and tsDeviceGlyphName the spoken text. The widget
 * keeps the parsed platform and state, refreshes its accessible name when either changes, and
 * resolves the look against the current palette in every paint.
 */
#include "ui/ts_device_glyph.h"
#include "ui/ts_tappable.h"

#include <QPainter>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {
// Room right and below for the dot (2 beyond the edge plus its ring).
constexpr int kOverhang = 4;
} // namespace

TsDeviceGlyphLook tsDeviceGlyphLook(std::optional<bool> online)
{
    // An unknown state shares the offline fill and icon colours; only the dot, absent for unknown,
    // tells the two apart.
    const bool on = online.value_or(false);
    TsDeviceGlyphLook look{on ? &TsPalette::brandSoft : &TsPalette::tint,
                           on ? &TsPalette::brand : &TsPalette::textTertiary, std::nullopt};
    if (online.has_value()) {
        look.dot = on ? &TsPalette::online : &TsPalette::textTertiary;
    }
    return look;
}

TsIcon tsPlatformIcon(TsPlatform platform)
{
    switch (platform) {
    case TsPlatform::windows:
        return TsIcon::desktop;
    case TsPlatform::macos:
        return TsIcon::laptop;
    case TsPlatform::android:
        return TsIcon::phoneAndroid;
    case TsPlatform::ios:
        return TsIcon::phoneIphone;
    case TsPlatform::linuxOs:
        return TsIcon::computer;
    case TsPlatform::unknown:
        return TsIcon::devicesOther;
    }
    // Reached only when the enum holds a value outside the listed cases.
    return TsIcon::devicesOther;
}

QString tsDeviceGlyphName(TsPlatform platform, std::optional<bool> online)
{
    const QString family = tsPlatformName(platform);
    if (!online) {
        return family;
    }
    return family + (*online ? u" · 在线"_s : u" · 离线"_s);
}

TsDeviceGlyph::TsDeviceGlyph(const QString& platform, std::optional<bool> online, int size,
                             QWidget* parent)
    : QWidget(parent), m_platform(tsPlatformOf(platform)), m_online(online), m_size(size)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // Fixed at the square plus kOverhang, so a 44 glyph is 48 by 48.
    setFixedSize(sizeHint());
    tsSetAccessibleRole(this, QAccessible::Graphic);
    setAccessibleName(tsDeviceGlyphName(m_platform, m_online));
}

void TsDeviceGlyph::setDevice(const QString& platform, std::optional<bool> online)
{
    const TsPlatform next = tsPlatformOf(platform);
    // Compares the parsed platform, so a different string that parses to the same platform causes
    // no update or repaint.
    if (next != m_platform || online != m_online) {
        m_platform = next;
        m_online = online;
        setAccessibleName(tsDeviceGlyphName(m_platform, m_online));
        update();
    }
}

QRect TsDeviceGlyph::squareRect() const
{
    return QRect(0, 0, m_size, m_size);
}

QSize TsDeviceGlyph::sizeHint() const
{
    return QSize(m_size + kOverhang, m_size + kOverhang);
}

void TsDeviceGlyph::paintEvent(QPaintEvent*)
{
    const TsPalette palette = TsPalette::of(this);
    const TsDeviceGlyphLook look = tsDeviceGlyphLook(m_online);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(palette.*look.fill);
    const QRectF square(0, 0, m_size, m_size);
    p.drawRoundedRect(square, m_size * 0.28, m_size * 0.28);
    // For size 44 the icon is lround(22.88) = 23 and the offset is (44 - 23) / 2 = 10.
    const int icon = static_cast<int>(std::lround(m_size * 0.52));
    const int offset = (m_size - icon) / 2;
    TsIcons::paint(&p, tsPlatformIcon(m_platform), QRect(offset, offset, icon, icon),
                   palette.*look.icon);
    if (look.dot) {
        // The dot ends 2 past the square's corner, and a ring 2 wider in the card colour is
        // painted first to part it from the square. For size 44: d = 9.68, the dot runs from 36.32
        // to 46 and the ring to 48, exactly the overhang.
        const qreal d = m_size * 0.22;
        const QRectF dot(m_size + 2 - d, m_size + 2 - d, d, d);
        p.setBrush(palette.card);
        p.drawEllipse(dot.adjusted(-2, -2, 2, 2));
        p.setBrush(palette.**look.dot);
        p.drawEllipse(dot);
    }
}

} // namespace tessivo
