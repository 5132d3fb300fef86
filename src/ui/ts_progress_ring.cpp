/*
 * Draws a ring indicator: a full-circle track, plus an arc. The arc either shows a fixed fraction
 * clockwise from the top or, with no value, is a 100-degree arc that a 16 ms timer steps round.
 * setValue, showEvent and hideEvent together keep that timer running only while the ring is
 * visible and has no value. Colours are picked at each paint from the parent widget, so a ring
 * sitting directly on a filled or raised button turns white.
 */
#include "ui/ts_progress_ring.h"
#include "ui/ts_tappable.h"

#include "ui/ts_palette.h"
#include "ui/ts_style.h"

#include <QAbstractButton>
#include <QPainter>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tessivo {

TsRingColors tsProgressRingColors(const QWidget* host, const TsPalette& palette)
{
    // Only a button parent counts. Its kind is read from the style's kind mark, and an unmarked
    // button reads as outlined, so it gets brand colours.
    const bool onBrand = qobject_cast<const QAbstractButton*>(host) != nullptr &&
                         (TsStyle::buttonKind(host) == TsButtonKind::filled ||
                          TsStyle::buttonKind(host) == TsButtonKind::raised);
    if (onBrand) {
        return {QColor(Qt::white), QColor(255, 255, 255, 70)};
    }
    return {palette.brand, palette.divider};
}

TsProgressRing::TsProgressRing(int size, qreal stroke, QWidget* parent)
    : QWidget(parent), m_size(size), m_stroke(stroke), m_timer(new QTimer(this))
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
    // Owners may say what is loading; the value is read through the role.
    tsSetAccessibleRole(this, QAccessible::ProgressBar);
    setAccessibleName(u"加载中"_s);
    m_timer->setInterval(16);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // The phase runs 0 to 89. At 4 degrees a step the arc makes one full turn every 90 ticks,
        // about 1.44 s at 16 ms.
        m_phase = (m_phase + 1) % 90;
        update();
    });
}

void TsProgressRing::setValue(std::optional<qreal> value)
{
    m_value = value;
    if (value) {
        m_timer->stop();
    } else if (isVisible()) {
        m_timer->start();
    }
    update();
}

void TsProgressRing::showEvent(QShowEvent*)
{
    if (!m_value) {
        m_timer->start();
    }
}

void TsProgressRing::hideEvent(QHideEvent*)
{
    m_timer->stop();
}

void TsProgressRing::paintEvent(QPaintEvent*)
{
    const TsPalette p = TsPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half the pen width plus one pixel keeps the stroke inside the widget; for example, stroke 4
    // on a 36 px ring gives a 30 px circle.
    const qreal inset = m_stroke / 2 + 1;
    const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    const TsRingColors colors = tsProgressRingColors(parentWidget(), p);
    painter.setPen(QPen(colors.track, m_stroke, Qt::SolidLine, Qt::RoundCap));
    painter.drawEllipse(r);
    painter.setPen(QPen(colors.arc, m_stroke, Qt::SolidLine, Qt::RoundCap));
    if (m_value) {
        // Qt angles are in sixteenths of a degree and negative spans run clockwise, so a value of
        // 0.25 gives -1440, a quarter turn from twelve o'clock; values outside 0 to 1 are clamped
        // first.
        const int span = static_cast<int>(-360 * 16 * std::clamp(*m_value, 0.0, 1.0));
        painter.drawArc(r, 90 * 16, span);
    } else {
        painter.drawArc(r, (90 - m_phase * 4) * 16, -100 * 16);
    }
}

} // namespace tessivo
