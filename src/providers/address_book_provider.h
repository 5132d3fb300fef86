#pragma once

#include "models/address_book_entry.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessivo {

class Clock;
class Preferences;

/// The saved devices (favourites): devices kept by id under their server
/// scope, with an alias and a group, stored in the preferences. Two entries
/// are the same device when their directory keys match. Every change is
/// saved before changed() is emitted.
class AddressBookProvider : public QObject {
    Q_OBJECT
public:
    /// Preference keys. The stored value is read by every later version:
    /// never rename them.
    static const QString storageKey;
    /// Where a stored value that could not be read is kept before the next
    /// save replaces it.
    static const QString unreadableKey;

    /// What updateEntry changes; a field that is not given stays.
    struct Changes {
        std::optional<QString> alias = std::nullopt;
        std::optional<QString> group = std::nullopt;
        std::optional<QDateTime> lastConnectedAt = std::nullopt;
    };

    /// `preferences` and `clock` must outlive the holder. Starts nothing.
    AddressBookProvider(Preferences& preferences, const Clock& clock, QObject* parent = nullptr);

    /// Replaces the entries with the stored ones (when a value is stored)
    /// and notifies. A stored value that cannot be read fails the load and
    /// leaves the book as it was.
    QCoro::Task<> load();

    /// The view: filtered by group and search text, newest first.
    QList<AddressBookEntry> entries() const;
    /// Every entry in stored order.
    QList<AddressBookEntry> allEntries() const { return m_entries; }
    QStringList groups() const { return m_groups; }
    const QString& filterGroup() const noexcept { return m_filterGroup; }
    const QString& searchQuery() const noexcept { return m_searchQuery; }
    bool containsDevice(const QString& deviceId, const std::optional<QString>& endpointScope) const;

    /// Adds the device unless it is saved already (then nothing happens).
    QCoro::Task<> addEntry(QString alias, QString deviceId, std::optional<QString> endpointScope,
                           QString group = AddressBookEntry::kDefaultGroup, QString platform = {});
    /// Changes the first matching entry; nothing when none matches.
    QCoro::Task<> updateEntry(QString deviceId, std::optional<QString> endpointScope,
                              Changes changes);
    QCoro::Task<> markConnected(QString deviceId, std::optional<QString> endpointScope);
    /// Removes every matching entry, stored duplicates too.
    QCoro::Task<> removeEntry(QString deviceId, std::optional<QString> endpointScope);
    /// Offers a group name until the next rebuild of the groups; a group
    /// lasts by being given to an entry. Nothing is saved.
    QCoro::Task<> addGroup(QString name);
    void setFilterGroup(const QString& group);
    void setSearchQuery(const QString& query);

Q_SIGNALS:
    void changed();

private:
    bool matches(const AddressBookEntry& entry, const QString& key) const;
    void rebuildGroups();
    void save();
    /// Rebuilds the groups, saves, then notifies; a failing save notifies
    /// nothing and passes the failure on.
    void commit();

    Preferences& m_preferences;
    const Clock& m_clock;
    QList<AddressBookEntry> m_entries;
    QStringList m_groups{AddressBookEntry::kDefaultGroup};
    QString m_filterGroup;
    QString m_searchQuery;
};

} // namespace tessivo
