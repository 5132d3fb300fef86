#pragma once

#include "ui/ts_card.h"

#include <QList>
#include <QRect>

class QVBoxLayout;

namespace tessivo {

/// Rows in one card (radius 12, no padding), divided by lines that start
/// under the rows' text (indent 56), not under their badges. The lines are
/// drawn between the rows shown at paint time, so rows inserted, removed,
/// moved or hidden later (through `rowLayout()`) keep them right.
class TsGroup : public TsCard {
    Q_OBJECT
public:
    static constexpr int dividerIndent = 56;

    explicit TsGroup(const QList<QWidget*>& rows, QWidget* parent = nullptr);

    /// The rows in their order, hidden ones included.
    QList<QWidget*> rows() const;
    /// The column of rows and nothing else: a row's index is its place.
    QVBoxLayout* rowLayout() const { return m_rows; }
    void insertRow(int index, QWidget* row);
    /// The dividers as they are drawn, in the coordinates of the rows' parent.
    QList<QRect> dividerLines() const;

private:
    QVBoxLayout* m_rows;
};

} // namespace tessivo
