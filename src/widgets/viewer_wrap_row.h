#pragma once

#include <QList>
#include <QWidget>

namespace tessivo {

/// Children at their size hints, left to right, wrapping onto a new line
/// when the row is full. Hidden children take no place; a child whose size
/// hint changes or that is shown or hidden moves the others on the next turn.
class WrapRow : public QWidget {
    Q_OBJECT
public:
    WrapRow(QMargins margins, int gap, QWidget* parent = nullptr);

    void add(QWidget* child);
    QList<QWidget*> items() const { return m_items; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int place(int width, bool apply) const;

    QMargins m_margins;
    int m_gap;
    QList<QWidget*> m_items;
};

} // namespace tessivo
