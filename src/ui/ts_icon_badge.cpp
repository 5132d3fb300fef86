/*
 * Paints a tone-coloured rounded square with a centred icon. The static paint does all the drawing
 * so that rows can reuse it, and the widget only supplies its size, icon, tone, palette and
 * opacity.
 */
#include "ui/ts_icon_badge.h"

#include <QPainter>

#include <cmath>

namespace tessivo {

TsIconBadge::TsIconBadge(TsIcon icon, TsTone tone, int size, QWidget* parent)
    : QWidget(parent), m_icon(icon), m_tone(tone), m_size(size)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
}

void TsIconBadge::setOpacity(qreal opacity)
{
    // Repaints even when the value is unchanged, unlike setIcon.
    m_opacity = opacity;
    update();
}

void TsIconBadge::setIcon(TsIcon icon, TsTone tone)
{
    if (icon != m_icon || tone != m_tone) {
        m_icon = icon;
        m_tone = tone;
        update();
    }
}

void TsIconBadge::paint(QPainter& painter, const QRectF& rect, TsIcon icon, TsTone tone,
                        const TsPalette& palette, qreal opacity)
{
    const TsToneColors colors = tsToneColors(tone, palette);
    const qreal size = std::min(rect.width(), rect.height());
    painter.save();
    // Multiplies with the painter's existing opacity; save and restore keep this and the other
    // settings from reaching the caller.
    painter.setOpacity(painter.opacity() * opacity);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.soft);
    painter.drawRoundedRect(rect, size * 0.28, size * 0.28);
    // The icon is 56% of the shorter side, rounded and centred on the rect: for 36, 20.16 rounds
    // to 20 and sits 8 in from the top-left.
    const int iconSize = static_cast<int>(std::lround(size * 0.56));
    const QRect iconRect(static_cast<int>(std::lround(rect.center().x() - iconSize / 2.0)),
                         static_cast<int>(std::lround(rect.center().y() - iconSize / 2.0)),
                         iconSize, iconSize);
    TsIcons::paint(&painter, icon, iconRect, colors.foreground);
    painter.restore();
}

void TsIconBadge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, QRectF(0, 0, m_size, m_size), m_icon, m_tone, TsPalette::of(this), m_opacity);
}

} // namespace tessivo
