// The saved-device book: identity, groups, the view, and its stored form.
#include "models/app_error.h"
#include "models/qt_printers.h"
#include "platform/qsettings_preferences.h"
#include "providers/address_book_provider.h"

#include "support/async_test_helpers.h"
#include "support/fake_clock.h"
#include "support/fake_preferences.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

// The canonical scope form that the book is expected to store and compare normalised input
// against.
const QString kServer = u"https://server.example.invalid"_s;

QString onServer(const QString& id)
{
    return id + u'@' + kServer;
}

// Renders each entry as "deviceId@scope", with "-" when there is no scope, so order and scope are
// checked in one list comparison.
QStringList idsOf(const QList<AddressBookEntry>& entries)
{
    QStringList ids;
    for (const AddressBookEntry& entry : entries) {
        ids.append(entry.deviceId + u'@' + entry.endpointScope.value_or(u"-"_s));
    }
    return ids;
}

struct AddressBook : ::testing::Test {
    FakeClock clock;
    FakePreferences prefs;
    // Declared after clock and prefs, so both exist before the provider is built from them.
    AddressBookProvider book{prefs, clock};

    // Each add moves the fake clock on by 1000 ms, so later entries get later createdAt times that
    // the view order depends on.
    void add(const QString& id, const std::optional<QString>& scope, const QString& alias = {},
             const QString& group = AddressBookEntry::kDefaultGroup)
    {
        runTask(book.addEntry(alias, id, scope, group, u"macos"_s));
        clock.advance(1000);
    }
};

TEST_F(AddressBook, SameDeviceIsTheSameDirectoryKey)
{
    struct Case {
        std::optional<QString> saved;
        std::optional<QString> asked;
        bool same;
    };
    // Scopes compare after normalising: case, surrounding spaces, a trailing slash and port 443
    // are ignored, while an http scheme or another host is a different key. A saved entry with no
    // scope matches only a missing or empty asked scope.
    const Case cases[] = {
        {kServer, kServer, true},
        {kServer, u"HTTPS://Server.Example.Invalid/"_s, true},
        {kServer, u"  server.example.invalid  "_s, true},
        {kServer, u"https://server.example.invalid:443"_s, true},
        {kServer, u"http://server.example.invalid"_s, false},
        {kServer, u"https://other.example.invalid"_s, false},
        {kServer, std::nullopt, false},
        {std::nullopt, std::nullopt, true},
        {std::nullopt, u""_s, true},
        {std::nullopt, kServer, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved.value_or(u"<none>"_s).toStdString() + " / " +
                     c.asked.value_or(u"<none>"_s).toStdString());
        // A provider per case that is never loaded, so each case starts with only the entries it
        // adds itself.
        AddressBookProvider fresh(prefs, clock);
        runTask(fresh.addEntry(u"Desk"_s, u"123456789"_s, c.saved));
        EXPECT_EQ(fresh.containsDevice(u"123456789"_s, c.asked), c.same);
        // Adding it again under the asked scope keeps one entry only when it is the same.
        runTask(fresh.addEntry(u"Again"_s, u"123456789"_s, c.asked));
        EXPECT_EQ(fresh.allEntries().size(), c.same ? 1 : 2);
        // Either way the first entry keeps its alias: a repeated add under the same key does not
        // overwrite "Desk".
        EXPECT_EQ(fresh.allEntries().first().alias, u"Desk"_s);
    }
}

TEST_F(AddressBook, NewEntryIsNormalisedAndTimedByTheClock)
{
    // The alias is empty, and the scope is padded, mixed case and has no scheme; the stored scope
    // must still equal kServer.
    runTask(book.addEntry(u""_s, u"123456789"_s, u" Server.Example.Invalid "_s, u"办公"_s,
                          u"windows"_s));
    const AddressBookEntry entry = book.allEntries().value(0);
    EXPECT_EQ(entry.endpointScope, kServer);
    // With an empty alias the display name falls back to the device id.
    EXPECT_EQ(entry.displayName(), u"123456789"_s);
    EXPECT_EQ(entry.group, u"办公"_s);
    EXPECT_EQ(entry.platform, u"windows"_s);
    EXPECT_EQ(entry.createdAt.toMSecsSinceEpoch(), clock.wallMs());
    EXPECT_FALSE(entry.lastConnectedAt.has_value());

    // A scope with an ftp scheme is not kept, so the entry is stored with no scope at all.
    runTask(book.addEntry(u""_s, u"223456789"_s, u"ftp://server.example.invalid"_s));
    EXPECT_FALSE(book.allEntries().value(1).endpointScope.has_value());
}

TEST_F(AddressBook, RemovalTakesEveryStoredDuplicate)
{
    // Three stored rows for one device: an https scope, an upper-case bare host, and a legacy row
    // with no endpointScope key.
    const QString stored =
        uR"([{"deviceId":"123456789","endpointScope":"https://server.example.invalid","alias":"a","group":"默认","platform":"","createdAt":1,"lastConnectedAt":null},)"
        uR"({"deviceId":"123456789","endpointScope":"SERVER.example.invalid","alias":"b","group":"Home","platform":"","createdAt":2,"lastConnectedAt":null},)"
        uR"({"deviceId":"123456789","alias":"legacy","group":"默认","platform":"","createdAt":3,"lastConnectedAt":null}])"_s;
    prefs.setString(AddressBookProvider::storageKey, stored);
    runTask(book.load());
    ASSERT_EQ(book.allEntries().size(), 3);

    // Both scoped rows normalise to the asked key and are removed; the unscoped legacy row stays,
    // and with row "b" gone the group "Home" is no longer offered.
    runTask(book.removeEntry(u"123456789"_s, u"https://server.example.invalid/"_s));
    EXPECT_EQ(idsOf(book.allEntries()), QStringList{u"123456789@-"_s});
    EXPECT_EQ(book.groups(), QStringList{u"默认"_s});

    // Removing what is not there still saves and notifies.
    QSignalSpy spy(&book, &AddressBookProvider::changed);
    // Cleared so the check below counts only the writes made by this removal.
    prefs.clearWrites();
    runTask(book.removeEntry(u"999999999"_s, std::nullopt));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(prefs.writes(), QStringList{u"set address_book_entries"_s});
}

TEST_F(AddressBook, GroupsAreDerivedInCodeUnitOrder)
{
    // Even an empty book offers the default group.
    EXPECT_EQ(book.groups(), QStringList{u"默认"_s});
    add(u"100000001"_s, kServer, {}, u"默认"_s);
    add(u"100000002"_s, kServer, {}, u"办公"_s);
    add(u"100000003"_s, kServer, {}, u"Home"_s);
    add(u"100000004"_s, kServer, {}, u""_s);
    // Sorted by UTF-16 code unit, not by locale: ASCII "Home" comes first, then 办 (U+529E) before
    // 默 (U+9ED8). The entry with an empty group adds no empty name to the list.
    EXPECT_EQ(book.groups(), (QStringList{u"Home"_s, u"办公"_s, u"默认"_s}));

    // An added group is offered at once, unsorted, and lasts only by use.
    QSignalSpy spy(&book, &AddressBookProvider::changed);
    runTask(book.addGroup(u"Attic"_s));
    runTask(book.addGroup(u"Attic"_s));
    // Adding a group that is already offered emits no second change.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(book.groups(), (QStringList{u"Home"_s, u"办公"_s, u"默认"_s, u"Attic"_s}));
    // The next save drops "Attic" because no entry uses it.
    runTask(book.updateEntry(u"100000001"_s, kServer, {.alias = u"Desk"_s}));
    EXPECT_FALSE(book.groups().contains(u"Attic"_s));

    runTask(book.addGroup(u"Attic"_s));
    runTask(book.updateEntry(u"100000001"_s, kServer, {.group = u"Attic"_s}));
    runTask(book.load());
    // Once an entry uses "Attic", it survives a reload and is sorted in with the rest.
    EXPECT_EQ(book.groups(), (QStringList{u"Attic"_s, u"Home"_s, u"办公"_s, u"默认"_s}));
    // Six saves of the entries key: four from add and two from updateEntry; addGroup and load
    // write nothing under it.
    EXPECT_EQ(prefs.writes().count(u"set address_book_entries"_s), 6);
}

TEST_F(AddressBook, ViewFiltersSearchesAndPutsTheNewestFirst)
{
    add(u"100000001"_s, kServer, u"living room"_s, u"Home"_s);
    add(u"100000002"_s, kServer, u"Office PC"_s, u"办公"_s);
    add(u"200000003"_s, std::nullopt, u"Laptop"_s, u"Home"_s);

    struct Case {
        QString group;
        QString query;
        QStringList ids;
    };
    // The group filter is exact and case-sensitive ("home" matches nothing). The search ignores
    // case and looks at alias and id ("2000" finds 200000003). Queries are not trimmed: "laptop "
    // misses "Laptop", while " room" finds the space inside "living room".
    const Case cases[] = {
        {{}, {}, {u"200000003@-"_s, onServer(u"100000002"_s), onServer(u"100000001"_s)}},
        {u"Home"_s, {}, {u"200000003@-"_s, onServer(u"100000001"_s)}},
        {u"home"_s, {}, {}},
        {{}, u"OFFICE"_s, {onServer(u"100000002"_s)}},
        {{}, u"2000"_s, {u"200000003@-"_s}},
        {{}, u"room"_s, {onServer(u"100000001"_s)}},
        {{}, u"laptop "_s, {}},
        {{}, u" room"_s, {onServer(u"100000001"_s)}},
        {u"办公"_s, u"laptop"_s, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.group + u" / "_s + c.query).toStdString());
        book.setFilterGroup(c.group);
        book.setSearchQuery(c.query);
        EXPECT_EQ(idsOf(book.entries()), c.ids);
    }

    book.setFilterGroup({});
    book.setSearchQuery({});
    clock.advance(5000);
    // A bare host matches the https-scoped entry; connecting 5 s after the last add puts the
    // oldest-created entry first in the view.
    runTask(book.markConnected(u"100000001"_s, u"server.example.invalid"_s));
    EXPECT_EQ(idsOf(book.entries()).first(), onServer(u"100000001"_s));
    EXPECT_EQ(book.allEntries().first().lastConnectedAt->toMSecsSinceEpoch(), clock.wallMs());
    // Marking an unsaved device changes nothing and says nothing.
    QSignalSpy spy(&book, &AddressBookProvider::changed);
    prefs.clearWrites();
    // Without a scope this is a different key from the saved entry, so nothing matches, nothing is
    // written and no signal fires.
    runTask(book.markConnected(u"100000001"_s, std::nullopt));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(prefs.writes().isEmpty());
}

TEST_F(AddressBook, StoredFormAndARestartOverTheRealStore)
{
    // A real settings file is used so the exact stored JSON and a reload by a second provider are
    // both checked.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(u"prefs.ini"_s);
    {
        QSettingsPreferences store(path);
        AddressBookProvider first(store, clock);
        // The comma and quotes in the alias check that the stored JSON escapes them.
        runTask(first.addEntry(u"客厅, \"Mac\""_s, u"123456789"_s, kServer, u"Home"_s, u"macos"_s));
        runTask(first.addEntry(u""_s, u"223456789"_s, std::nullopt));
        runTask(first.updateEntry(u"223456789"_s, std::nullopt,
                                  {.lastConnectedAt = clock.now().addSecs(60)}));
        // These adds do not advance the clock, so both entries share createdAt t, and
        // lastConnectedAt is t + 60 s = t + 60000 ms.
        const qint64 t = clock.wallMs();
        // Keys come in a fixed order. endpointScope is left out when there is none, an unset group
        // is stored as the default group, and times are epoch milliseconds or null.
        EXPECT_EQ(
            store.getString(AddressBookProvider::storageKey),
            uR"([{"deviceId":"123456789","endpointScope":"https://server.example.invalid","alias":"客厅, \"Mac\"","group":"Home","platform":"macos","createdAt":)"_s +
                QString::number(t) +
                uR"(,"lastConnectedAt":null},{"deviceId":"223456789","alias":"","group":"默认","platform":"","createdAt":)"_s +
                QString::number(t) + uR"(,"lastConnectedAt":)"_s + QString::number(t + 60000) +
                u"}]"_s);
    }
    QSettingsPreferences store(path);
    AddressBookProvider second(store, clock);
    QSignalSpy spy(&second, &AddressBookProvider::changed);
    // The first provider's scope has ended; loading the file into the second provider emits
    // exactly one change.
    runTask(second.load());
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(idsOf(second.allEntries()),
              (QStringList{onServer(u"123456789"_s), u"223456789@-"_s}));
    EXPECT_EQ(second.allEntries().first().alias, u"客厅, \"Mac\""_s);
    EXPECT_EQ(second.groups(), (QStringList{u"Home"_s, u"默认"_s}));
}

TEST_F(AddressBook, UnreadableValueIsKeptAsideAndFailingWritesSayNothing)
{
    add(u"100000001"_s, kServer, u"Desk"_s);
    // Not JSON, an object instead of an array, a row missing required fields, and a numeric
    // deviceId.
    const QString bad[] = {
        u"not json"_s,
        uR"({"deviceId":"1"})"_s,
        uR"([{"deviceId":"100000002"}])"_s,
        uR"([{"deviceId":7,"createdAt":1}])"_s,
    };
    for (const QString& text : bad) {
        SCOPED_TRACE(text.toStdString());
        prefs.setString(AddressBookProvider::storageKey, text);
        QSignalSpy spy(&book, &AddressBookProvider::changed);
        // A failed load throws, emits nothing, leaves the in-memory entries as they were, and
        // copies the raw text under unreadableKey.
        EXPECT_THROW(runTask(book.load()), std::exception);
        EXPECT_EQ(spy.count(), 0);
        EXPECT_EQ(idsOf(book.allEntries()), QStringList{onServer(u"100000001"_s)});
        EXPECT_EQ(prefs.getString(AddressBookProvider::unreadableKey), text);
    }
    // An empty value is an empty book: nothing is replaced, nothing kept aside.
    prefs.setString(AddressBookProvider::storageKey, u""_s);
    prefs.remove(AddressBookProvider::unreadableKey);
    runTask(book.load());
    EXPECT_EQ(book.allEntries().size(), 1);
    EXPECT_FALSE(prefs.contains(AddressBookProvider::unreadableKey));

    QSignalSpy spy(&book, &AddressBookProvider::changed);
    // With writes failing, add and remove throw AppError and emit no change, yet each change is
    // still applied in memory.
    prefs.setFailWrites(true);
    EXPECT_THROW(runTask(book.addEntry(u"New"_s, u"100000009"_s, kServer)), AppError);
    EXPECT_THROW(runTask(book.removeEntry(u"100000001"_s, kServer)), AppError);
    EXPECT_EQ(spy.count(), 0);
    // The change stays in memory; the next good save stores it.
    EXPECT_EQ(idsOf(book.allEntries()), QStringList{onServer(u"100000009"_s)});
}

} // namespace
