#pragma once

#include "ui/ts_card.h"

#include <QList>

namespace tessivo {

/// Rows in one card (radius 12, no padding), divided by lines that start
/// under the rows' text (indent 56), not under their badges.
class TsGroup : public TsCard {
    Q_OBJECT
public:
    static constexpr int dividerIndent = 56;

    explicit TsGroup(const QList<QWidget*>& rows, QWidget* parent = nullptr);

    QList<QWidget*> rows() const { return m_rows; }

private:
    QList<QWidget*> m_rows;
};

} // namespace tessivo
