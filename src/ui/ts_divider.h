#pragma once

#include <QWidget>

namespace tessivo {

/// A 1-pixel line in the divider colour, optionally indented from the left.
class TsDivider : public QWidget {
    Q_OBJECT
public:
    explicit TsDivider(int indent = 0, Qt::Orientation orientation = Qt::Horizontal,
                       QWidget* parent = nullptr);

    int indent() const { return m_indent; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_indent;
    Qt::Orientation m_orientation;
};

} // namespace tessivo
