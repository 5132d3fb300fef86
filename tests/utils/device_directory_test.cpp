// The merged device directory, as pure tables.
#include "models/qt_printers.h"
#include "utils/device_directory.h"
#include "utils/endpoint_scope.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tessivo;

namespace {

const QString kServer = u"https://server.example.invalid"_s;
constexpr qint64 kDay = 86'400'000;
constexpr qint64 kBase = 1'704'067'200'000; // 2024-01-01T00:00:00Z

QDateTime at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms);
}

AccountDevice account(const QString& id, const QString& host = {}, const QString& platform = {},
                      qint64 updatedAtMs = 0)
{
    return AccountDevice{id, host, platform, updatedAtMs};
}

ConnectionRecord logged(const QString& peer, std::optional<QString> scope, const QString& host,
                        const QString& os, qint64 ms)
{
    ConnectionRecord record;
    record.peerId = peer;
    record.endpointScope = std::move(scope);
    record.peerHostname = host;
    record.peerOs = os;
    record.connectedAt = at(ms);
    record.connectionType = ConnectionRecord::kPreviewRegistry;
    return record;
}

AddressBookEntry saved(const QString& id, std::optional<QString> scope, const QString& alias = {},
                       const QString& platform = {})
{
    AddressBookEntry entry;
    entry.deviceId = id;
    entry.endpointScope = std::move(scope);
    entry.alias = alias;
    entry.platform = platform;
    entry.createdAt = at(kBase);
    return entry;
}

WakeTarget target(const QString& id, const QString& deviceId, const QString& mac,
                  bool online = false, std::optional<qint64> lastSeenMs = std::nullopt)
{
    WakeTarget t;
    t.id = id;
    t.deviceId = deviceId;
    t.name = u"PC "_s + deviceId;
    t.mac = mac;
    t.online = online;
    t.lastSeenMs = lastSeenMs;
    return t;
}

QString key(const QString& id, const std::optional<QString>& scope = kServer)
{
    return deviceDirectoryKey(scope, id);
}

QStringList keysOf(const QList<DeviceDirectoryEntry>& rows)
{
    QStringList keys;
    for (const DeviceDirectoryEntry& row : rows) {
        keys << row.key;
    }
    return keys;
}

const DeviceDirectoryEntry* rowOf(const QList<DeviceDirectoryEntry>& rows, const QString& k)
{
    for (const DeviceDirectoryEntry& row : rows) {
        if (row.key == k) {
            return &row;
        }
    }
    return nullptr;
}

TEST(DeviceDirectory, LogAndSavedEntryOfOneDeviceBecomeOneFavouriteRow)
{
    const auto rows = mergeDeviceDirectory(
        {}, u"SERVER.example.invalid"_s,
        {logged(u"123456789"_s, kServer, u"studio"_s, u"macos"_s, kBase)},
        {saved(u"123456789"_s, u"server.example.invalid"_s, u""_s, u"windows"_s)}, {});
    ASSERT_EQ(rows.size(), 1);
    const DeviceDirectoryEntry& row = rows.first();
    EXPECT_EQ(row.key, key(u"123456789"_s));
    EXPECT_EQ(row.endpointScope, kServer);
    EXPECT_TRUE(row.favorite);
    EXPECT_FALSE(row.online);
    EXPECT_FALSE(row.accountOwned);
    EXPECT_EQ(row.name, u"studio"_s);
    EXPECT_EQ(row.platform, u"macos"_s);
    EXPECT_EQ(row.lastSeen, at(kBase));
    EXPECT_TRUE(row.deviceIds.isEmpty());
    EXPECT_TRUE(row.aliasKeys.isEmpty());
}

TEST(DeviceDirectory, OneComputerWithTwoTargetsIsOneRowUnderTheServer)
{
    // Both ids are account devices; the fresher target is the primary.
    const QList<WakeTarget> targets{
        target(u"t-1"_s, u"111111111"_s, u"aa-bb-cc-dd-ee-f0"_s, false, kBase),
        target(u"t-2"_s, u"222222222"_s, u" AA:BB:CC:DD:EE:F0"_s, false, kBase + kDay),
    };
    const auto rows = mergeDeviceDirectory(
        {account(u"111111111"_s, u"desk-a"_s, u"windows"_s, kBase),
         account(u"222222222"_s, u"desk-b"_s, u"windows"_s, kBase + 2 * kDay)},
        kServer, {logged(u"111111111"_s, kServer, u"old name"_s, u"windows"_s, kBase - kDay)},
        {saved(u"111111111"_s, kServer, u"Study"_s)}, targets);
    ASSERT_EQ(keysOf(rows), QStringList{key(u"222222222"_s)});
    const DeviceDirectoryEntry& row = rows.first();
    EXPECT_EQ(row.deviceId, u"222222222"_s);
    EXPECT_EQ(row.deviceIds, (QStringList{u"222222222"_s, u"111111111"_s}));
    EXPECT_EQ(row.aliasKeys, QStringList{key(u"111111111"_s)});
    ASSERT_TRUE(row.wake.has_value());
    EXPECT_EQ(row.wake->id, u"t-2"_s);
    EXPECT_TRUE(row.favorite);
    EXPECT_TRUE(row.accountOwned);
    EXPECT_TRUE(row.online);
    EXPECT_EQ(row.name, u"Study"_s);
    EXPECT_EQ(row.lastSeen, at(kBase + 2 * kDay));
}

TEST(DeviceDirectory, WithoutAServerScopeNothingIsMerged)
{
    for (const std::optional<QString>& server :
         {std::optional<QString>(), std::optional<QString>(u"  "_s),
          std::optional<QString>(u"ftp://server.example.invalid"_s)}) {
        SCOPED_TRACE(server.value_or(u"<none>"_s).toStdString());
        const auto rows = mergeDeviceDirectory(
            {account(u"111111111"_s, u"desk"_s)}, server, {}, {saved(u"222222222"_s, kServer)},
            {target(u"t-1"_s, u"111111111"_s, u"AA:BB:CC:DD:EE:F0"_s, true),
             target(u"t-2"_s, u"222222222"_s, u"AA:BB:CC:DD:EE:F0"_s)});
        QStringList keys = keysOf(rows);
        keys.sort();
        EXPECT_EQ(keys, (QStringList{key(u"222222222"_s), key(u"111111111"_s, std::nullopt),
                                     key(u"222222222"_s, std::nullopt)}));
        for (const DeviceDirectoryEntry& row : rows) {
            EXPECT_TRUE(row.deviceIds.isEmpty()) << row.key.toStdString();
            EXPECT_TRUE(row.aliasKeys.isEmpty()) << row.key.toStdString();
        }
        // Each target is its own row, and the account device joins its own id.
        const DeviceDirectoryEntry* second = rowOf(rows, key(u"222222222"_s, std::nullopt));
        ASSERT_TRUE(second);
        EXPECT_EQ(second->wake->id, u"t-2"_s);
        EXPECT_FALSE(second->online);
        EXPECT_TRUE(rowOf(rows, key(u"111111111"_s, std::nullopt))->accountOwned);
    }
}

TEST(DeviceDirectory, SavedEntryLandsOnItsGroupsPrimaryOnlyUnderTheServerScope)
{
    const QList<WakeTarget> targets{
        target(u"t-1"_s, u"111111111"_s, u"AA:BB:CC:DD:EE:F0"_s, true),
        target(u"t-2"_s, u"222222222"_s, u"AA:BB:CC:DD:EE:F0"_s),
    };
    struct Case {
        std::optional<QString> scope;
        QString lands;
    };
    const Case cases[] = {
        {kServer, key(u"111111111"_s)},
        {u"Server.Example.Invalid:443"_s, key(u"111111111"_s)},
        {u"https://other.example.invalid"_s,
         key(u"222222222"_s, u"https://other.example.invalid"_s)},
        {std::nullopt, key(u"222222222"_s, std::nullopt)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lands.toStdString());
        const auto rows = mergeDeviceDirectory(
            {}, kServer, {}, {saved(u"222222222"_s, c.scope, u"Mine"_s)}, targets);
        const DeviceDirectoryEntry* row = rowOf(rows, c.lands);
        ASSERT_TRUE(row);
        EXPECT_TRUE(row->favorite);
        EXPECT_EQ(row->name, u"Mine"_s);
        EXPECT_EQ(rows.size(), c.lands == key(u"111111111"_s) ? 1 : 2);
    }
}

TEST(DeviceDirectory, NameAndPlatformRules)
{
    struct Case {
        const char* name;
        QList<AccountDevice> accounts;
        QList<ConnectionRecord> log;
        QList<AddressBookEntry> saved;
        QString expectedName;
        QString expectedPlatform;
    };
    const Case cases[] = {
        {"nothing known",
         {},
         {logged(u"123456789"_s, kServer, u""_s, u""_s, kBase)},
         {},
         u"123456789"_s,
         u"未知系统"_s},
        {"later name wins",
         {account(u"123456789"_s, u"desk"_s, u"linux"_s)},
         {logged(u"123456789"_s, kServer, u"old"_s, u"macos"_s, kBase)},
         {},
         u"desk"_s,
         u"linux"_s},
        {"empty later values keep earlier ones",
         {account(u"123456789"_s)},
         {logged(u"123456789"_s, kServer, u"old"_s, u"macos"_s, kBase)},
         {},
         u"old"_s,
         u"macos"_s},
        {"alias names a known row, its platform does not",
         {account(u"123456789"_s, u"desk"_s, u"linux"_s)},
         {},
         {saved(u"123456789"_s, kServer, u"Alias"_s, u"windows"_s)},
         u"Alias"_s,
         u"linux"_s},
        {"a new saved row takes its platform",
         {},
         {},
         {saved(u"123456789"_s, kServer, u""_s, u"windows"_s)},
         u"123456789"_s,
         u"windows"_s},
        {"a second saved entry does not",
         {},
         {},
         {saved(u"123456789"_s, kServer, u""_s, u"windows"_s),
          saved(u"123456789"_s, kServer, u""_s, u"ios"_s)},
         u"123456789"_s,
         u"windows"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = mergeDeviceDirectory(c.accounts, kServer, c.log, c.saved, {});
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows.first().name, c.expectedName);
        EXPECT_EQ(rows.first().platform, c.expectedPlatform);
    }
}

TEST(DeviceDirectory, LastSeenKeepsTheLatestAndUnknownGivesNone)
{
    struct Case {
        const char* name;
        QList<AccountDevice> accounts;
        QList<ConnectionRecord> log;
        std::optional<qint64> expected;
    };
    const auto record = [](qint64 ms) {
        return logged(u"123456789"_s, kServer, u"desk"_s, u"macos"_s, ms);
    };
    const Case cases[] = {
        {"log out of order", {}, {record(kBase + kDay), record(kBase)}, kBase + kDay},
        {"older account time keeps the log's",
         {account(u"123456789"_s, {}, {}, kBase)},
         {record(kBase + kDay)},
         kBase + kDay},
        {"newer account time replaces it",
         {account(u"123456789"_s, {}, {}, kBase + 2 * kDay)},
         {record(kBase + kDay)},
         kBase + 2 * kDay},
        {"unknown account time is no time", {account(u"123456789"_s)}, {}, std::nullopt},
        {"unknown account time keeps the log's", {account(u"123456789"_s)}, {record(kBase)}, kBase},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = mergeDeviceDirectory(c.accounts, kServer, c.log, {}, {});
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows.first().lastSeen.has_value(), c.expected.has_value());
        if (c.expected && rows.first().lastSeen) {
            EXPECT_EQ(rows.first().lastSeen->toMSecsSinceEpoch(), *c.expected);
        }
    }
}

TEST(DeviceDirectory, OnlineThenFavouritesThenLatestThenKey)
{
    const auto rows = mergeDeviceDirectory(
        {account(u"500000000"_s, u"online account"_s, {}, kBase)}, kServer,
        {logged(u"100000000"_s, kServer, u"seen late"_s, {}, kBase + 3 * kDay),
         logged(u"200000000"_s, kServer, u"seen early"_s, {}, kBase + kDay),
         logged(u"300000000"_s, std::nullopt, u"legacy early"_s, {}, kBase + kDay),
         logged(u"800000000"_s, kServer, u"same time"_s, {}, kBase + kDay)},
        {saved(u"400000000"_s, kServer), saved(u"200000000"_s, kServer)},
        {target(u"t-6"_s, u"600000000"_s, u"AA:BB:CC:DD:EE:06"_s, true),
         target(u"t-7"_s, u"700000000"_s, u"AA:BB:CC:DD:EE:07"_s)});
    EXPECT_EQ(keysOf(rows), (QStringList{// online: the account device has a time, the target none
                                         key(u"500000000"_s), key(u"600000000"_s),
                                         // favourites: seen before never
                                         key(u"200000000"_s), key(u"400000000"_s),
                                         // the rest: latest first, then key order
                                         key(u"100000000"_s), key(u"800000000"_s),
                                         key(u"300000000"_s, std::nullopt), key(u"700000000"_s)}));
}

} // namespace
