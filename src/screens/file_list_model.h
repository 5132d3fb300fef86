#pragma once

#include "models/file_entry.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace tessivo {

/// One side's listing as a list model, keyed by entry name. `sync` takes the
/// holder's state and reports only what differs: a new folder resets the
/// model once, entries added or removed in the same folder are row inserts
/// and removals, a changed entry or selection is `dataChanged` of its rows,
/// and an unchanged state costs nothing.
class FileListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        EntryRole = Qt::UserRole + 1, ///< the FileEntry
        KindRole,                     ///< FileKind as int
        SubtitleRole,
        SelectedRole,
        SelectionModeRole,
    };

    /// What a sync did to the rows' order or count.
    enum class Change { none, reset, rows };

    explicit FileListModel(QObject* parent = nullptr);

    Change sync(const QString& folder, const QList<FileEntry>& entries, const QStringList& selected,
                bool selectionMode);

    const QString& folder() const noexcept { return m_folder; }
    const FileEntry& entryAt(int row) const { return m_entries.at(row); }
    /// The row of the entry with this name, or -1.
    int rowOf(const QString& name) const { return rowsByName().value(name, -1); }
    bool isSelected(int row) const { return m_selected.contains(m_entries.at(row).name); }
    bool selectionMode() const noexcept { return m_selectionMode; }

    /// As the list model's own, without its virtual row and column counts:
    /// the view asks for every row's index when it lays out a folder.
    QModelIndex index(int row, int column = 0, const QModelIndex& parent = {}) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    /// A check state set from outside (assistive tools) asks for a toggle;
    /// the holder decides and the next sync shows it.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

Q_SIGNALS:
    void toggleRequested(const QString& name);

private:
    void reset(const QString& folder, const QList<FileEntry>& entries);
    bool diffRows(const QList<FileEntry>& entries);
    void syncSelection(const QStringList& selected);
    void emitRows(QList<int> rows);
    const QHash<QString, int>& rowsByName() const;

    QString m_folder;
    bool m_synced = false;
    QList<FileEntry> m_entries;
    /// Made when first asked for: opening a folder needs no name's row.
    mutable QHash<QString, int> m_rowOf;
    mutable bool m_rowsIndexed = false;
    QStringList m_selectedList;
    QSet<QString> m_selected;
    bool m_selectionMode = false;
};

} // namespace tessivo
