#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

class QTimer;

namespace tessivo {

struct TsPalette;

struct TsRingColors {
    QColor arc;
    QColor track;
};
/// Brand on a divider track; white on a faint white track when the ring sits
/// on a brand-filled button, where brand would vanish.
TsRingColors tsProgressRingColors(const QWidget* host, const TsPalette& palette);

/// A circular progress indicator in brand on a divider track; spins while no
/// value is given.
class TsProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit TsProgressRing(int size = 36, qreal stroke = 4, QWidget* parent = nullptr);

    /// A fraction 0…1, or none to spin.
    void setValue(std::optional<qreal> value);
    std::optional<qreal> value() const { return m_value; }
    qreal stroke() const { return m_stroke; }
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_size;
    qreal m_stroke;
    std::optional<qreal> m_value;
    QTimer* m_timer;
    int m_phase = 0;
};

} // namespace tessivo
