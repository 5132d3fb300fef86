/*
 * Paints one icon filling a fixed square in a colour resolved from the palette at each paint, and
 * presents itself to screen readers as a graphic.
 */
#include "ui/ts_icon_view.h"
#include "ui/ts_tappable.h"

#include <QPainter>

namespace tessivo {

TsIconView::TsIconView(TsIcon icon, int size, const TsColorRef& color, QWidget* parent)
    : QWidget(parent), m_icon(icon), m_size(size), m_color(color)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
    tsSetAccessibleRole(this, QAccessible::Graphic);
}

void TsIconView::setIcon(TsIcon icon)
{
    // Both setters repaint without checking for a change.
    m_icon = icon;
    update();
}

void TsIconView::setColor(const TsColorRef& color)
{
    m_color = color;
    update();
}

void TsIconView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    TsIcons::paint(&p, m_icon, QRect(0, 0, m_size, m_size), currentColor());
}

} // namespace tessivo
