#pragma once

#include "ui/ts_color_ref.h"
#include "ui/ts_tappable.h"

#include <QMargins>

#include <optional>

namespace tessivo {

/// A bordered, rounded surface holding one view. Pages use radius 16 for
/// stand-alone cards and 12 for groups.
class TsCard : public TsTappable {
    Q_OBJECT
public:
    explicit TsCard(QWidget* child, QMargins padding = QMargins(16, 16, 16, 16),
                    std::function<void()> onTap = {}, std::optional<TsColorRef> color = {},
                    qreal radius = 16, QWidget* parent = nullptr);

    QWidget* child() const { return m_child; }
    qreal radius() const { return m_radius; }
    QColor currentColor() const;
    /// The card's outline in the coordinates of `descendant` (for ripples of
    /// rows that must stay inside the rounded corners); empty without a card.
    static QPainterPath shapeFor(const QWidget* descendant);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_child;
    std::optional<TsColorRef> m_color;
    qreal m_radius;
};

} // namespace tessivo
