#pragma once

#include <QStringList>
#include <QWidget>

namespace tessivo {

/// A row of joined segments of which exactly one is selected.
class TsSegmentedButton : public QWidget {
    Q_OBJECT
public:
    explicit TsSegmentedButton(const QStringList& segments, int current = 0,
                               QWidget* parent = nullptr);

    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);
    QStringList segments() const { return m_segments; }
    /// The segment under a point, or -1.
    int segmentAt(const QPoint& point) const;
    /// Where a segment lies, in this widget's coordinates.
    QRect segmentGeometry(int index) const { return segmentRect(index).toAlignedRect(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void currentIndexChanged(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QRectF segmentRect(int index) const;

    QStringList m_segments;
    int m_current;
};

} // namespace tessivo
