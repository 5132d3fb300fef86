/*
 * Lays children out in lines at their size hints without a QLayout. place walks the visible
 * children once and starts a new line when the next child would cross the right margin. It either
 * only measures the height, or also sets each child's geometry. Resizes and layout requests
 * re-place the children, and heightForWidth gives the parent the matching height.
 */
#include "widgets/viewer_wrap_row.h"

#include <QEvent>

#include <algorithm>

namespace tessivo {

WrapRow::WrapRow(QMargins margins, int gap, QWidget* parent)
    : QWidget(parent), m_margins(margins), m_gap(gap)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrapRow::add(QWidget* child)
{
    child->setParent(this);
    m_items << child;
    child->show();
    updateGeometry();
}

QSize WrapRow::sizeHint() const
{
    int width = m_margins.left() + m_margins.right();
    for (QWidget* item : m_items) {
        if (item->isHidden()) {
            continue;
        }
        width += item->sizeHint().width() + m_gap;
    }
    return {width, heightForWidth(width)};
}

QSize WrapRow::minimumSizeHint() const
{
    int widest = 0;
    for (QWidget* item : m_items) {
        if (item->isHidden()) {
            continue;
        }
        widest = std::max(widest, item->sizeHint().width());
    }
    return {widest + m_margins.left() + m_margins.right(), 0};
}

bool WrapRow::event(QEvent* event)
{
    // With no layout here, a child that changes its size hint or is shown or
    // hidden posts this request to us.
    if (event->type() == QEvent::LayoutRequest) {
        place(width(), true);
        updateGeometry();
    }
    return QWidget::event(event);
}

void WrapRow::resizeEvent(QResizeEvent*)
{
    place(width(), true);
}

int WrapRow::place(int width, bool apply) const
{
    const int left = m_margins.left();
    int x = left;
    int y = m_margins.top();
    int rowHeight = 0;
    for (QWidget* item : m_items) {
        if (item->isHidden()) {
            continue;
        }
        const QSize size = item->sizeHint().expandedTo(item->minimumSize());
        // A child starts a new line only when it is not first on its line, so a child wider than
        // the row stays where it is. For example, with width 200, margins of 16 and gap 8, 80-wide
        // children go at 16 and 104, and the third wraps because 192 + 80 > 184.
        if (x > left && x + size.width() > width - m_margins.right()) {
            x = left;
            y += rowHeight + m_gap;
            rowHeight = 0;
        }
        if (apply) {
            item->setGeometry(QRect(QPoint(x, y), size));
        }
        x += size.width() + m_gap;
        rowHeight = std::max(rowHeight, size.height());
    }
    return y + rowHeight + m_margins.bottom();
}

} // namespace tessivo
