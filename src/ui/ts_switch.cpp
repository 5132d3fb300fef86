/*
 * Animated on/off switch in which a QVariantAnimation carries the thumb from 0 (off) to 1 (on).
 * The toggled handler retargets the animation and the paint event reads it. The widget is fixed at
 * its 52x32 size hint and installs the factory that exposes it as a check box.
 */
#include "ui/ts_switch.h"

#include "ui/ts_palette.h"
#include "ui/ts_tappable.h"

#include <QPainter>
#include <QVariantAnimation>

namespace tessivo {

TsSwitch::TsSwitch(bool checked, QWidget* parent)
    : QAbstractButton(parent), m_position(new QVariantAnimation(this))
{
    tsInstallAccessibleFactory();
    setCheckable(true);
    setChecked(checked);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_Hover);
    m_position->setDuration(150);
    m_position->setStartValue(checked ? 1.0 : 0.0);
    m_position->setEndValue(checked ? 1.0 : 0.0);
    connect(m_position, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        m_position->stop();
        // Starting from the current value makes a toggle during the animation reverse from where
        // the thumb is, without a jump.
        m_position->setStartValue(m_position->currentValue());
        m_position->setEndValue(on ? 1.0 : 0.0);
        if (isVisible()) {
            m_position->start();
        } else {
            // A hidden switch goes straight to its end value, so it does not animate when first
            // shown.
            m_position->setCurrentTime(m_position->duration());
            update();
        }
    });
}

void TsSwitch::paintEvent(QPaintEvent*)
{
    const TsPalette p = TsPalette::of(this);
    const bool on = isChecked();
    // While idle, the position comes from the checked state rather than the animation.
    const qreal t = m_position->state() == QAbstractAnimation::Running
                        ? m_position->currentValue().toReal()
                        : (on ? 1.0 : 0.0);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        painter.setOpacity(0.45);
    }
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(QPen(on ? p.brand : p.border, 2));
    painter.setBrush(on ? p.brand : p.divider);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // The thumb grows from 16 to 24 as it travels from left to right.
    const qreal d = 16 + 8 * t;
    // The centre moves from 16 pixels inside the left end to 16 inside the right: in the 50-wide
    // track, from x=17 to x=35.
    const qreal cx = track.left() + 16 + (track.width() - 32) * t;
    painter.setPen(Qt::NoPen);
    painter.setBrush(on ? QColor(Qt::white) : p.textTertiary);
    painter.drawEllipse(QPointF(cx, track.center().y()), d / 2, d / 2);
}

} // namespace tessivo
