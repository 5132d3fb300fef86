/*
 * Keeps the saved-device list in memory and mirrors it into one preferences string holding a JSON
 * array. load decodes that string and, when it cannot, sets the text aside under a second key
 * before failing. Every mutation goes through commit, which rebuilds the sorted group list from
 * the entries, saves the whole array and then emits changed. Entries are matched by the directory
 * key built from scope and device id. entries() derives a filtered, newest-first view on each call
 * and never touches the stored order.
 */
#include "providers/address_book_provider.h"

#include "models/app_error.h"
#include "models/json_read.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "utils/debug_log.h"
#include "utils/endpoint_scope.h"

#include <QSet>

#include <algorithm>

namespace tessivo {

const QString AddressBookProvider::storageKey = QStringLiteral("address_book_entries");
const QString AddressBookProvider::unreadableKey =
    QStringLiteral("address_book_entries.unreadable");

namespace {

QList<AddressBookEntry> decodeEntries(const QString& text)
{
    // Any throw from parsing, from the array check or from an item's fromJson ends the whole
    // decode, so one bad item fails the load.
    const Json array = json::parse(text);
    json::requireArray(array, "常用设备列表");
    QList<AddressBookEntry> entries;
    entries.reserve(static_cast<qsizetype>(array.size()));
    for (const Json& item : array) {
        entries.append(AddressBookEntry::fromJson(item));
    }
    return entries;
}

QDateTime sortTime(const AddressBookEntry& entry)
{
    // An entry that has never connected sorts by the time it was created.
    return entry.lastConnectedAt.value_or(entry.createdAt);
}

} // namespace

AddressBookProvider::AddressBookProvider(Preferences& preferences, const Clock& clock,
                                         QObject* parent)
    : QObject(parent), m_preferences(preferences), m_clock(clock)
{
}

QCoro::Task<> AddressBookProvider::load()
{
    // An absent or empty stored string leaves the entries as they are; load then only notifies.
    const std::optional<QString> stored = m_preferences.getString(storageKey);
    if (stored && !stored->isEmpty()) {
        QList<AddressBookEntry> entries;
        try {
            // The result is decoded into a local first, so a failure leaves m_entries and m_groups
            // untouched.
            entries = decodeEntries(*stored);
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            // The next save writes the book in memory over the stored text;
            // keep the text so a user's saved devices can still be recovered.
            debugPrint(tags::app, QStringLiteral("address book unreadable, kept aside: ") +
                                      exceptionText(failure));
            // A failing setString is caught here so that it cannot replace the decode error; the
            // flag only chooses the message.
            bool keptAside = false;
            try {
                m_preferences.setString(unreadableKey, *stored);
                keptAside = true;
            } catch (...) {
                debugPrint(tags::app, QStringLiteral("address book could not be kept aside: ") +
                                          exceptionText(std::current_exception()));
            }
            // Said to the person as it stands: the parse detail is in the log.
            throw AppError(keptAside ? QStringLiteral("常用设备列表无法读取，原内容已另存")
                                     : QStringLiteral("常用设备列表无法读取"),
                           QStringLiteral("address_book_unreadable"));
        }
        m_entries = std::move(entries);
        // The groups come from the loaded entries alone, so names offered by addGroup are dropped.
        rebuildGroups();
    }
    Q_EMIT changed();
    co_return;
}

QList<AddressBookEntry> AddressBookProvider::entries() const
{
    QList<AddressBookEntry> view;
    // Both sides are lowered, so the search ignores case; a query matches a substring of the
    // device id or of the alias.
    const QString query = m_searchQuery.toLower();
    for (const AddressBookEntry& entry : m_entries) {
        if (!m_filterGroup.isEmpty() && entry.group != m_filterGroup) {
            continue;
        }
        if (!query.isEmpty() && !entry.deviceId.toLower().contains(query) &&
            !entry.alias.toLower().contains(query)) {
            continue;
        }
        view.append(entry);
    }
    // stable_sort keeps stored order among equal times; for example, two never-connected entries
    // created at the same moment stay in the order they were saved.
    std::stable_sort(view.begin(), view.end(),
                     [](const AddressBookEntry& a, const AddressBookEntry& b) {
                         return sortTime(a) > sortTime(b);
                     });
    return view;
}

bool AddressBookProvider::containsDevice(const QString& deviceId,
                                         const std::optional<QString>& endpointScope) const
{
    // matches applies the same key function to each entry, so the query and an entry match exactly
    // when their keys are equal.
    const QString key = deviceDirectoryKey(endpointScope, deviceId);
    return std::any_of(m_entries.cbegin(), m_entries.cend(),
                       [&](const AddressBookEntry& entry) { return matches(entry, key); });
}

QCoro::Task<> AddressBookProvider::addEntry(QString alias, QString deviceId,
                                            std::optional<QString> endpointScope, QString group,
                                            QString platform)
{
    // A duplicate is ignored quietly: nothing is saved and changed() is not emitted.
    if (containsDevice(deviceId, endpointScope)) {
        co_return;
    }
    AddressBookEntry entry;
    entry.deviceId = deviceId;
    entry.endpointScope = normalizedEndpointScope(endpointScope);
    entry.alias = alias;
    entry.group = group;
    entry.platform = platform;
    // lastConnectedAt stays unset, so the new entry sorts by this creation time until
    // markConnected sets it.
    entry.createdAt = m_clock.now();
    m_entries.append(std::move(entry));
    commit();
}

QCoro::Task<> AddressBookProvider::updateEntry(QString deviceId,
                                               std::optional<QString> endpointScope,
                                               Changes changes)
{
    const QString key = deviceDirectoryKey(endpointScope, deviceId);
    // Only the first match is changed, whereas removeEntry drops every match.
    const auto found =
        std::find_if(m_entries.begin(), m_entries.end(),
                     [&](const AddressBookEntry& entry) { return matches(entry, key); });
    if (found == m_entries.end()) {
        co_return;
    }
    *found = found->copyWith(changes.alias, changes.group, changes.lastConnectedAt);
    commit();
}

QCoro::Task<> AddressBookProvider::markConnected(QString deviceId,
                                                 std::optional<QString> endpointScope)
{
    // Named first: g++ 12 mishandles a temporary aggregate in co_await.
    Changes changes;
    // For a device that is not saved, updateEntry finds nothing, so the time is dropped and
    // nothing is saved or emitted.
    changes.lastConnectedAt = m_clock.now();
    co_await updateEntry(deviceId, endpointScope, std::move(changes));
}

QCoro::Task<> AddressBookProvider::removeEntry(QString deviceId,
                                               std::optional<QString> endpointScope)
{
    const QString key = deviceDirectoryKey(endpointScope, deviceId);
    // commit runs even when nothing matched, so the list is saved and changed() is emitted either
    // way.
    m_entries.removeIf([&](const AddressBookEntry& entry) { return matches(entry, key); });
    commit();
    co_return;
}

QCoro::Task<> AddressBookProvider::addGroup(QString name)
{
    // The name goes unsorted to the end of the list; the next commit or load rebuilds the list
    // from the entries and loses it unless an entry uses it.
    if (!m_groups.contains(name)) {
        m_groups.append(name);
        Q_EMIT changed();
    }
    co_return;
}

void AddressBookProvider::setFilterGroup(const QString& group)
{
    // Only the view from entries() changes; nothing is saved.
    m_filterGroup = group;
    Q_EMIT changed();
}

void AddressBookProvider::setSearchQuery(const QString& query)
{
    m_searchQuery = query;
    Q_EMIT changed();
}

bool AddressBookProvider::matches(const AddressBookEntry& entry, const QString& key) const
{
    return deviceDirectoryKey(entry.endpointScope, entry.deviceId) == key;
}

void AddressBookProvider::rebuildGroups()
{
    // The default group is always listed, even when no entry uses it; empty group names are
    // skipped.
    QStringList groups{AddressBookEntry::kDefaultGroup};
    QSet<QString> seen{AddressBookEntry::kDefaultGroup};
    for (const AddressBookEntry& entry : m_entries) {
        if (!entry.group.isEmpty() && !seen.contains(entry.group)) {
            seen.insert(entry.group);
            groups.append(entry.group);
        }
    }
    // QString's operator< compares UTF-16 code units, not by locale.
    std::sort(groups.begin(), groups.end());
    m_groups = groups;
}

void AddressBookProvider::save()
{
    Json array = Json::array();
    for (const AddressBookEntry& entry : m_entries) {
        array.push_back(entry.toJson());
    }
    // The whole list is rewritten each time; if setString throws, the change stays in memory but
    // is not stored.
    m_preferences.setString(storageKey, json::dump(array));
}

void AddressBookProvider::commit()
{
    // Because save throws before the emit, the caller of addEntry and the other mutators gets the
    // failure through the returned task while m_entries already holds the change.
    rebuildGroups();
    save();
    Q_EMIT changed();
}

} // namespace tessivo
