/*
 * Provides the accessibility tree for FileListView: a list interface whose children are row items,
 * each with at most one upload or download button child. installFileListAccessibleFactory
 * registers a factory that creates the list interface for a FileListView. Row and button
 * interfaces are registered under Qt ids on first request and cached: the list keys row ids by
 * entry name, and each row holds its button's id. Rows and buttons look up their row index by name
 * on each call, so rects, texts and states come from the live model and view, and an entry that
 * left the listing reads as invalid.
 */
#include "screens/file_list_accessible.h"

#include "screens/file_list_model.h"
#include "screens/file_list_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QWindow>

namespace tessivo {

namespace {

/// Rows and buttons follow their entry by name, so an interface a tool
/// holds stays on its entry while rows come and go above it.
class FileEntryAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // m_view is a QPointer, so once the view is destroyed the lookups below yield -1, empty rects
    // or null.
    FileEntryAccessible(FileListView* view, QString name) : m_view(view), m_name(std::move(name)) {}

    // Not backed by a QObject; Qt reaches these interfaces only through the ids they are
    // registered under.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override
    {
        return m_view ? m_view->window()->windowHandle() : nullptr;
    }
    // Texts come from the model and cannot be set through this interface.
    void setText(QAccessible::Text, const QString&) override {}
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

protected:
    // Looked up by name on each call, so the index is current even after rows are inserted or
    // removed above.
    int row() const { return m_view ? m_view->listModel().rowOf(m_name) : -1; }
    FileRowLayout layout() const
    {
        const int r = row();
        // A row that left the listing gives an empty layout, which makes the button rects empty
        // and the button invalid.
        return r < 0 ? FileRowLayout{} : m_view->rowLayout(r);
    }
    QRect onScreen(const QRect& local) const
    {
        // An empty rect means the part is absent or the row is gone, and is reported as an empty
        // QRect rather than a point at the viewport's corner.
        if (!m_view || local.isEmpty()) {
            return {};
        }
        return QRect(m_view->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::State placeState(const QRect& local) const
    {
        QAccessible::State s;
        // An empty or scrolled-out rect fails the intersect test, so the part is reported
        // invisible and offscreen, as is everything while the view is hidden.
        if (!m_view || !m_view->isVisible() || !m_view->viewport()->rect().intersects(local)) {
            s.invisible = true;
            s.offscreen = true;
        }
        return s;
    }

    QPointer<FileListView> m_view;
    QString m_name;
};

/// The upload or download button of one row.
class FileRowButtonAccessible final : public FileEntryAccessible {
public:
    FileRowButtonAccessible(FileListView* view, QString name, FileRowPart part)
        : FileEntryAccessible(view, std::move(name)), m_part(part)
    {
    }

    bool isValid() const override { return !partRect().isEmpty(); }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? fileRowPartText(m_part) : QString();
    }
    QRect rect() const override { return onScreen(partRect()); }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override
    {
        QAccessible::State s = placeState(partRect());
        // Set alongside the place state so a vanished button reads as unusable as well as unseen.
        s.disabled = !isValid();
        return s;
    }

    QStringList actionNames() const override
    {
        return isValid() ? QStringList{pressAction()} : QStringList();
    }
    void doAction(const QString& action) override
    {
        if (action == pressAction() && isValid()) {
            // Goes through the view as a click on that part would, so the browser's tap handling
            // applies.
            m_view->activate(row(), m_part);
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QRect partRect() const
    {
        const FileRowLayout l = layout();
        return m_part == FileRowPart::upload ? l.upload : l.download;
    }

    FileRowPart m_part;
};

/// One row of a listing: a list item holding its action button.
class FileRowAccessible final : public FileEntryAccessible {
public:
    FileRowAccessible(FileListView* view, QString name) : FileEntryAccessible(view, std::move(name))
    {
    }
    // This row owns its button's id, so deleting the row also removes its child interface.
    ~FileRowAccessible() override
    {
        if (m_button) {
            QAccessible::deleteAccessibleInterface(m_button);
        }
    }

    bool isValid() const override { return row() >= 0; }
    QAccessibleInterface* parent() const override
    {
        return m_view ? QAccessible::queryAccessibleInterface(m_view.data()) : nullptr;
    }
    // One child only while the row's layout gives the button a non-empty rect.
    int childCount() const override { return button().isEmpty() ? 0 : 1; }
    QAccessibleInterface* child(int index) const override
    {
        if (index != 0 || button().isEmpty()) {
            return nullptr;
        }
        // Created on first request and reused; its part is chosen from offersUpload at that moment
        // and then kept.
        if (!m_button) {
            m_button = QAccessible::registerAccessibleInterface(
                new FileRowButtonAccessible(m_view, m_name, buttonPart()));
        }
        return QAccessible::accessibleInterface(m_button);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Only the cached button matches, so before child(0) has run nothing has index 0.
        return m_button && child == QAccessible::accessibleInterface(m_button) ? 0 : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // May create and register the button interface as a side effect.
        QAccessibleInterface* button = child(0);
        return button && button->rect().contains(x, y) ? button : nullptr;
    }
    QString text(QAccessible::Text t) const override
    {
        const int r = row();
        if (r < 0) {
            return {};
        }
        const QModelIndex index = m_view->listModel().index(r);
        switch (t) {
        case QAccessible::Name:
            // Name and description come from the model's accessible roles, not from the entry name
            // this interface follows.
            return index.data(Qt::AccessibleTextRole).toString();
        case QAccessible::Description:
            return index.data(Qt::AccessibleDescriptionRole).toString();
        default:
            return {};
        }
    }
    QRect rect() const override { return onScreen(rowRect()); }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State s = placeState(rowRect());
        const int r = row();
        if (r < 0) {
            s.disabled = true;
            return s;
        }
        const FileListModel& model = m_view->listModel();
        s.focusable = true;
        s.focused = m_view->hasFocus() && m_view->currentIndex().row() == r;
        // Checkable and checked appear only in selection mode, the same condition under which the
        // toggle action is offered.
        if (model.selectionMode()) {
            s.checkable = true;
            s.checked = model.isSelected(r);
        }
        return s;
    }

    QStringList actionNames() const override
    {
        if (!isValid()) {
            return {};
        }
        QStringList names{pressAction()};
        if (m_view->listModel().selectionMode()) {
            names << toggleAction();
        }
        return names;
    }
    void doAction(const QString& action) override
    {
        if (!isValid()) {
            return;
        }
        if (action == pressAction()) {
            m_view->activate(row(), FileRowPart::body);
        } else if (action == toggleAction() && m_view->listModel().selectionMode()) {
            m_view->activate(row(), FileRowPart::check);
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QRect rowRect() const
    {
        const int r = row();
        // visualRect is in viewport coordinates, which onScreen maps to global ones.
        return r < 0 ? QRect() : m_view->visualRect(m_view->listModel().index(r));
    }
    FileRowPart buttonPart() const
    {
        return m_view && m_view->offersUpload() ? FileRowPart::upload : FileRowPart::download;
    }
    QRect button() const
    {
        const FileRowLayout l = layout();
        return buttonPart() == FileRowPart::upload ? l.upload : l.download;
    }

    // Zero means no button interface is registered yet; mutable because the const child()
    // registers it lazily.
    mutable QAccessible::Id m_button = 0;
};

QAccessibleInterface* FileRowButtonAccessible::parent() const
{
    if (!m_view) {
        return nullptr;
    }
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(m_view.data());
    const int r = row();
    // Reaches the row through the list's child(), which returns the cached row interface for this
    // name; when the row is gone, the list itself is the parent.
    return list && r >= 0 ? list->child(r) : list;
}

/// The listing: its rows are its children, in row order.
class FileListAccessible final : public QAccessibleWidget {
public:
    explicit FileListAccessible(FileListView* view) : QAccessibleWidget(view, QAccessible::List) {}
    // The row ids this list registered are deleted together with it.
    ~FileListAccessible() override { forgetRows(); }

    // Read from the model on each call; no count is cached.
    int childCount() const override { return view()->listModel().rowCount(); }
    QAccessibleInterface* child(int index) const override
    {
        const FileListModel& model = view()->listModel();
        if (index < 0 || index >= model.rowCount()) {
            return nullptr;
        }
        // Another folder: the rows of the last one are gone.
        if (model.folder() != m_folder) {
            forgetRows();
            m_folder = model.folder();
        }
        const QString& name = model.entryAt(index).name;
        // operator[] inserts a zero id for a new name, which is filled next; equal names within
        // one folder share one row interface.
        QAccessible::Id& id = m_rows[name];
        if (!id) {
            id = QAccessible::registerAccessibleInterface(new FileRowAccessible(view(), name));
        }
        return QAccessible::accessibleInterface(id);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Matches the child's Name text against the names rows were registered under, then checks
        // the id leads to that same interface before giving its current row.
        const QString name = child ? child->text(QAccessible::Name) : QString();
        const auto found = m_rows.constFind(name);
        if (found == m_rows.constEnd() || QAccessible::accessibleInterface(*found) != child) {
            return -1;
        }
        return view()->listModel().rowOf(name);
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // Qt passes screen coordinates; they are mapped into the viewport before the hit test.
        const QModelIndex index = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? child(index.row()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        const QModelIndex current = view()->currentIndex();
        // Reports a focused row only while the view itself has focus.
        return view()->hasFocus() && current.isValid() ? child(current.row()) : nullptr;
    }

private:
    // widget() is the FileListView given to the constructor, so the static cast holds.
    FileListView* view() const { return static_cast<FileListView*>(widget()); }
    void forgetRows() const
    {
        // Deleting a row id also destroys that row interface, whose destructor deletes its button
        // id.
        for (const QAccessible::Id id : std::as_const(m_rows)) {
            QAccessible::deleteAccessibleInterface(id);
        }
        m_rows.clear();
    }

    mutable QString m_folder;
    mutable QHash<QString, QAccessible::Id> m_rows;
};

QAccessibleInterface* fileListAccessibleFor(const QString&, QObject* object)
{
    // Returns null for any other object, so Qt falls back to other factories or its default
    // interfaces.
    auto* view = qobject_cast<FileListView*>(object);
    return view ? new FileListAccessible(view) : nullptr;
}

} // namespace

void installFileListAccessibleFactory()
{
    // The function-local static runs installFactory only on the first call; later calls do
    // nothing, so the factory is never installed twice.
    static const bool installed = (QAccessible::installFactory(fileListAccessibleFor), true);
    Q_UNUSED(installed);
}

} // namespace tessivo
