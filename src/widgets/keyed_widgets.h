#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QMargins>

#include <functional>
#include <memory>

class QBoxLayout;
class QLayout;

namespace tessivo {

/// The widgets of one stretch of a layout, one per key. A sync keeps the
/// widget of every key that stays and updates it, makes widgets only for new
/// keys, deletes those of vanished keys and moves the kept ones into the new
/// order, so focus, a press, an open menu or a selection inside a kept item
/// survives. A key given twice gets "#2", "#3"… after its later copies,
/// skipping any such name that is a real key of the same list.
class KeyedWidgets {
public:
    /// One item of a mixed list (a banner, a card, a header): how to make it
    /// and, when it is kept, how to bring it up to date (nothing: it stays).
    struct Item {
        QString key;
        std::function<QWidget*()> make;
        std::function<void(QWidget*)> update = {};
    };

    using Place = std::function<void(QWidget* widget, int index)>;

    /// Items fill `layout` from index `offset` on; the items before stay put.
    explicit KeyedWidgets(QBoxLayout* layout, int offset = 0);
    /// Items of a layout that `place` positions (a grid); `place` is called
    /// for every item on each sync and must add a new widget to `layout`.
    KeyedWidgets(QLayout* layout, Place place);
    KeyedWidgets(const KeyedWidgets&) = delete;
    KeyedWidgets& operator=(const KeyedWidgets&) = delete;
    ~KeyedWidgets();

    /// Brings the items to `items`: `make(item)` returns a new widget,
    /// `update(widget, item)` brings a kept one up to date.
    template <class W, class Item, class KeyOf, class Make, class Update>
    void sync(const QList<Item>& items, KeyOf keyOf, Make make, Update update)
    {
        QStringList keys;
        keys.reserve(items.size());
        for (const Item& item : items) {
            keys << keyOf(item);
        }
        syncKeys(
            keys, [&](int i) -> QWidget* { return make(items[i]); },
            [&](QWidget* widget, int i) { update(static_cast<W*>(widget), items[i]); });
    }

    void sync(const QList<Item>& items);

    /// The widget of `key` (after de-duplication), or nullptr.
    QWidget* widget(const QString& key) const;
    template <class W>
    W* find(const QString& key) const
    {
        return static_cast<W*>(widget(key));
    }
    /// The keys in their current order.
    const QStringList& keys() const noexcept { return m_keys; }
    int size() const noexcept { return int(m_keys.size()); }
    /// Removes every item.
    void clear();

    /// A widget holding a column whose items `items` now owns (a list of
    /// cards, a page body).
    static QWidget* column(const QString& objectName, QMargins margins, int spacing,
                           std::unique_ptr<KeyedWidgets>& items);

private:
    void syncKeys(QStringList keys, const std::function<QWidget*(int)>& make,
                  const std::function<void(QWidget*, int)>& update);
    void placeInBox(QWidget* widget, int index);
    static void discard(QWidget* widget);

    QLayout* m_layout;
    QBoxLayout* m_box = nullptr;
    int m_offset = 0;
    Place m_place;
    QStringList m_keys;
    QHash<QString, QPointer<QWidget>> m_widgets;
};

/// Enables or disables `control`. Qt hands the focus of a control it
/// disables to the next one in the chain (and a scroll area follows it
/// away); the focus goes to `keeper`, the item around it, instead.
void setEnabledKeepingFocus(QWidget* control, bool enabled, QWidget* keeper);

} // namespace tessivo
