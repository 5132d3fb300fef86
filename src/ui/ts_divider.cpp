/*
 * Draws a one-pixel line widget that stretches along its orientation and is painted in the
 * palette's divider colour, starting m_indent pixels from the left or top.
 */
#include "ui/ts_divider.h"

#include "ui/ts_palette.h"

#include <QPainter>

namespace tessivo {

TsDivider::TsDivider(int indent, Qt::Orientation orientation, QWidget* parent)
    : QWidget(parent), m_indent(indent), m_orientation(orientation)
{
    setAttribute(Qt::WA_TranslucentBackground);
    if (orientation == Qt::Horizontal) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
}

void TsDivider::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QColor color = TsPalette::of(this).divider;
    if (m_orientation == Qt::Horizontal) {
        // With an indent of at least the width, the rectangle has no width and nothing is drawn.
        p.fillRect(QRect(m_indent, 0, width() - m_indent, 1), color);
    } else {
        p.fillRect(QRect(0, m_indent, 1, height() - m_indent), color);
    }
}

} // namespace tessivo
