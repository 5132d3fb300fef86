/*
 * Mirrors a holder's folder listing and selection as a list model keyed by entry name, and
 * announces only the smallest change. sync chooses between a full reset, a row diff through
 * diffRows, or nothing. The row diff does removals, a reorder of kept rows, insertions, then
 * dataChanged for altered entries. After that, sync emits dataChanged for rows whose check state
 * flips. The name-to-row hash is built lazily and dropped on reset. setData only emits
 * toggleRequested, and the holder's next sync brings the new selection.
 */
#include "screens/file_list_model.h"

#include "screens/file_manager_rules.h"

#include <algorithm>

namespace tessivo {

namespace {

// True only when both lists share one buffer or are both empty. Equal entries in separate buffers
// count as different, which costs at most a diff that finds nothing.
bool sameListData(const QList<FileEntry>& a, const QList<FileEntry>& b)
{
    return a.size() == b.size() && (a.isEmpty() || a.constData() == b.constData());
}

// A repeated name keeps its last row, so the hash ends up smaller than the list; diffRows checks
// that gap.
QHash<QString, int> indexByName(const QList<FileEntry>& entries)
{
    QHash<QString, int> rows;
    rows.reserve(entries.size());
    for (int i = 0; i < entries.size(); ++i) {
        rows.insert(entries.at(i).name, i);
    }
    return rows;
}

} // namespace

FileListModel::FileListModel(QObject* parent) : QAbstractListModel(parent) {}

FileListModel::Change FileListModel::sync(const QString& folder, const QList<FileEntry>& entries,
                                          const QStringList& selected, bool selectionMode)
{
    Change change = Change::none;
    // If the folder changes but the same non-empty data arrives, nothing resets and m_folder keeps
    // the old name. So the new folder's first listing still takes this branch and resets.
    if (!m_synced || folder != m_folder) {
        // A folder whose listing has not come yet keeps showing the old rows.
        if (!m_synced || !sameListData(entries, m_entries) || entries.isEmpty()) {
            // The selection is stored before the reset, so views reading check states after the
            // reset already see it.
            m_selectionMode = selectionMode;
            m_selectedList = selected;
            m_selected = QSet<QString>(selected.begin(), selected.end());
            reset(folder, entries);
            return Change::reset;
        }
    } else if (!sameListData(entries, m_entries)) {
        // diffRows fails only on repeated names, and before it has touched any row.
        if (!diffRows(entries)) {
            m_selectionMode = selectionMode;
            m_selectedList = selected;
            m_selected = QSet<QString>(selected.begin(), selected.end());
            reset(folder, entries);
            return Change::reset;
        }
        change = Change::rows;
    }
    // A mode switch adds or removes every row's check box, so all rows are announced.
    if (selectionMode != m_selectionMode) {
        m_selectionMode = selectionMode;
        if (!m_entries.isEmpty()) {
            Q_EMIT dataChanged(index(0), index(static_cast<int>(m_entries.size()) - 1),
                               {SelectionModeRole, Qt::CheckStateRole});
        }
    }
    syncSelection(selected);
    return change;
}

void FileListModel::reset(const QString& folder, const QList<FileEntry>& entries)
{
    beginResetModel();
    m_synced = true;
    m_folder = folder;
    m_entries = entries;
    m_rowOf.clear();
    m_rowsIndexed = false;
    endResetModel();
}

// Walks the old rows to the new ones in three phases, each announced as it happens. Example: old
// [a,b,c,d], new [d,e,a]. First b and c go in one removal of rows 1..2, leaving [a,d]. Then a
// ranks 2 and d ranks 0 in the new list, so a layout change makes [d,a]. Finally e is inserted at
// row 1, giving [d,e,a].
bool FileListModel::diffRows(const QList<FileEntry>& entries)
{
    const QHash<QString, int> next = indexByName(entries);
    if (next.size() != entries.size()) {
        return false; // names repeat: no key to follow rows by
    }
    // Removals, from the end so earlier rows keep their numbers.
    for (int last = static_cast<int>(m_entries.size()) - 1; last >= 0;) {
        if (next.contains(m_entries.at(last).name)) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && !next.contains(m_entries.at(first - 1).name)) {
            --first;
        }
        beginRemoveRows({}, first, last);
        m_entries.remove(first, last - first + 1);
        endRemoveRows();
        last = first - 1;
    }
    // The kept rows in their new order; persistent indexes (the current row,
    // a press) follow them.
    const bool ordered = std::is_sorted(m_entries.cbegin(), m_entries.cend(),
                                        [&](const FileEntry& a, const FileEntry& b) {
                                            // After the removals every kept name is in next, so
                                            // value() never falls back to its default 0.
                                            return next.value(a.name) < next.value(b.name);
                                        });
    if (!ordered) {
        Q_EMIT layoutAboutToBeChanged();
        QList<FileEntry> sorted = m_entries;
        std::sort(sorted.begin(), sorted.end(), [&](const FileEntry& a, const FileEntry& b) {
            return next.value(a.name) < next.value(b.name);
        });
        QHash<QString, int> sortedRow = indexByName(sorted);
        // Persistent indexes are mapped by name, read from the old order before m_entries is
        // replaced.
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& old : before) {
            after << index(sortedRow.value(m_entries.at(old.row()).name));
        }
        m_entries = sorted;
        changePersistentIndexList(before, after);
        Q_EMIT layoutChanged();
    }
    // Insertions: every new name that is not the next kept one is added.
    int row = 0;
    for (int j = 0; j < entries.size();) {
        // Kept rows now follow the new order, so a merge walk suffices; a match advances both
        // sides.
        if (row < m_entries.size() && m_entries.at(row).name == entries.at(j).name) {
            ++row;
            ++j;
            continue;
        }
        const int start = j;
        while (j < entries.size() &&
               (row >= m_entries.size() || entries.at(j).name != m_entries.at(row).name)) {
            ++j;
        }
        beginInsertRows({}, row, row + (j - start) - 1);
        for (int k = start; k < j; ++k) {
            m_entries.insert(row + (k - start), entries.at(k));
        }
        endInsertRows();
        row += j - start;
    }
    QList<int> changed;
    // The same names now sit at the same positions, so a positional == finds entries whose other
    // fields changed.
    for (int i = 0; i < entries.size(); ++i) {
        if (!(m_entries.at(i) == entries.at(i))) {
            changed << i;
        }
    }
    // Shared with the holder's list, so the next unchanged sync is one compare.
    m_entries = entries;
    m_rowOf = next;
    m_rowsIndexed = true;
    emitRows(std::move(changed));
    return true;
}

// One buffer compare catches an unchanged selection. Otherwise only names whose membership flipped
// are announced, and names absent from the listing (rowOf -1) are skipped.
void FileListModel::syncSelection(const QStringList& selected)
{
    if (selected.constData() == m_selectedList.constData() &&
        selected.size() == m_selectedList.size()) {
        return;
    }
    const QSet<QString> next(selected.begin(), selected.end());
    QList<int> rows;
    for (const QString& name : m_selected) {
        if (const int row = rowOf(name); row >= 0 && !next.contains(name)) {
            rows << row;
        }
    }
    for (const QString& name : next) {
        if (const int row = rowOf(name); row >= 0 && !m_selected.contains(name)) {
            rows << row;
        }
    }
    m_selectedList = selected;
    m_selected = next;
    emitRows(std::move(rows));
}

// Sorts and merges consecutive rows into ranges, one dataChanged each with no role list: [5,2,3,9]
// gives 2..3, 5..5 and 9..9.
void FileListModel::emitRows(QList<int> rows)
{
    std::sort(rows.begin(), rows.end());
    for (int i = 0; i < rows.size();) {
        int j = i;
        while (j + 1 < rows.size() && rows.at(j + 1) == rows.at(j) + 1) {
            ++j;
        }
        Q_EMIT dataChanged(index(rows.at(i)), index(rows.at(j)));
        i = j + 1;
    }
}

const QHash<QString, int>& FileListModel::rowsByName() const
{
    if (!m_rowsIndexed) {
        m_rowOf = indexByName(m_entries);
        m_rowsIndexed = true;
    }
    return m_rowOf;
}

// Bounds are checked against m_entries; any parent, or any column but 0, gives an invalid index.
QModelIndex FileListModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || column != 0 || row < 0 || row >= m_entries.size()) {
        return {};
    }
    return createIndex(row, 0);
}

int FileListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

QVariant FileListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size()) {
        return {};
    }
    const FileEntry& entry = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return entry.name;
    case Qt::AccessibleDescriptionRole:
    case SubtitleRole:
        return fileSubtitle(entry);
    case Qt::ToolTipRole:
        return entry.name;
    case Qt::CheckStateRole:
        if (!m_selectionMode) {
            return {};
        }
        return m_selected.contains(entry.name) ? Qt::Checked : Qt::Unchecked;
    case EntryRole:
        return QVariant::fromValue(entry);
    case KindRole:
        return static_cast<int>(fileKindOf(entry));
    case SelectedRole:
        return m_selected.contains(entry.name);
    case SelectionModeRole:
        return m_selectionMode;
    default:
        return {};
    }
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractListModel::flags(index) & ~Qt::ItemIsSelectable;
    if (m_selectionMode && index.isValid()) {
        f |= Qt::ItemIsUserCheckable;
    }
    return f;
}

bool FileListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || !m_selectionMode || !index.isValid() ||
        index.row() >= m_entries.size()) {
        return false;
    }
    const QString& name = m_entries.at(index.row()).name;
    const bool wanted = value.toInt() == Qt::Checked;
    // Only a state that differs from the current one asks for a toggle. Either way true is
    // returned, and m_selected is left for the next sync.
    if (wanted != m_selected.contains(name)) {
        Q_EMIT toggleRequested(name);
    }
    return true;
}

} // namespace tessivo
