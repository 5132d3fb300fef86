/*
 * Paints a fixed-size pill: a soft tone background, an optional dot in the tone's foreground
 * colour, and the label in a semibold small font. sizeHint fits the width to the padding, dot and
 * text. setStatus asks for a new layout only when the label changes, because a tone change alters
 * colours alone. The accessible name tracks the label through both the constructor and setStatus.
 */
#include "ui/ts_status_pill.h"
#include "ui/ts_tappable.h"

#include "ui/ts_type_scale.h"

#include <QPainter>

#include <cmath>

namespace tessivo {

namespace {
constexpr qreal kPadX = 8;
constexpr qreal kPadY = 3;
constexpr qreal kDot = 6;
constexpr qreal kGap = 5;
constexpr qreal kLineHeight = 1.3;
} // namespace

TsStatusPill::TsStatusPill(const QString& label, TsTone tone, bool showDot, QWidget* parent)
    : QWidget(parent), m_label(label), m_tone(tone), m_showDot(showDot),
      m_font(tsFont(TsTextRole::labelSmall, 0, 600))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The label is the status a screen reader says; the dot only repeats it.
    tsSetAccessibleRole(this, QAccessible::StaticText);
    setAccessibleName(label);
}

void TsStatusPill::setStatus(const QString& label, TsTone tone)
{
    if (label == m_label && tone == m_tone) {
        return;
    }
    const bool resized = label != m_label;
    m_label = label;
    m_tone = tone;
    setAccessibleName(label);
    if (resized) {
        updateGeometry();
    }
    update();
}

QSize TsStatusPill::sizeHint() const
{
    const qreal text = QFontMetricsF(m_font).horizontalAdvance(m_label);
    // For example, a 30 px label with the dot gives 8 * 2 + 6 + 5 + 30 = 57 px, then rounded up.
    const qreal width = kPadX * 2 + (m_showDot ? kDot + kGap : 0) + text;
    // The height comes from the role's nominal font size times 1.3 rather than from font metrics,
    // plus 3 px above and below.
    const qreal height = kPadY * 2 + tsTextStyle(TsTextRole::labelSmall).size * kLineHeight;
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
}

void TsStatusPill::paintEvent(QPaintEvent*)
{
    const TsToneColors colors = tsToneColors(m_tone, TsPalette::of(this));
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colors.soft);
    const QRectF r = rect();
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    qreal x = kPadX;
    if (m_showDot) {
        p.setBrush(colors.foreground);
        p.drawEllipse(QRectF(x, r.center().y() - kDot / 2, kDot, kDot));
        x += kDot + kGap;
    }
    p.setFont(m_font);
    p.setPen(colors.foreground);
    const QFontMetricsF fm(m_font);
    const QString shown =
        fm.elidedText(m_label, Qt::ElideRight, static_cast<int>(r.width() - x - kPadX + 1));
    // The baseline sits so the span from ascent to descent is centred on the pill's middle.
    p.drawText(QPointF(x, r.center().y() + (fm.ascent() - fm.descent()) / 2), shown);
}

} // namespace tessivo
