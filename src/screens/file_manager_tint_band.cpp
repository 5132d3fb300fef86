/*
 * Paints a band in the palette's tint with an optional one-pixel bottom divider, and builds the
 * flat icon tool buttons of the file manager's bars. On those buttons the tooltip also serves as
 * the accessible name.
 */
#include "screens/file_manager_tint_band.h"

#include "ui/ts_palette.h"

#include <QPainter>
#include <QToolButton>

namespace tessivo {

FileManagerTintBand::FileManagerTintBand(QWidget* parent, bool bottomLine)
    : QWidget(parent), m_bottomLine(bottomLine)
{
}

void FileManagerTintBand::paintEvent(QPaintEvent*)
{
    const TsPalette p = TsPalette::of(this);
    QPainter painter(this);
    painter.fillRect(rect(), p.tint);
    if (m_bottomLine) {
        // The line takes the band's last pixel row, inside its own height.
        painter.fillRect(QRect(0, height() - 1, width(), 1), p.divider);
    }
}

QToolButton* fileManagerBarIcon(TsIcon icon, const QString& tip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setIcon(TsIcons::icon(icon, &TsPalette::textPrimary));
    button->setIconSize(QSize(22, 22));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    return button;
}

} // namespace tessivo
