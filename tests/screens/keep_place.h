// Probes for the tests that a page keeps what the person is doing while its
// holders notify: the same widget objects, the scroll position, focus.
#pragma once

#include <QApplication>
#include <QHash>
#include <QMenu>
#include <QPushButton>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <functional>

#include <gtest/gtest.h>

namespace tessivo::test {

/// A row of change of the tables: what the holders do, and the names of
/// the items it takes away (or renames).
struct PlaceChange {
    const char* name;
    std::function<void()> apply;
    QStringList gone = {};
};

/// Opens the menu of `more` and returns the check that it is still open
/// (which then closes it).
inline std::function<void()> openMenuOf(QPushButton* more)
{
    QTest::mouseClick(more, Qt::LeftButton);
    QPointer<QMenu> menu = more->findChild<QMenu*>();
    EXPECT_TRUE(menu && menu->isVisible());
    return [menu] {
        ASSERT_TRUE(menu);
        EXPECT_TRUE(menu->isVisible());
        menu->close();
    };
}

/// The visible widgets named `objectName` under `root`, by accessible name.
inline QHash<QString, QPointer<QWidget>> itemsByName(QWidget* root, const QString& objectName)
{
    QHash<QString, QPointer<QWidget>> items;
    for (QWidget* w : root->findChildren<QWidget*>(objectName)) {
        if (w->isVisible()) {
            items.insert(w->accessibleName(), w);
        }
    }
    return items;
}

/// Every item of `before` but `gone` is still shown as the same object.
inline void expectSameItems(const QHash<QString, QPointer<QWidget>>& before,
                            const QHash<QString, QPointer<QWidget>>& after,
                            const QStringList& gone = {})
{
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (gone.contains(it.key())) {
            EXPECT_FALSE(after.contains(it.key())) << it.key().toStdString();
            continue;
        }
        EXPECT_TRUE(it.value()) << it.key().toStdString() << " was deleted";
        EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString() << " was replaced";
    }
}

/// Scrolls `area` half way down and returns the position.
inline int scrollHalfWay(QScrollArea* area)
{
    QScrollBar* bar = area->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0) << "nothing to scroll";
    bar->setValue(bar->maximum() / 2);
    return bar->value();
}

/// Scrolls `area` half way down; returns the check that it stayed there.
inline std::function<void()> keepsScrollHalfWay(QScrollArea* area)
{
    const int at = scrollHalfWay(area);
    return [area, at] { EXPECT_EQ(area->verticalScrollBar()->value(), at); };
}

/// Focuses `control`; returns the check that it kept the focus.
inline std::function<void()> keepsFocus(QWidget* control)
{
    control->setFocus(Qt::TabFocusReason);
    return [control] { EXPECT_EQ(QApplication::focusWidget(), control); };
}

/// Makes `window` the active one, so focus is real focus.
inline void activate(QWidget* window)
{
    window->activateWindow();
    QApplication::setActiveWindow(window);
}

} // namespace tessivo::test
