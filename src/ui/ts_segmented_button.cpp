#include "ui/ts_segmented_button.h"

#include "ui/ts_palette.h"
#include "ui/ts_type_scale.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tessivo {

TsSegmentedButton::TsSegmentedButton(const QStringList& segments, int current, QWidget* parent)
    : QWidget(parent), m_segments(segments),
      m_current(std::clamp<int>(current, 0, std::max<int>(0, segments.size() - 1)))
{
    setFont(tsFont(TsTextRole::labelMedium));
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TsSegmentedButton::setCurrentIndex(int index)
{
    if (index < 0 || index >= m_segments.size() || index == m_current) {
        return;
    }
    m_current = index;
    update();
    Q_EMIT currentIndexChanged(index);
}

QSize TsSegmentedButton::sizeHint() const
{
    const QFontMetricsF fm(font());
    qreal widest = 0;
    for (const QString& s : m_segments) {
        widest = std::max(widest, fm.horizontalAdvance(s));
    }
    return QSize(static_cast<int>(std::ceil(widest + 32)) * std::max<int>(1, m_segments.size()),
                 40);
}

QRectF TsSegmentedButton::segmentRect(int index) const
{
    const qreal w = qreal(width()) / std::max<qsizetype>(1, m_segments.size());
    return QRectF(index * w, 0, w, height());
}

int TsSegmentedButton::segmentAt(const QPoint& point) const
{
    for (int i = 0; i < m_segments.size(); ++i) {
        if (segmentRect(i).contains(point)) {
            return i;
        }
    }
    return -1;
}

void TsSegmentedButton::paintEvent(QPaintEvent*)
{
    const TsPalette p = TsPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        painter.setOpacity(0.45);
    }
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = outline.height() / 2;
    QPainterPath shape;
    shape.addRoundedRect(outline, radius, radius);
    painter.fillPath(shape, p.tint);
    painter.save();
    painter.setClipPath(shape);
    painter.fillRect(segmentRect(m_current), p.card);
    painter.restore();
    painter.setPen(QPen(p.border, 1));
    for (int i = 1; i < m_segments.size(); ++i) {
        const qreal x = std::round(segmentRect(i).left()) + 0.5;
        painter.drawLine(QPointF(x, outline.top()), QPointF(x, outline.bottom()));
    }
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
    painter.setFont(font());
    for (int i = 0; i < m_segments.size(); ++i) {
        painter.setPen(i == m_current ? p.textPrimary : p.textSecondary);
        const QRectF r = segmentRect(i);
        painter.drawText(r, Qt::AlignCenter,
                         QFontMetrics(font()).elidedText(m_segments.at(i), Qt::ElideRight,
                                                         static_cast<int>(r.width() - 16)));
    }
}

void TsSegmentedButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        setCurrentIndex(segmentAt(event->position().toPoint()));
    }
}

void TsSegmentedButton::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Left) {
        setCurrentIndex(m_current - 1);
    } else if (event->key() == Qt::Key_Right) {
        setCurrentIndex(m_current + 1);
    } else {
        QWidget::keyPressEvent(event);
    }
}

} // namespace tessivo
