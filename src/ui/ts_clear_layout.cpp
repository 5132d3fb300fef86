/*
 * Empties a layout by repeatedly taking its first item until none remain, deleting each item and
 * scheduling its widget's deletion.
 */
#include "ui/ts_clear_layout.h"

#include <QLayout>
#include <QWidget>

namespace tessivo {

void tsClearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

} // namespace tessivo
