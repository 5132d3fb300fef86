// The pure device rules: abilities, status, connect-now and page paths.
#include "flows/device_abilities.h"
#include "flows/device_actions.h"

#include "models/qt_printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tessivo {
namespace {

// Builds one directory row for device 123456789 whose key is its endpoint scope and id joined by
// '|'. Only the platform changes between callers, and it defaults to macos, which blocks nothing.
DeviceDirectoryEntry entry(QString platform = u"macos"_s)
{
    DeviceDirectoryEntry e;
    e.key = u"https://server.example|123456789"_s;
    e.deviceId = u"123456789"_s;
    e.name = u"Studio"_s;
    e.platform = std::move(platform);
    e.endpointScope = u"https://server.example"_s;
    return e;
}

// A wake target for the same device id as entry(). setupComplete is the one switch the abilities
// check reads, so tests flip only that.
WakeTarget target(bool setupComplete = true)
{
    WakeTarget t;
    t.id = u"t1"_s;
    t.deviceId = u"123456789"_s;
    t.setupComplete = setupComplete;
    return t;
}

TEST(DeviceRules, AbilitiesFirstReasonWins)
{
    const std::optional<QString> me = u"123456789"_s;
    const std::optional<QString> other = u"987654321"_s;
    // Each row gives the blocked reason expected, or nullopt when control is allowed. Several rows
    // hit more than one rule, so the order the rules are checked in matters: the self check comes
    // before the Windows check.
    const struct {
        const char* name;
        QString platform;
        std::optional<QString> localId;
        std::optional<QString> reason;
    } cases[] = {
        {"this device, even a windows one", u"Windows 11"_s, me, DeviceAbilities::kSelfReason},
        {"identity not loaded", u"macos"_s, std::nullopt, std::nullopt},
        {"win in any case", u"WINDOWS"_s, other, DeviceAbilities::kWindowsReason},
        {"win inside a word", u"mswin32"_s, other, DeviceAbilities::kWindowsReason},
        {"darwin is a mac", u"Darwin 23.1"_s, other, std::nullopt},
        {"ipad", u"iPadOS 17"_s, other, DeviceAbilities::kIosReason},
        {"iphone", u"iPhone"_s, other, DeviceAbilities::kIosReason},
        {"linux", u"linux"_s, other, std::nullopt},
        {"unknown", u"未知系统"_s, other, std::nullopt},
    };
    // Windows is matched in any letter case and inside a longer word, as "mswin32" shows. "Darwin"
    // counts as a Mac, iPad and iPhone share the iOS reason, and an unknown platform blocks
    // nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DeviceAbilities a = DeviceAbilities::evaluate(entry(c.platform), c.localId);
        EXPECT_EQ(a.controlBlockedReason, c.reason);
        // canControl must be exactly the absence of a reason in every row, so a new reason can
        // never leave control allowed.
        EXPECT_EQ(a.canControl, !c.reason.has_value());
        // isSelf holds only when the local id equals this device's id. With no identity loaded
        // (nullopt) no row is self, and the platform rules decide.
        EXPECT_EQ(a.isSelf, c.localId == me);
    }
    // canWake needs a wake target, and that target must also have finished setup. Both false steps
    // come before the true one, so each missing condition is shown alone.
    DeviceDirectoryEntry wakeable = entry();
    EXPECT_FALSE(DeviceAbilities::evaluate(wakeable, other).canWake);
    wakeable.wake = target(false);
    EXPECT_FALSE(DeviceAbilities::evaluate(wakeable, other).canWake) << "setup not complete";
    wakeable.wake = target(true);
    EXPECT_TRUE(DeviceAbilities::evaluate(wakeable, other).canWake);
}

TEST(DeviceRules, StatusTable)
{
    // A fixed clock in milliseconds, so each request age below is exact. For example, 540'000 ms
    // is 9 minutes before now.
    const qint64 now = 1'700'000'000'000;
    // Makes the latest wake request in the given phase, created ageMs before now.
    const auto request = [&](WakePhase phase, qint64 ageMs) {
        WakeRequest r;
        r.phase = phase;
        r.createdAtMs = now - ageMs;
        return std::optional<WakeRequest>(r);
    };
    DeviceDirectoryEntry account = entry();
    account.accountOwned = true;
    DeviceDirectoryEntry wakeable = entry();
    wakeable.wake = target();
    DeviceDirectoryEntry online = wakeable;
    online.online = true;
    const struct {
        const char* name;
        DeviceDirectoryEntry entry;
        bool waking;
        std::optional<WakeRequest> latest;
        DeviceStatus status;
    } cases[] = {
        {"online while waking", online, true, request(WakePhase::unconfirmed, 0),
         {u"在线"_s, TsTone::online}},
        {"waking", wakeable, true, std::nullopt, {u"正在开机"_s, TsTone::power}},
        {"unconfirmed 9 minutes", account, false, request(WakePhase::unconfirmed, 540'000),
         {u"已发送开机信号"_s, TsTone::warning}},
        {"unconfirmed 10 minutes", account, false, request(WakePhase::unconfirmed, 600'000),
         {u"离线"_s, TsTone::neutral}},
        {"another phase", account, false, request(WakePhase::unknown, 0), {u"离线"_s, TsTone::neutral}},
        {"known by code only", entry(), false, std::nullopt, {u"按设备码连接"_s, TsTone::neutral}},
        {"wake target, not waking", wakeable, false, std::nullopt, {u"离线"_s, TsTone::neutral}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Text and tone are compared together, so a right label with the wrong tone fails.
        EXPECT_EQ(deviceStatusOf(c.entry, c.waking, c.latest, now), c.status);
    }
}

TEST(DeviceRules, ConnectNowAndPrimary)
{
    // Both abilities are built with no local identity, so only the platform differs: macos allows
    // control, windows is refused.
    const DeviceAbilities can = DeviceAbilities::evaluate(entry(), std::nullopt);
    const DeviceAbilities cannot = DeviceAbilities::evaluate(entry(u"windows"_s), std::nullopt);
    DeviceDirectoryEntry online = entry();
    online.online = true;
    online.accountOwned = true;
    DeviceDirectoryEntry offlineAccount = entry();
    offlineAccount.accountOwned = true;
    DeviceDirectoryEntry offlineWake = entry();
    offlineWake.wake = target();
    DeviceDirectoryEntry favorite = entry();
    favorite.favorite = true;
    const struct {
        const char* name;
        DeviceDirectoryEntry entry;
        DeviceAbilities abilities;
        bool now;
        bool primary;
    } cases[] = {
        {"online", online, can, true, true},
        {"online, refused", online, cannot, false, true},
        {"offline account device", offlineAccount, can, false, true},
        {"offline wake target", offlineWake, can, false, true},
        {"known by code", entry(), can, true, false},
        {"saved by code", favorite, can, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(canConnectNow(c.entry, c.abilities), c.now);
        EXPECT_EQ(isPrimaryDevice(c.entry), c.primary);
    }
}

TEST(DeviceRules, PathsEncodeTheKeyAsAUriComponent)
{
    DeviceDirectoryEntry e = entry();
    const struct {
        QString key, path;
    } cases[] = {
        {u"https://server.example:8443|123456789"_s,
         u"/device/https%3A%2F%2Fserver.example%3A8443%7C123456789"_s},
        {u"legacy|192.168.1.5:21116"_s, u"/device/legacy%7C192.168.1.5%3A21116"_s},
        {u"legacy|a b!(x)"_s, u"/device/legacy%7Ca%20b!(x)"_s},
    };
    for (const auto& c : cases) {
        e.key = c.key;
        EXPECT_EQ(devicePath(e), c.path);
    }
    // Every space is dropped, not only the ends, and a code of nothing but spaces yields an empty
    // string.
    EXPECT_EQ(addDeviceCode(u" 123 456  789 "_s), u"123456789"_s);
    EXPECT_EQ(addDeviceCode(u"   "_s), QString());
}

} // namespace
} // namespace tessivo
