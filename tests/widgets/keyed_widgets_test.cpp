// The keyed item list under the pages: which widgets a sync keeps, makes,
// deletes and moves, and that a kept item keeps its focus through a move.
#include "widgets/keyed_widgets.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

struct Item {
    QString key;
    QString text;
};

class KeyedWidgetsTest : public ::testing::Test {
protected:
    KeyedWidgetsTest()
    {
        // Slot 0 of the column holds a header that KeyedWidgets must leave in place; shown() reads
        // only from slot 1 on.
        column = new QVBoxLayout(&window);
        column->addWidget(new QLineEdit(u"header"_s));
        items = std::make_unique<KeyedWidgets>(column, 1);
    }
    void sync(const QList<Item>& list)
    {
        // sync takes each item's key, a maker for keys without a widget and an updater for kept
        // widgets. The made and updated counters record the calls to the maker and the updater.
        items->sync<QLineEdit>(
            list, [](const Item& i) { return i.key; },
            [this](const Item& i) -> QWidget* {
                ++made;
                return new QLineEdit(i.text);
            },
            [this](QLineEdit* edit, const Item& i) {
                ++updated;
                // The text is set only when it differs, which keeps the cursor and selection of a
                // kept edit. The selectedText check below relies on this.
                if (edit->text() != i.text) {
                    edit->setText(i.text);
                }
            });
        // Widgets of dropped keys are gone once the deferred deletions are sent here, so the tests
        // see their QPointers as null at once.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QStringList shown() const
    {
        QStringList texts;
        for (int i = 1; i < column->count(); ++i) {
            texts << static_cast<QLineEdit*>(column->itemAt(i)->widget())->text();
        }
        return texts;
    }

    QWidget window;
    QVBoxLayout* column;
    std::unique_ptr<KeyedWidgets> items;
    int made = 0;
    int updated = 0;
};

TEST_F(KeyedWidgetsTest, KeepsUpdatesMovesMakesAndDeletesByKey)
{
    window.show();
    sync({{u"a"_s, u"A"_s}, {u"b"_s, u"B"_s}, {u"c"_s, u"C"_s}});
    EXPECT_EQ(made, 3);
    // A QPointer turns null when its widget is deleted, which is how the test tells which widgets
    // survived.
    QPointer<QWidget> a = items->widget(u"a"_s);
    QPointer<QWidget> b = items->widget(u"b"_s);
    QPointer<QWidget> c = items->widget(u"c"_s);
    QApplication::setActiveWindow(&window);
    a->setFocus();
    static_cast<QLineEdit*>(a.data())->setSelection(0, 1);

    // Trace: c and a are kept and updated (updated reaches 2), d is the one new widget (made
    // reaches 4), and b is dropped and deleted. The order becomes c, d, a.
    sync({{u"c"_s, u"C"_s}, {u"d"_s, u"D"_s}, {u"a"_s, u"A"_s}});
    EXPECT_EQ(shown(), (QStringList{u"C"_s, u"D"_s, u"A"_s}));
    EXPECT_EQ(made, 4) << "only the new key made a widget";
    EXPECT_EQ(updated, 2);
    EXPECT_EQ(items->widget(u"a"_s), a.data());
    EXPECT_EQ(items->widget(u"c"_s), c.data());
    EXPECT_TRUE(b.isNull()) << "a vanished key's widget is deleted";
    EXPECT_TRUE(a->hasFocus()) << "a moved item keeps its focus";
    EXPECT_EQ(static_cast<QLineEdit*>(a.data())->selectedText(), u"A"_s);
    EXPECT_EQ(items->keys(), (QStringList{u"c"_s, u"d"_s, u"a"_s}));
    // Siblings are found in the order shown.
    QStringList children;
    // The widgets are reordered as children of the window too, not only in the layout, so the
    // header comes first and then the items in shown order.
    for (QLineEdit* edit : window.findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly)) {
        children << edit->text();
    }
    EXPECT_EQ(children, (QStringList{u"header"_s, u"C"_s, u"D"_s, u"A"_s}));

    // A repeated key is told apart by its place among its copies.
    sync({{u"a"_s, u"A"_s}, {u"a"_s, u"A2"_s}});
    EXPECT_EQ(shown(), (QStringList{u"A"_s, u"A2"_s}));
    EXPECT_EQ(items->widget(u"a"_s), a.data());
    EXPECT_EQ(items->keys(), (QStringList{u"a"_s, u"a#2"_s}));

    items->clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_TRUE(a.isNull());
}

TEST_F(KeyedWidgetsTest, RepeatedKeysNeverTakeARealKeysWidget)
{
    window.show();
    // "k" twice beside a real "k#2": three items, three widgets.
    const QList<Item> list{{u"k"_s, u"A"_s}, {u"k"_s, u"B"_s}, {u"k#2"_s, u"C"_s}};
    sync(list);
    ASSERT_EQ(shown(), (QStringList{u"A"_s, u"B"_s, u"C"_s}));
    QList<QPointer<QWidget>> first;
    for (const QString& key : items->keys()) {
        first << items->widget(key);
    }
    EXPECT_EQ(QSet<QString>(items->keys().cbegin(), items->keys().cend()).size(), 3);
    EXPECT_EQ(static_cast<QLineEdit*>(items->widget(u"k#2"_s))->text(), u"C"_s)
        << "the real key keeps its own name";

    // The same list again reuses every widget in place, so made stays 3 and each key maps to its
    // first widget.
    sync(list);
    EXPECT_EQ(made, 3) << "a second sync of the same list makes nothing";
    EXPECT_EQ(shown(), (QStringList{u"A"_s, u"B"_s, u"C"_s}));
    for (int i = 0; i < first.size(); ++i) {
        EXPECT_EQ(items->widget(items->keys().at(i)), first.at(i).data()) << i;
    }

    // An empty list removes every widget from the layout and deletes all of them.
    sync({});
    EXPECT_TRUE(shown().isEmpty()) << "nothing stays in the layout";
    for (const QPointer<QWidget>& w : first) {
        EXPECT_TRUE(w.isNull());
    }
}

} // namespace
} // namespace tessivo::test
