/*
 * Draws one sidebar device row: a status dot and the name, elided to fit. It keeps its own copy of
 * the device and leaves tap handling, selection and the background to SidebarRow.
 */
#include "widgets/device_item.h"

#include "ui/ts_type_scale.h"

#include <QPainter>

namespace tessivo {

DeviceItem::DeviceItem(const SidebarDevice& device, std::function<void()> onTap, QWidget* parent)
    : SidebarRow(parent), m_device(device)
{
    setOnTap(std::move(onTap));
    setAccessibleName(device.name);
    setAccessibleRole(QAccessible::ListItem);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// A fixed 36 px height; the width stretches through the Expanding policy.
QSize DeviceItem::sizeHint() const
{
    return {212, 36};
}

QColor DeviceItem::dotColor() const
{
    const TsPalette p = TsPalette::of(this);
    return m_device.online ? p.online : p.textTertiary;
}

QColor DeviceItem::nameColor() const
{
    const TsPalette p = TsPalette::of(this);
    // Selection takes precedence: a selected row uses the brand colour whether or not the device
    // is online.
    if (selected())
        return p.brand;
    return m_device.online ? p.textPrimary : p.textSecondary;
}

void DeviceItem::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintBackground(painter);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(dotColor());
    // The 8 px dot is centred vertically at x 20. The name starts at x 40 with a width of width −
    // 52, leaving 12 px on the right.
    painter.drawEllipse(QRectF(20, height() / 2.0 - 4, 8, 8));
    // The name is outside text: drawn as is, never read as markup.
    painter.setFont(tsFont(TsTextRole::bodyMedium, 0, selected() ? 600 : 400));
    painter.setPen(nameColor());
    const QRect text(40, 0, width() - 52, height());
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(m_device.name, Qt::ElideRight, text.width()));
}

} // namespace tessivo
