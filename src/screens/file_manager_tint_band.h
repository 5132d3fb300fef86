#pragma once

#include "ui/ts_icons.h"

#include <QWidget>

class QToolButton;

namespace tessivo {

/// A band in the surface-container colour (the palette's tint), with an
/// optional divider line along its bottom.
class FileManagerTintBand : public QWidget {
    Q_OBJECT
public:
    explicit FileManagerTintBand(QWidget* parent, bool bottomLine = false);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_bottomLine;
};

/// A flat icon button of the file manager's bars, its tooltip its name.
QToolButton* fileManagerBarIcon(TsIcon icon, const QString& tip, QWidget* parent);

} // namespace tessivo
