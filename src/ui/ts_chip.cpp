/*
 * A checkable, pill-shaped button with a label and an optional leading icon. Its width follows the
 * measured label. Painting draws the border, a fill chosen by the checked state, a wash on hover
 * or press, and then the icon and text in a colour that also follows the checked state. When
 * disabled, everything is drawn at 45% opacity.
 */
#include "ui/ts_chip.h"

#include "ui/ts_palette.h"
#include "ui/ts_type_scale.h"

#include <QPainter>

#include <cmath>

namespace tessivo {

namespace {
// Chip padding 6 plus the label's own 8 on each side.
constexpr int kPad = 14;
constexpr int kIcon = 16;
constexpr int kHeight = 32;
} // namespace

TsChip::TsChip(const QString& label, std::optional<TsIcon> icon, bool selected, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon)
{
    setText(label);
    setCheckable(true);
    setChecked(selected);
    setFont(tsFont(TsTextRole::labelMedium));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize TsChip::sizeHint() const
{
    const qreal label = QFontMetricsF(font()).horizontalAdvance(text());
    const int icon = m_icon ? kIcon + 6 : 0;
    // Example: a 40.3-pixel label with an icon gives 41 + 28 + 22 = 91 by 32.
    return QSize(static_cast<int>(std::ceil(label)) + 2 * kPad + icon, kHeight);
}

void TsChip::paintEvent(QPaintEvent*)
{
    const TsPalette p = TsPalette::of(this);
    const bool on = isChecked();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        // The opacity applies to every later draw, including the icon and text.
        painter.setOpacity(0.45);
    }
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(p.border, 1));
    painter.setBrush(on ? p.brandSoft : p.card);
    // A corner radius of half the height makes both ends fully round.
    painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    if (underMouse() || isDown()) {
        QColor wash = p.textPrimary;
        // A press washes at 10% and a hover at 5%; a press while hovered uses the press value.
        wash.setAlphaF(isDown() ? 0.10f : 0.05f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(wash);
        painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
    const QColor fg = on ? p.brandStrong : p.textSecondary;
    int x = kPad;
    if (m_icon) {
        TsIcons::paint(&painter, *m_icon, QRect(x, (height() - kIcon) / 2, kIcon, kIcon), fg);
        // The 6-pixel gap matches the one sizeHint adds for the icon.
        x += kIcon + 6;
    }
    painter.setPen(fg);
    painter.setFont(font());
    // The text box ends 12 pixels from the right edge, which is 2 pixels more than the padding
    // sizeHint reserves.
    painter.drawText(QRect(x, 0, width() - x - kPad + 2, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace tessivo
