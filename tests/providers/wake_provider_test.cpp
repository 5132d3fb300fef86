// The wake holder on the fake wake service: waking, polling, binding, groups.
#include "providers/wake_provider_fixture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tessivo;
using namespace tessivo::test;
using Json = nlohmann::ordered_json;

namespace {

// kNoHelper is the error expected when no agent is both enabled and online.
const QString kNoHelper =
    u"家中没有在线的开机助手。请在家里的安卓手机或 Mac 上打开Tessivo并开启开机助手。"_s;

// byId gives a target with only its id set. The provider looks the target up again on the service,
// so no other field is needed.
WakeTarget byId(const QString& id)
{
    WakeTarget t;
    t.id = id;
    return t;
}

// wakeCalls lists every call, GETs included, as "METHOD path", so each case pins the exact order
// and stopping point of a wake.
QStringList wakeCalls(const FakeWakeService& service)
{
    QStringList out;
    for (const LoopbackRequest& r : service.calls()) {
        out.append(QString::fromLatin1(r.method) + u' ' + r.path);
    }
    return out;
}

} // namespace

// The expected calls show the order a wake follows: read targets, then that target's requests,
// then agents. An agent rebind PUT comes next if one is needed, and the wake is posted last. Each
// refusal ends the sequence at the step that caught it.
TEST(WakeProviderWake, Outcomes)
{
    const struct Case {
        const char* name;
        std::function<QString(WakeProviderRig&)> setup; // gives the target id to wake
        bool result;
        std::optional<QString> error;
        QStringList calls;
    } cases[] = {
        {"target gone", [](WakeProviderRig&) { return u"missing"_s; }, false,
         u"这台电脑的远程开机设置已移除，请刷新设备列表"_s, {u"GET /api/wake/targets"_s}},
        {"online",
         [](WakeProviderRig& r) {
             const QString id = r.addWakeableTarget(u"t1"_s);
             r.wake.service.setTarget(id, "online", true);
             return id;
         },
         false, u"电脑已经在线"_s, {u"GET /api/wake/targets"_s}},
        {"own request in flight",
         [](WakeProviderRig& r) {
             const QString id = r.addWakeableTarget(u"t1"_s);
             // A claimed request counts as in flight, so the wake stops after reading the
             // requests.
             r.wake.service.addRequest(id, u"claimed"_s, 5);
             return id;
         },
         false, u"正在开机，请稍候"_s, {u"GET /api/wake/targets"_s, u"GET /api/wake/requests"_s}},
        {"no helper enabled and online",
         [](WakeProviderRig& r) {
             // The target's agent is offline and the only online agent is disabled, so no usable
             // helper exists.
             const QString off = r.wake.service.addAgent({{"online", false}, {"enabled", true}});
             r.wake.service.addAgent({{"online", true}, {"enabled", false}});
             return r.wake.service.addTarget({{"id", "t1"}, {"agent_id", off.toStdString()}});
         },
         false, kNoHelper,
         {u"GET /api/wake/targets"_s, u"GET /api/wake/requests"_s, u"GET /api/wake/agents"_s}},
        {"rebound to the first enabled online helper",
         [](WakeProviderRig& r) {
             // a-first and a-second both qualify; the first one added is chosen. The target is
             // updated before the wake request is posted.
             const QString off = r.wake.service.addAgent({{"id", "a-off"}, {"online", false}, {"enabled", true}});
             r.wake.service.addAgent({{"id", "a-disabled"}, {"online", true}, {"enabled", false}});
             r.wake.service.addAgent({{"id", "a-first"}, {"online", true}, {"enabled", true}});
             r.wake.service.addAgent({{"id", "a-second"}, {"online", true}, {"enabled", true}});
             return r.wake.service.addTarget({{"id", "t1"}, {"agent_id", off.toStdString()}});
         },
         true, std::nullopt,
         {u"GET /api/wake/targets"_s, u"GET /api/wake/requests"_s, u"GET /api/wake/agents"_s,
          u"PUT /api/wake/targets/t1"_s, u"POST /api/wake/requests"_s}},
        {"success",
         [](WakeProviderRig& r) {
             const QString id = r.addWakeableTarget(u"t1"_s);
             // Requests already online or failed do not block a new wake.
             r.wake.service.addRequest(id, u"online"_s, 5);
             r.wake.service.addRequest(id, u"failed"_s, 6);
             return id;
         },
         true, std::nullopt,
         {u"GET /api/wake/targets"_s, u"GET /api/wake/requests"_s, u"GET /api/wake/agents"_s,
          u"POST /api/wake/requests"_s}},
    };
    for (const Case& c : cases) {
        WakeProviderRig rig;
        const QString id = c.setup(rig);
        rig.bind();
        EXPECT_EQ(runTask(rig.provider->wake(byId(id))), c.result) << c.name;
        EXPECT_EQ(rig.provider->error(), c.error) << c.name;
        EXPECT_EQ(wakeCalls(rig.wake.service), c.calls) << c.name;
        EXPECT_FALSE(rig.provider->busy()) << c.name;
        if (!c.result) {
            continue;
        }
        // The new request is first in history, starts as queued and matches the service's record.
        // The history size matches the service's, and the poll switches to the waking interval.
        const QList<WakeRequest> history = rig.provider->history(id);
        const QList<Json> stored = rig.wake.service.requestsOf(id);
        ASSERT_FALSE(history.isEmpty()) << c.name;
        EXPECT_EQ(history.first().id, QString::fromStdString(stored.first()["id"]));
        EXPECT_EQ(history.first().phase, WakePhase::queued);
        EXPECT_EQ(history.size(), stored.size()) << c.name;
        EXPECT_TRUE(rig.provider->isWaking(byId(id)));
        EXPECT_EQ(rig.provider->pollIntervalMs(), WakeProvider::wakingPollMs) << c.name;
    }

    // The re-bind carried the chosen helper, the target's mac and name.
    WakeProviderRig rig;
    rig.wake.service.addAgent({{"id", "a-first"}, {"online", true}, {"enabled", true}});
    // The agent "gone" does not exist on the service, so waking rebinds t1. The PUT body keeps the
    // target's name and mac and adds the chosen agent.
    rig.wake.service.addTarget({{"id", "t1"}, {"agent_id", "gone"}, {"mac", "aa-bb-cc-dd-ee-02"}, {"name", "书房"}});
    rig.bind();
    ASSERT_TRUE(runTask(rig.provider->wake(byId(u"t1"_s))));
    EXPECT_EQ(rig.wake.server.requestsTo(u"/api/wake/targets/t1"_s).at(0).body,
              R"({"name":"书房","mac":"aa-bb-cc-dd-ee-02","agent_id":"a-first"})");
}

TEST(WakeProviderWake, SecondOperationWhileBusyIsRefusedAndSendsNothing)
{
    WakeProviderRig rig;
    const QString id = rig.addWakeableTarget(u"t1"_s);
    rig.bind();
    // A provider that was never bound refuses a wake.
    EXPECT_FALSE(runTask(WakeProviderRig().provider->wake(byId(id)))) << "unbound refuses";

    // Delaying the target listing by 300 ms keeps the first wake busy. Remove, rebind and
    // enableHelper must then be refused without sending any call.
    rig.wake.server.answerAfter(u"/api/wake/targets"_s, 300ms, 200, R"({"targets":[]})");
    bool firstDone = false;
    auto first = [&]() -> QCoro::Task<> {
        co_await rig.provider->wake(byId(id));
        firstDone = true;
    };
    auto running = first();
    ASSERT_TRUE(rig.provider->busy());
    const qsizetype sent = rig.wake.service.calls().size();
    EXPECT_FALSE(runTask(rig.provider->remove(byId(id))));
    EXPECT_FALSE(runTask(rig.provider->rebind(byId(id), u"a"_s)));
    EXPECT_FALSE(runTask(rig.provider->enableHelper(u"家中 Mac"_s)));
    EXPECT_EQ(rig.wake.service.calls().size(), sent);
    EXPECT_TRUE(QTest::qWaitFor([&] { return firstDone; }, 5000));
    EXPECT_FALSE(rig.provider->busy());
}

TEST(WakeProviderWake, ErrorTexts)
{
    const struct {
        const char* name;
        int status;
        QByteArray body;
        QString error;
    } cases[] = {
        {"server message", 503, R"({"code":"maintenance","message":"服务器维护中"})", u"服务器维护中"_s},
        {"local client failure", 200, "[]", u"服务器响应格式不正确"_s},
        {"record without id", 200, R"({"targets":[{"id":"","name":"n"}]})",
         u"操作失败，请检查网络、权限后重试"_s},
        {"record of the wrong type", 200,
         R"({"targets":[{"id":"t","name":"n","device_id":"d","mac":"m","agent_id":"a","revision":"1"}]})",
         u"操作失败，请检查网络、权限后重试"_s},
    };
    for (const auto& c : cases) {
        WakeProviderRig rig;
        rig.bind();
        // The target listing is scripted per case. A message from the server is shown as is, a
        // body that is not an object gets the format error, and records with an empty id or a
        // string revision get the generic error.
        rig.wake.service.script(u"/api/wake/targets"_s, c.status, c.body);
        EXPECT_FALSE(runTask(rig.provider->wake(byId(u"t"_s)))) << c.name;
        EXPECT_EQ(rig.provider->error(), c.error) << c.name;
        // A refresh keeps the same text for the same failure.
        runTask(rig.provider->refresh());
        EXPECT_EQ(rig.provider->error(), c.error) << c.name;
    }
}

TEST(WakeProviderPolling, TimerByForegroundVisibleAndWaking)
{
    // A timer only runs in the foreground. Waking uses wakingPollMs whether or not the list is
    // visible, and being visible alone uses visiblePollMs.
    const struct {
        bool foreground, visible, waking;
        std::optional<qint64> interval;
    } cases[] = {
        {true, false, false, std::nullopt},
        {true, true, false, WakeProvider::visiblePollMs},
        {true, false, true, WakeProvider::wakingPollMs},
        {true, true, true, WakeProvider::wakingPollMs},
        {false, true, true, std::nullopt},
        {false, true, false, std::nullopt},
    };
    for (const auto& c : cases) {
        WakeProviderRig rig;
        const QString id = rig.addWakeableTarget(u"t1"_s);
        if (c.waking) {
            rig.wake.service.addRequest(id, u"sent"_s, 5);
        }
        rig.bind();
        rig.provider->setVisible(c.visible);
        runTask(rig.provider->refresh());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.provider->loading(); }, 3000));
        if (!c.foreground) {
            // ApplicationHidden moves the provider to the background, where no timer runs.
            rig.provider->didChangeAppLifecycleState(Qt::ApplicationHidden);
        }
        EXPECT_EQ(rig.provider->pollIntervalMs(), c.interval)
            << c.foreground << c.visible << c.waking;
    }
}

TEST(WakeProviderPolling, QueuedToOnlineWhileHiddenEndsPollingAndForegroundRefreshesAtOnce)
{
    WakeProviderRig rig;
    const QString id = rig.addWakeableTarget(u"t1"_s);
    rig.bind();
    ASSERT_TRUE(runTask(rig.provider->wake(byId(id))));
    ASSERT_EQ(rig.provider->pollIntervalMs(), WakeProvider::wakingPollMs);

    const auto polls = [&] { return rig.wake.server.requestsTo(u"/api/wake/targets"_s).size(); };
    const qsizetype before = polls();
    // The fake clock advanced by one waking interval must cause exactly one targets poll.
    rig.clock.advance(WakeProvider::wakingPollMs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return polls() == before + 1 && !rig.provider->loading(); }, 3000));
    EXPECT_EQ(rig.provider->pollIntervalMs(), WakeProvider::wakingPollMs) << "still queued";

    // Once the request and the target are online, waking ends. Visibility was never set here, so
    // the next poll leaves no timer at all.
    rig.wake.service.setRequestPhase(rig.provider->history(id).first().id, u"online"_s);
    rig.wake.service.setTarget(id, "online", true);
    rig.clock.advance(WakeProvider::wakingPollMs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return polls() == before + 2 && !rig.provider->loading(); }, 3000));
    EXPECT_FALSE(rig.provider->isWaking(byId(id)));
    EXPECT_EQ(rig.provider->pollIntervalMs(), std::nullopt) << "hidden and nothing waking";

    // Inactive still counts as background: turning visible adds no timer and no poll. Only
    // becoming Active refreshes at once and starts the visible interval.
    rig.provider->didChangeAppLifecycleState(Qt::ApplicationInactive);
    rig.provider->setVisible(true);
    EXPECT_EQ(rig.provider->pollIntervalMs(), std::nullopt) << "the background has no timer";
    EXPECT_EQ(polls(), before + 2);
    rig.provider->didChangeAppLifecycleState(Qt::ApplicationActive);
    EXPECT_TRUE(QTest::qWaitFor([&] { return polls() == before + 3 && !rig.provider->loading(); }, 3000));
    EXPECT_EQ(rig.provider->pollIntervalMs(), WakeProvider::visiblePollMs);
}

TEST(WakeProviderBinding, SignOutDuringARefreshLeavesTheListsEmpty)
{
    WakeProviderRig rig;
    rig.addWakeableTarget(u"t1"_s);
    rig.bind();
    // The agents answer is delayed by 200 ms, so the refresh is still pending when the targets
    // appear and the sign-out lands. Its late result must not refill the lists or the history, or
    // leave loading or a timer behind.
    rig.wake.server.answerAfter(u"/api/wake/agents"_s, 200ms, 200, R"({"agents":[]})");
    bool done = false;
    auto refresh = [&]() -> QCoro::Task<> {
        co_await rig.provider->refresh();
        done = true;
    };
    auto running = refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.provider->targets().isEmpty(); }, 3000));
    runTask(rig.provider->stopForAccountExit());
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 3000));
    EXPECT_TRUE(rig.provider->targets().isEmpty());
    EXPECT_TRUE(rig.provider->agents().isEmpty());
    EXPECT_TRUE(rig.provider->history(u"t1"_s).isEmpty());
    EXPECT_FALSE(rig.provider->loading());
    EXPECT_EQ(rig.provider->userId(), std::nullopt);
    EXPECT_EQ(rig.provider->pollIntervalMs(), std::nullopt);
}

TEST(WakeProviderBinding, RebindingDuringWakeStoresNothingAndLeavesBusyClear)
{
    WakeProviderRig rig;
    const QString id = rig.addWakeableTarget(u"t1"_s);
    rig.bind();
    // The agents answer is delayed by 200 ms. The three requests waited for below are the targets,
    // requests and agents reads that precede a wake post.
    rig.wake.server.answerAfter(u"/api/wake/agents"_s, 200ms, 200,
                                R"({"agents":[{"id":"a","name":"n","online":true,"enabled":true}]})");
    std::optional<bool> result;
    auto wake = [&]() -> QCoro::Task<> { result = co_await rig.provider->wake(byId(id)); };
    auto running = wake();
    ASSERT_TRUE(rig.wake.server.waitForRequests(3, 3s));
    // Rebinding to u-2 mid-wake makes the wake return false with no error. It posts nothing,
    // stores no lists and leaves busy clear.
    rig.bind(u"u-2"_s);
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 3000));
    EXPECT_EQ(result, false);
    EXPECT_FALSE(rig.provider->busy());
    EXPECT_EQ(rig.provider->error(), std::nullopt);
    EXPECT_TRUE(rig.provider->targets().isEmpty());
    EXPECT_TRUE(rig.provider->agents().isEmpty());
    EXPECT_TRUE(rig.wake.server.requestsTo(u"/api/wake/requests"_s).size() == 1)
        << "only the history was read; no wake was posted";
    EXPECT_EQ(rig.provider->userId(), u"u-2"_s);
}

TEST(WakeProviderGroups, WakingAndLatestRequestOverAGroup)
{
    WakeProviderRig rig;
    // a and b carry the same MAC written with different separators and letter case, so they form
    // one group; lone's MAC differs.
    rig.addWakeableTarget(u"a"_s, u"aa-bb-cc-dd-ee-10"_s);
    rig.addWakeableTarget(u"b"_s, u"AA:BB:CC:DD:EE:10"_s);
    rig.addWakeableTarget(u"lone"_s, u"00:00:00:00:00:00"_s);
    rig.wake.service.addRequest(u"a"_s, u"sent"_s, 100);
    rig.wake.service.addRequest(u"b"_s, u"failed"_s, 100);
    rig.wake.service.addRequest(u"b"_s, u"expired"_s, 50);
    rig.bind();
    runTask(rig.provider->refresh());

    const auto target = [&](const QString& id) {
        return *std::find_if(rig.provider->targets().begin(), rig.provider->targets().end(),
                             [&](const WakeTarget& t) { return t.id == id; });
    };
    EXPECT_TRUE(rig.provider->isWaking(target(u"a"_s)));
    EXPECT_TRUE(rig.provider->isWaking(target(u"b"_s))) << "a member's request counts";
    EXPECT_FALSE(rig.provider->isWaking(target(u"lone"_s)));
    const auto latestPhase = [&](const QString& id) {
        const auto latest = rig.provider->latestRequestForTarget(target(id));
        return latest ? std::optional<WakePhase>(latest->phase) : std::nullopt;
    };
    // a's sent and b's failed both carry time 100. On that tie a's own request wins, while for b
    // its own failed at 100 beats its expired at 50.
    EXPECT_EQ(latestPhase(u"a"_s), WakePhase::sent) << "equal times: the target's own first";
    EXPECT_EQ(latestPhase(u"b"_s), WakePhase::failed);
    EXPECT_EQ(latestPhase(u"lone"_s), std::nullopt);

    // One member online: the computer is up, so neither is waking.
    rig.wake.service.setTarget(u"b"_s, "online", true);
    runTask(rig.provider->refresh());
    EXPECT_FALSE(rig.provider->isWaking(target(u"a"_s)));
    EXPECT_FALSE(rig.provider->isWaking(target(u"b"_s)));
}

TEST(WakeProviderHelpers, UsableHelpersOrder)
{
    WakeProviderRig rig;
    rig.wake.service.addAgent({{"id", "old"}, {"enabled", true}, {"last_seen_ms", 10}});
    rig.wake.service.addAgent({{"id", "off"}, {"enabled", false}, {"online", true}});
    rig.wake.service.addAgent({{"id", "never"}, {"enabled", true}});
    rig.wake.service.addAgent({{"id", "recent"}, {"enabled", true}, {"last_seen_ms", 90}});
    rig.wake.service.addAgent({{"id", "up"}, {"enabled", true}, {"online", true}});
    rig.bind();
    runTask(rig.provider->refresh());
    QStringList ids;
    for (const WakeAgent& a : rig.provider->usableHelpers()) {
        ids.append(a.id);
    }
    // The disabled agent is left out. Online comes first, then by last_seen_ms from newest to
    // oldest (90 before 10), and an agent never seen comes last.
    EXPECT_EQ(ids, (QStringList{u"up"_s, u"recent"_s, u"old"_s, u"never"_s}));
}
