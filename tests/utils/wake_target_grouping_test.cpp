/*
 * Tests how wake targets are grouped by hardware address. wakeTargetGroupKey gives "mac:" plus the
 * address in upper case with colons when the text is six separated byte pairs and not one of the
 * rejected forms in the table. Otherwise it gives "target:" plus the id, so such a target stays
 * alone. groupWakeTargets collects targets that share a key, orders groups by where their key
 * first appears in the input, and sorts members best first, with the first member as the primary.
 * The last test shows mergeDeviceDirectory passing the account's device ids into that ordering.
 */
#include "utils/device_directory.h"
#include "utils/wake_target_grouping.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tessivo;

namespace {

// All helper targets share one default address, so they fall into one group unless a test passes
// another. deviceId is derived from id, so account sets can name a target as "dev-" plus its id.
WakeTarget groupTarget(const QString& id, const QString& mac = u"AA:BB:CC:DD:EE:FF"_s)
{
    WakeTarget t;
    t.id = id;
    t.mac = mac;
    t.deviceId = u"dev-"_s + id;
    return t;
}

// Reduces targets to their ids, so member order can be compared as one list.
QStringList ids(const QList<WakeTarget>& targets)
{
    QStringList out;
    for (const WakeTarget& t : targets) {
        out.append(t.id);
    }
    return out;
}

} // namespace

TEST(WakeTargetGrouping, Keys)
{
    const struct {
        QString mac;
        QString key;
    } cases[] = {
        {u"aa-bb-cc-dd-ee-ff"_s, u"mac:AA:BB:CC:DD:EE:FF"_s},
        {u" AA:BB:CC:DD:EE:FF "_s, u"mac:AA:BB:CC:DD:EE:FF"_s},
        {u"02:00:00:00:00:01"_s, u"mac:02:00:00:00:00:01"_s},
        {u"01:00:5E:00:00:01"_s, u"target:t"_s},
        {u"00:00:00:00:00:00"_s, u"target:t"_s},
        {u"not a mac"_s, u"target:t"_s},
        {u"AA:BB:CC:DD:EE"_s, u"target:t"_s},
        {u"AABBCCDDEEFF"_s, u"target:t"_s},
        {QString(), u"target:t"_s},
    };
    for (const auto& c : cases) {
        // Only the address varies here. The id "t" shows up only in the fallback key.
        EXPECT_EQ(wakeTargetGroupKey(groupTarget(u"t"_s, c.mac)), c.key) << c.mac.toStdString();
    }
}

TEST(WakeTargetGrouping, GroupsInOrderOfFirstKeyAndMembersByEachRule)
{
    // Rule by rule: each pair differs in that rule only, the loser listed first.
    WakeTarget base = groupTarget(u"b"_s);
    // Every rule pair starts from this copy, so a pair differs only in its id and the one field
    // its rule names.
    base.lastSeenMs = 100;
    // Copies base, gives the copy a new id and matching deviceId, then applies the single change.
    const auto with = [&](const QString& id, auto change) {
        WakeTarget t = base;
        t.id = id;
        t.deviceId = u"dev-"_s + id;
        change(t);
        return t;
    };
    const struct {
        const char* rule;
        WakeTarget worse;
        WakeTarget better;
        QSet<QString> account;
    } rules[] = {
        {"online is preferred", with(u"a"_s, [](WakeTarget& t) { t.lastSeenMs = 900; }),
         with(u"z"_s, [](WakeTarget& t) { t.online = true; }), {}},
        {"account device wins over a greater lastSeenMs",
         with(u"a"_s, [](WakeTarget& t) { t.lastSeenMs = 900; }), with(u"z"_s, [](WakeTarget&) {}),
         {u"dev-z"_s}},
        {"greater lastSeenMs", with(u"a"_s, [](WakeTarget& t) { t.lastSeenMs.reset(); }),
         with(u"z"_s, [](WakeTarget& t) { t.lastSeenMs = 1; }), {}},
        {"agentOnline", with(u"a"_s, [](WakeTarget&) {}),
         with(u"z"_s, [](WakeTarget& t) { t.agentOnline = true; }), {}},
        {"setupComplete", with(u"a"_s, [](WakeTarget& t) { t.setupComplete = false; }),
         with(u"z"_s, [](WakeTarget&) {}), {}},
        {"id ascending", with(u"b2"_s, [](WakeTarget&) {}), with(u"b10"_s, [](WakeTarget&) {}), {}},
    };
    for (const auto& r : rules) {
        // The second argument is the set of account device ids. It is non-empty only for the
        // account-device rule.
        const QList<WakeTargetGroup> groups = groupWakeTargets({r.worse, r.better}, r.account);
        ASSERT_EQ(groups.size(), 1) << r.rule;
        EXPECT_EQ(groups[0].primary.id, r.better.id) << r.rule;
        // Members are listed best first, so the winner comes first even though the input listed it
        // second. For the id rule, "b10" sorts before "b2", which shows plain string order.
        EXPECT_EQ(ids(groups[0].members), (QStringList{r.better.id, r.worse.id})) << r.rule;
    }

    // Three offline targets of one computer; the account device leads.
    WakeTarget x = groupTarget(u"x"_s, u"aa-bb-cc-dd-ee-ff"_s);
    // x's address is written in lower case with dashes, yet it still groups with y and z once
    // normalised.
    x.lastSeenMs = 500;
    WakeTarget y = groupTarget(u"y"_s);
    y.lastSeenMs = 300;
    WakeTarget z = groupTarget(u"z"_s);
    // This address falls back to a target key, so "lone" forms its own group. It comes first in
    // the input, so its group comes first.
    const WakeTarget loneA = groupTarget(u"lone"_s, u"00:00:00:00:00:00"_s);
    const WakeTarget other = groupTarget(u"o"_s, u"11:22:33:44:55:66"_s);
    const QList<WakeTargetGroup> groups =
        groupWakeTargets({loneA, x, other, y, z}, {u"dev-z"_s});
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(ids(groups[0].members), QStringList{u"lone"_s});
    // z leads as the account device although it has no lastSeenMs. x (500) then beats y (300) on
    // lastSeenMs.
    EXPECT_EQ(ids(groups[1].members), (QStringList{u"z"_s, u"x"_s, u"y"_s}));
    EXPECT_EQ(groups[1].primary.id, u"z"_s);
    EXPECT_EQ(ids(groups[2].members), QStringList{u"o"_s});
    // Empty input gives no groups. The account set is left at its default here.
    EXPECT_TRUE(groupWakeTargets({}).isEmpty());
}

TEST(WakeTargetGrouping, DirectoryRowOfAGroupIsItsAccountDevice)
{
    // The directory hands the account's device ids to the grouping: the
    // account device leads its group although the other target is fresher.
    WakeTarget fresher = groupTarget(u"t-fresh"_s, u"aa-bb-cc-dd-ee-f1"_s);
    fresher.deviceId = u"333333333"_s;
    // fresher's lastSeenMs is the larger of the two, so without the account rule it would lead.
    fresher.lastSeenMs = 1'704'153'600'000;
    WakeTarget mine = groupTarget(u"t-mine"_s, u"AA:BB:CC:DD:EE:F1"_s);
    mine.deviceId = u"444444444"_s;
    mine.lastSeenMs = 1'704'067'200'000;
    // Both addresses normalise to the same key, so the two targets merge into the single row of
    // the one account device.
    const QList<DeviceDirectoryEntry> rows = mergeDeviceDirectory(
        {AccountDevice{u"444444444"_s, u"书房"_s, u"windows"_s, 0}}, u"https://server.example.invalid"_s,
        {}, {}, {fresher, mine});
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].deviceId, u"444444444"_s);
    ASSERT_TRUE(rows[0].wake.has_value());
    EXPECT_EQ(rows[0].wake->id, u"t-mine"_s);
    // The account device's id comes first, followed by the other target's device id.
    EXPECT_EQ(rows[0].deviceIds, (QStringList{u"444444444"_s, u"333333333"_s}));
}
