#include "widgets/keyed_widgets.h"

#include <QBoxLayout>
#include <QSet>

using namespace Qt::StringLiterals;

namespace tessivo {

KeyedWidgets::KeyedWidgets(QBoxLayout* layout, int offset)
    : m_layout(layout), m_box(layout), m_offset(offset)
{
}

KeyedWidgets::KeyedWidgets(QLayout* layout, Place place) : m_layout(layout), m_place(std::move(place))
{
}

KeyedWidgets::~KeyedWidgets() = default;

QWidget* KeyedWidgets::widget(const QString& key) const
{
    return m_widgets.value(key).data();
}

void KeyedWidgets::sync(const QList<Item>& items)
{
    sync<QWidget>(
        items, [](const Item& item) { return item.key; },
        [](const Item& item) { return item.make(); },
        [](QWidget* widget, const Item& item) {
            if (item.update) {
                item.update(widget);
            }
        });
}

QWidget* KeyedWidgets::column(const QString& objectName, QMargins margins, int spacing,
                              std::unique_ptr<KeyedWidgets>& items)
{
    auto* widget = new QWidget;
    widget->setObjectName(objectName);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    items = std::make_unique<KeyedWidgets>(layout);
    return widget;
}

void KeyedWidgets::clear()
{
    syncKeys({}, {}, {});
}

void KeyedWidgets::syncKeys(QStringList keys, const std::function<QWidget*(int)>& make,
                            const std::function<void(QWidget*, int)>& update)
{
    // A later copy of a key takes the first free "#n": a real key "k#2" in
    // the same list is not free, so two items never share one widget.
    QSet<QString> taken(keys.cbegin(), keys.cend());
    QSet<QString> given;
    QHash<QString, int> copies;
    for (QString& key : keys) {
        if (!given.contains(key)) {
            given.insert(key);
            continue;
        }
        int& n = copies[key];
        n = std::max(n, 1);
        QString unique;
        do {
            unique = key + u'#' + QString::number(++n);
        } while (taken.contains(unique) || given.contains(unique));
        given.insert(unique);
        key = unique;
    }
    QHash<QString, QPointer<QWidget>> old = std::exchange(m_widgets, {});
    QList<QWidget*> ordered;
    QList<QWidget*> made;
    ordered.reserve(keys.size());
    for (int i = 0; i < keys.size(); ++i) {
        QPointer<QWidget> kept = old.take(keys[i]);
        QWidget* widget = kept.data();
        if (widget != nullptr) {
            if (update) {
                update(widget, i);
            }
        } else {
            widget = make(i);
            made << widget;
        }
        m_widgets.insert(keys[i], widget);
        ordered << widget;
    }
    for (const QPointer<QWidget>& gone : std::as_const(old)) {
        if (gone) {
            m_layout->removeWidget(gone);
            discard(gone);
        }
    }
    for (int i = 0; i < ordered.size(); ++i) {
        if (m_box != nullptr) {
            placeInBox(ordered[i], i);
        } else {
            m_place(ordered[i], i);
        }
    }
    // Shown now, not from the loop's next turn as a layout would: whoever
    // notified may look at (or click) the new item right away.
    for (QWidget* widget : std::as_const(made)) {
        const bool keptHidden =
            widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide);
        if (!keptHidden && widget->parentWidget() != nullptr &&
            widget->parentWidget()->isVisible()) {
            widget->show();
        }
    }
    // Siblings stack (and are found by findChildren) in the order shown.
    if (keys != m_keys) {
        for (QWidget* widget : std::as_const(ordered)) {
            widget->raise();
        }
    }
    m_keys = std::move(keys);
}

void KeyedWidgets::placeInBox(QWidget* widget, int index)
{
    const int at = m_offset + index;
    if (m_box->indexOf(widget) == at) {
        return;
    }
    // Taken out and put back, never hidden or re-parented: its focus stays.
    m_box->removeWidget(widget);
    m_box->insertWidget(at, widget);
}

void KeyedWidgets::discard(QWidget* widget)
{
    // One of its controls may be running the handler that led to this sync.
    widget->hide();
    widget->deleteLater();
}

void setEnabledKeepingFocus(QWidget* control, bool enabled, QWidget* keeper)
{
    if (!enabled && control->hasFocus() && keeper != nullptr &&
        keeper->focusPolicy() != Qt::NoFocus) {
        keeper->setFocus(Qt::OtherFocusReason);
    }
    control->setEnabled(enabled);
}

} // namespace tessivo
