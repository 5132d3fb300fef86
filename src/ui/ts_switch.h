#pragma once

#include <QAbstractButton>

class QVariantAnimation;

namespace tessivo {

/// An on/off switch: white thumb on a brand track when on, a tertiary thumb
/// on a divider track when off.
class TsSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit TsSwitch(bool checked = false, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {52, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    QVariantAnimation* m_position;
};

} // namespace tessivo
