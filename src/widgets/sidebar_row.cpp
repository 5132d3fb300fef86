/*
 * Gives sidebar rows a selection highlight that fades between 0 and 1 over highlightDuration, and
 * an expanded flag that subclasses follow through expandedChanged. paintBackground draws the
 * highlight and the ink under the subclass's content.
 */
#include "widgets/sidebar_row.h"

#include "ui/ts_palette.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace tessivo {

SidebarRow::SidebarRow(QWidget* parent) : TsTappable(parent), m_highlight(new QVariantAnimation(this))
{
    m_highlight->setDuration(static_cast<int>(highlightDuration.count()));
    m_highlight->setStartValue(0.0);
    m_highlight->setEndValue(0.0);
    connect(m_highlight, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

qreal SidebarRow::highlight() const
{
    // While a fade runs, the animation's value is the painted level. Otherwise the level is the
    // steady value for m_selected.
    if (m_highlight->state() == QAbstractAnimation::Running)
        return m_highlight->currentValue().toReal();
    return m_selected ? 1.0 : 0.0;
}

void SidebarRow::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    // This is read before m_selected changes, so a reversal in mid-fade starts from the level on
    // screen, for example 0.4, and not from 1.
    const qreal from = highlight();
    m_selected = selected;
    setAccessibleSelected(selected);
    m_highlight->stop();
    // A hidden row jumps straight to its new state.
    if (isVisible()) {
        m_highlight->setStartValue(from);
        m_highlight->setEndValue(selected ? 1.0 : 0.0);
        m_highlight->start();
    }
    update();
}

void SidebarRow::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    expandedChanged();
    updateGeometry();
    update();
}

void SidebarRow::paintBackground(QPainter& painter) const
{
    const TsPalette p = TsPalette::of(this);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    const qreal t = highlight();
    if (t > 0) {
        QColor fill = p.navHighlight;
        // The colour's alpha is scaled by t: an alpha of 0.2 at t 0.5 paints at 0.1.
        fill.setAlphaF(static_cast<float>(fill.alphaF() * t));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(shape, fill);
    }
    paintInk(painter, shape, p.textPrimary);
}

} // namespace tessivo
