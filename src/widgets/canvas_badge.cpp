/*
 * Draws a small dark rounded badge with text and an optional indicator over the remote picture.
 * setContent stores what to show, resizes the badge to sizeHint and starts or stops the spinner
 * timer, which advances m_phase while a progress ring is visible. paintEvent keeps the drawn badge
 * in an image keyed by indicator, text, phase, size and device pixel ratio. It redraws through
 * drawLook only when one of these changes.
 */
#include "widgets/canvas_badge.h"
#include "ui/ts_tappable.h"

#include "ui/ts_icons.h"
#include "ui/ts_palette.h"
#include "ui/ts_type_scale.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>

namespace tessivo {

namespace {
constexpr int paddingX = 10;
constexpr int paddingY = 6;
constexpr int indicatorSize = 14;
constexpr int gap = 6;
constexpr qreal textPx = 12;

QFont badgeFont()
{
    return tsFontPx(textPx, 500);
}
} // namespace

CanvasBadge::CanvasBadge(QWidget* parent) : QWidget(parent), m_spin(new QTimer(this))
{
    // Mouse events pass through to whatever lies below the badge.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    tsSetAccessibleRole(this, QAccessible::StaticText);
    m_spin->setInterval(33);
    connect(m_spin, &QTimer::timeout, this, [this] {
        // At 12° every 33 ms, the ring turns once every 30 ticks: 30 × 12° = 360°, about 990 ms.
        m_phase = (m_phase + 12) % 360;
        update();
    });
}

void CanvasBadge::setContent(Indicator indicator, const QString& text)
{
    // Unchanged content returns early, so repeated calls do no resizing or repainting.
    if (indicator == m_indicator && text == m_text) {
        return;
    }
    m_indicator = indicator;
    m_text = text;
    setAccessibleName(text);
    resize(sizeHint());
    syncSpinner();
    update();
}

QSize CanvasBadge::sizeHint() const
{
    const QFontMetricsF metrics(badgeFont());
    qreal width = 2 * paddingX + metrics.horizontalAdvance(m_text);
    if (m_indicator != Indicator::none) {
        // The gap is added only when text follows the indicator. An indicator with text adds 14 +
        // 6 = 20 px, and without text it adds 14 px.
        width += indicatorSize + (m_text.isEmpty() ? 0 : gap);
    }
    // The height fits the taller of the text line and the 14 px indicator, plus 6 px above and
    // below.
    const qreal height = 2 * paddingY + std::max<qreal>(metrics.height(), indicatorSize);
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

void CanvasBadge::showEvent(QShowEvent*)
{
    syncSpinner();
}

void CanvasBadge::hideEvent(QHideEvent*)
{
    m_spin->stop();
}

void CanvasBadge::syncSpinner()
{
    // The timer runs only while the badge is visible and shows a ring.
    if (m_indicator == Indicator::progressRing && isVisible()) {
        m_spin->start();
    } else {
        m_spin->stop();
    }
}

void CanvasBadge::paintEvent(QPaintEvent*)
{
    // Drawn once per look and then copied: the badge lies over the remote
    // picture, so every new frame repaints it.
    const qreal ratio = devicePixelRatioF();
    const Look look{m_indicator, m_text, m_phase, size(), ratio};
    if (m_drawn.isNull() || !(m_drawnLook == look)) {
        // The image is made at the physical pixel size, so a 100×26 badge at ratio 2 becomes a
        // 200×52 image.
        m_drawn = QImage((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        m_drawn.setDevicePixelRatio(ratio);
        m_drawn.fill(Qt::transparent);
        QPainter painter(&m_drawn);
        drawLook(painter);
        m_drawnLook = look;
    }
    QPainter(this).drawImage(QPointF(0, 0), m_drawn);
}

void CanvasBadge::drawLook(QPainter& painter) const
{
    // Always uses the dark palette, because the badge is drawn on its own translucent black fill.
    const TsPalette& palette = TsPalette::dark();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(shape, QColor(0, 0, 0, 150));

    qreal x = paddingX;
    const QRectF indicator(x, (height() - indicatorSize) / 2.0, indicatorSize, indicatorSize);
    if (m_indicator == Indicator::progressRing) {
        painter.setPen(QPen(palette.warning, 2, Qt::SolidLine, Qt::RoundCap));
        // Qt arc angles are in sixteenths of a degree. The 270° arc's start moves clockwise as
        // m_phase grows.
        painter.drawArc(indicator.adjusted(1, 1, -1, -1), -m_phase * 16, 270 * 16);
    } else if (m_indicator == Indicator::linkBroken) {
        TsIcons::paint(&painter, TsIcon::wifiOff, indicator.toRect(), palette.danger);
    }
    if (m_indicator != Indicator::none) {
        x += indicatorSize + gap;
    }
    painter.setFont(badgeFont());
    painter.setPen(Qt::white);
    // The text starts after the indicator and gap when there is one, otherwise at the left
    // padding.
    painter.drawText(QRectF(x, 0, width() - x - paddingX + 1, height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_text);
}

} // namespace tessivo
