/*
 * Paints a solid circle filling the widget. Its colour reference is resolved against the widget's
 * palette at each paint, so the dot follows the palette on its next repaint. setColor only swaps
 * the reference and asks for a repaint.
 */
#include "ui/ts_status_dot.h"
#include "ui/ts_tappable.h"

#include <QPainter>

namespace tessivo {

TsStatusDot::TsStatusDot(const TsColorRef& color, int size, QWidget* parent)
    : QWidget(parent), m_color(color), m_size(size)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
    // Its owner names what the colour means (online, current).
    tsSetAccessibleRole(this, QAccessible::Graphic);
}

void TsStatusDot::setColor(const TsColorRef& color)
{
    m_color = color;
    update();
}

void TsStatusDot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(currentColor());
    p.drawEllipse(QRectF(0, 0, m_size, m_size));
}

} // namespace tessivo
