/*
 * A tone badge stacked above a label in a padded column, tappable through TsTappable. The button
 * is enabled only when it is given a tap action. Its look, meaning badge opacity and label colour,
 * is recomputed at construction and on every change of the enabled state.
 */
#include "ui/ts_action_button.h"

#include "ui/ts_icon_badge.h"
#include "ui/ts_label.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace tessivo {

TsActionButtonLook tsActionButtonLook(bool enabled)
{
    // The label colour is a member pointer, so it resolves against whatever palette the label
    // reads at paint time.
    return enabled ? TsActionButtonLook{1.0, &TsPalette::textPrimary}
                   : TsActionButtonLook{0.45, &TsPalette::textTertiary};
}

TsActionButton::TsActionButton(TsIcon icon, const QString& label, std::function<void()> onTap,
                               TsTone tone, QWidget* parent)
    : TsTappable(parent), m_badge(new TsIconBadge(icon, tone, 44, this)),
      m_label(new TsLabel(label, TsTextRole::labelMedium, this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 10, 4, 10);
    column->setSpacing(0);
    column->addWidget(m_badge, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    m_label->setFontOverride(0, 500);
    m_label->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_label);
    // This is read before the move, because onTap is empty once moved into setOnTap.
    const bool enabled = static_cast<bool>(onTap);
    setOnTap(std::move(onTap));
    // No action means disabled: dimmed, and deaf to clicks and keys.
    setEnabled(enabled);
    applyLook();
}

void TsActionButton::applyLook()
{
    // Both are required: an enabled button with no action still draws dimmed.
    const TsActionButtonLook look = tsActionButtonLook(isEnabled() && hasTap());
    m_badge->setOpacity(look.badgeOpacity);
    m_label->setColor(look.label);
}

void TsActionButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange) {
        applyLook();
    }
    TsTappable::changeEvent(event);
}

void TsActionButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 12, 12);
    // With a translucent background, only the tap ink is drawn, clipped to a 12-pixel rounded
    // shape.
    paintInk(p, shape, TsPalette::of(this).textPrimary);
}

} // namespace tessivo
