#pragma once

// Finding the device connection dialog and its buttons as a user sees them.
#include "widgets/device_connection_dialog.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tessivo::test {

/// The shown device connection dialog, or nullptr.
inline DeviceConnectionDialog* shownDeviceDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<DeviceConnectionDialog*>(w); d && d->isVisible()) {
            return d;
        }
    }
    return nullptr;
}

/// Waits until the dialog shows its form.
inline DeviceConnectionDialog* deviceDialogForm()
{
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return shownDeviceDialog() && !shownDeviceDialog()->busy(); }, 5000));
    return shownDeviceDialog();
}

/// The visible button with this text.
inline QPushButton* visibleButton(QWidget* root, const QString& text)
{
    for (QPushButton* b : root->findChildren<QPushButton*>()) {
        if (b->text() == text && b->isVisible()) {
            return b;
        }
    }
    return nullptr;
}

} // namespace tessivo::test
