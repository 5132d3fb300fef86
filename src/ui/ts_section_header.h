#pragma once

#include "ui/ts_icons.h"

#include <QMargins>
#include <QWidget>

class QAbstractButton;

namespace tessivo {

class TsLabel;

/// A caption above a group of rows, with an optional text button at its end.
class TsSectionHeader : public QWidget {
    Q_OBJECT
public:
    explicit TsSectionHeader(const QString& title, QAbstractButton* action = nullptr,
                             QMargins padding = QMargins(4, 0, 4, 10), QWidget* parent = nullptr);

    /// A heading led by a small icon in the caption's colour.
    TsSectionHeader(TsIcon icon, const QString& title, QWidget* parent = nullptr);
    TsLabel* caption() const { return m_caption; }

private:
    TsLabel* m_caption;
};

} // namespace tessivo
