/*
 * A rounded surface holding one optional child inside padding. It paints a fill, the tap ink and a
 * 1-pixel border. The fill is an optional colour reference or the palette's card colour, resolved
 * on each paint so a theme change shows at once. shapeFor lets a descendant row clip its ripple to
 * the nearest enclosing card's outline.
 */
#include "ui/ts_card.h"

#include <QPainter>
#include <QVBoxLayout>

namespace tessivo {

TsCard::TsCard(QWidget* child, QMargins padding, std::function<void()> onTap,
               std::optional<TsColorRef> color, qreal radius, QWidget* parent)
    : TsTappable(parent), m_child(child), m_color(std::move(color)), m_radius(radius)
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding);
    layout->setSpacing(0);
    if (child != nullptr) {
        layout->addWidget(child);
    }
    setOnTap(std::move(onTap));
}

QColor TsCard::currentColor() const
{
    const TsPalette palette = TsPalette::of(this);
    // Resolving per call means palette changes need no stored colour.
    return m_color ? m_color->resolve(palette) : palette.card;
}

QPainterPath TsCard::shapeFor(const QWidget* descendant)
{
    for (const QWidget* w = descendant; w != nullptr; w = w->parentWidget()) {
        // The nearest card wins, and the descendant itself counts when it is a card.
        if (const auto* card = qobject_cast<const TsCard*>(w)) {
            QPainterPath path;
            // Example: a card at (10,20) and a descendant at (30,50) in the window give an offset
            // of (-20,-30).
            const QPoint offset = card->mapTo(descendant->window(), QPoint(0, 0)) -
                                  descendant->mapTo(descendant->window(), QPoint(0, 0));
            path.addRoundedRect(QRectF(card->rect()).translated(offset), card->m_radius,
                                card->m_radius);
            return path;
        }
    }
    return {};
}

void TsCard::paintEvent(QPaintEvent*)
{
    const TsPalette palette = TsPalette::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    p.fillPath(shape, currentColor());
    paintInk(p, shape, palette.textPrimary);
    p.setPen(QPen(palette.border, 1));
    p.setBrush(Qt::NoBrush);
    // The half-pixel inset puts the 1-pixel line on pixel centres; shrinking the radius by the
    // same amount keeps the corners concentric with the fill.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius - 0.5,
                      m_radius - 0.5);
}

} // namespace tessivo
