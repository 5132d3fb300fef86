/*
 * Paints a filled circle with a centred icon, resolving both colours from the current palette at
 * each paint so they follow the theme.
 */
#include "ui/ts_icon_disc.h"

#include <QPainter>

namespace tessivo {

TsIconDisc::TsIconDisc(TsIcon icon, int diameter, int iconSize, const TsColorRef& fill,
                       const TsColorRef& iconColor, QWidget* parent)
    : QWidget(parent), m_icon(icon), m_iconSize(iconSize), m_fill(fill), m_iconColor(iconColor)
{
    setFixedSize(diameter, diameter);
}

void TsIconDisc::paintEvent(QPaintEvent*)
{
    const TsPalette p = TsPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_fill.resolve(p));
    painter.drawEllipse(rect());
    // An icon larger than the disc gets a negative inset and is clipped at the widget's edges.
    const int inset = (width() - m_iconSize) / 2;
    TsIcons::paint(&painter, m_icon, QRect(inset, inset, m_iconSize, m_iconSize),
                   m_iconColor.resolve(p));
}

} // namespace tessivo
