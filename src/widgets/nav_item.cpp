/*
 * Draws a sidebar destination. SidebarRow supplies the tap, selection, expanded state and
 * background, and this class adds the icon, the label when expanded, and a tooltip that stands in
 * for the label when collapsed.
 */
#include "widgets/nav_item.h"

#include "ui/ts_type_scale.h"

#include <QPainter>

namespace tessivo {

NavItem::NavItem(const QString& label, TsIcon icon, TsIcon selectedIcon,
                 std::function<void()> onTap, QWidget* parent)
    : SidebarRow(parent), m_label(label), m_icon(icon), m_selectedIcon(selectedIcon)
{
    setOnTap(std::move(onTap));
    setAccessibleName(label);
    setAccessibleRole(QAccessible::PageTab);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Called once here so a collapsed item has its tooltip from the start, not only after the
    // first change.
    expandedChanged();
}

QSize NavItem::sizeHint() const
{
    // The width follows the expanded state, and the height is fixed at 44 by the Fixed vertical
    // policy.
    return {expanded() ? 212 : 52, 44};
}

void NavItem::expandedChanged()
{
    // The tooltip appears only while the label is not drawn.
    setToolTip(expanded() ? QString() : m_label);
}

void NavItem::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintBackground(painter);
    const TsPalette p = TsPalette::of(this);
    const QColor color = selected() ? p.brand : p.textSecondary;
    constexpr int iconSize = 22;
    if (!expanded()) {
        // Collapsed: the 22 icon is centred in both directions.
        const QRect icon((width() - iconSize) / 2, (height() - iconSize) / 2, iconSize, iconSize);
        TsIcons::paint(&painter, currentIcon(), icon, color);
        return;
    }
    const QRect icon(14, (height() - iconSize) / 2, iconSize, iconSize);
    TsIcons::paint(&painter, currentIcon(), icon, color);
    painter.setFont(tsFont(TsTextRole::labelLarge, 0, selected() ? 600 : 500));
    painter.setPen(selected() ? p.brand : p.textPrimary);
    // The icon's right edge is 35, so the text starts at 48 and ends 12 short of the right edge
    // (width 60 less than the row). Long labels are elided to fit.
    const QRect text(icon.right() + 13, 0, width() - icon.right() - 25, height());
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(m_label, Qt::ElideRight, text.width()));
}

} // namespace tessivo
