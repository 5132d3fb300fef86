// This computer as home helper: switching it on and off, the undo rule and
// the automatic restart, against the fake wake service and scripted children.
#include "providers/wake_provider_fixture.h"
#include "services/wake_helper_keys.h"
#include "utils/debug_log.h"
#include "utils/spawn.h"

#include <QCoro/QCoroTimer>
#include <QMutex>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tessivo;
using namespace tessivo::test;
using Json = nlohmann::ordered_json;

namespace {

// kEn0 is the one home network the rig selects and that intentFor writes field by field. The
// restart cases compare the restored selection against it.
const DesktopWakeNetwork kEn0{u"en0"_s, u"192.168.1.20/24"_s, u"aa:bb:cc:00:00:01"_s};

// HelperRig is a WakeProviderRig with connect 5 s / total 8 s and listing 5 s / ready 3 s /
// stopGrace 100 ms timeouts. It selects kEn0 at construction, so enableHelper has a network unless
// a case clears it.
struct HelperRig : WakeProviderRig {
    HelperRig() : WakeProviderRig({.connect = 5s, .total = 8s}, {.listing = 5s, .ready = 3s, .stopGrace = 100ms})
    {
        selectNetwork(kEn0);
    }
    QString base() const { return wake.base.toString(); }
    // Both preference keys are derived from the bound server's base URL and kUser, so each rig
    // reads and writes its own pair.
    QString agentKey() const { return wake_helper_keys::helperKey(base(), kUser); }
    QString intentKey() const { return wake_helper_keys::resumeKey(base(), kUser); }
    // agentCalls keeps only the non-GET lines whose text contains /api/wake/agents, which includes
    // sub-paths such as /enable, /stop and DELETE by id. Agent listings the provider issues along
    // the way therefore do not disturb the expected sequences.
    QStringList agentCalls() const
    {
        QStringList out;
        for (const QString& line : wake.service.callLines()) {
            if (line.contains(u"/api/wake/agents"_s) && !line.startsWith(u"GET"_s)) {
                out.append(line);
            }
        }
        return out;
    }
};

// intentFor builds the resume text as compact JSON from an ordered_json, so the keys keep
// insertion order. This lets tests compare the whole string with the saved preference. The default
// name matches the one EnableFlows passes to enableHelper.
QString intentFor(const QString& agentId, const QString& name = u"书房 Mac"_s)
{
    return QString::fromStdString(Json{{"agent_id", agentId.toStdString()},
                                       {"name", name.toStdString()},
                                       {"interface", "en0"},
                                       {"ipv4_cidr", "192.168.1.20/24"},
                                       {"interface_hardware", "aa:bb:cc:00:00:01"}}
                                      .dump());
}

} // namespace

TEST(WakeHomeHelper, EnableFlows)
{
    // Each case gives a setup run on the bound rig and the optional resume id passed as
    // enableHelper's second argument. It also gives the expected outcome: the result, the error
    // text, the agent calls, and whether the agent id and the intent end up saved.
    const struct Case {
        const char* name;
        std::function<void(HelperRig&)> setup;
        std::optional<QString> resumeAgentId;
        bool result;
        std::optional<QString> error;
        QStringList agentCalls; // non-GET calls on /api/wake/agents, "<new>" for a created id
        bool agentSaved;
        bool intentSaved;
    } cases[] = {
        {"fresh: create", [](HelperRig&) {}, std::nullopt, true, std::nullopt,
         {u"POST /api/wake/agents"_s}, true, true},
        {"saved: re-enable",
         [](HelperRig& r) {
             r.wake.service.addAgent({{"id", "a-mine"}});
             r.prefs.setString(r.agentKey(), u"a-mine"_s);
         },
         std::nullopt, true, std::nullopt, {u"POST /api/wake/agents/a-mine/enable"_s}, true, true},
        {"404 on enable: create and save the new id",
         [](HelperRig& r) { r.prefs.setString(r.agentKey(), u"a-revoked"_s); }, std::nullopt, true,
         std::nullopt, {u"POST /api/wake/agents/a-revoked/enable"_s, u"POST /api/wake/agents"_s}, true,
         true},
        {"404 while resuming",
         [](HelperRig& r) {
             // The same 404, but a resume id is given. Enabling stops after the one enable call
             // with an error instead of creating, and the intent is removed while the old agent id
             // stays saved.
             r.prefs.setString(r.agentKey(), u"a-revoked"_s);
             r.prefs.setString(r.intentKey(), intentFor(u"a-revoked"_s));
         },
         u"a-revoked"_s, false, u"开机助手已在其他设备移除，请重新启用"_s,
         {u"POST /api/wake/agents/a-revoked/enable"_s}, true, false},
        {"another agent saved",
         [](HelperRig& r) {
             // The saved agent id a-new differs from the intent's a-old, which is also passed as
             // the resume id. The enable is refused before any agent call is made, and the intent
             // is dropped.
             r.prefs.setString(r.agentKey(), u"a-new"_s);
             r.prefs.setString(r.intentKey(), intentFor(u"a-old"_s));
         },
         u"a-old"_s, false, u"开机助手已更换，请重新启用"_s, {}, true, false},
        {"start fails after a create: the agent is deleted",
         [](HelperRig& r) { r.autoReady = false; }, std::nullopt, false,
         u"助手启动失败，请检查所选网络"_s, {u"POST /api/wake/agents"_s, u"DELETE /api/wake/agents/<new>"_s},
         true, false},
        {"start fails after a re-enable: the agent is stopped",
         [](HelperRig& r) {
             // After a successful re-enable of an existing agent, a failed start is undone with a
             // stop rather than a DELETE. In both failure cases the agent id stays saved and no
             // intent is written.
             r.autoReady = false;
             r.wake.service.addAgent({{"id", "a-mine"}});
             r.prefs.setString(r.agentKey(), u"a-mine"_s);
         },
         std::nullopt, false, u"助手启动失败，请检查所选网络"_s,
         {u"POST /api/wake/agents/a-mine/enable"_s, u"POST /api/wake/agents/a-mine/stop"_s}, true, false},
        {"no network selected", [](HelperRig& r) { r.selectNetwork(kEn0), r.agent().setSelectedNetwork(std::nullopt); },
         std::nullopt, false, u"请先选择家庭网络"_s, {}, false, false},
    };
    // Each case gets a fresh rig. Setup runs after bind, so an intent written by a resume case is
    // not picked up as an automatic restart at binding. AutomaticRestart writes its intent before
    // bind to get that restart.
    for (const Case& c : cases) {
        HelperRig rig;
        rig.bind();
        c.setup(rig);
        // When autoReady is off, every start is answered by a scripted child that exits with code
        // 1 on the next event-loop turn. This makes the start fail, so the undo paths run. The
        // QPointer skips the exit if the child has already been destroyed when the zero-delay
        // timer fires.
        if (!rig.autoReady) {
            // The helper exits before its ready line.
            rig.runner.respondToStart([&rig](const RecordingProcessRunner::Run&) -> std::unique_ptr<RunningProcess> {
                auto child = std::make_unique<ScriptedChild>();
                rig.logs.append(child->log());
                QPointer<ScriptedChild> p(child.get());
                QTimer::singleShot(0, [p] {
                    if (p) {
                        p->exit(1);
                    }
                });
                return child;
            });
        }
        EXPECT_EQ(runTask(rig.provider->enableHelper(u"书房 Mac"_s, c.resumeAgentId)), c.result) << c.name;
        EXPECT_EQ(rig.provider->error(), c.error) << c.name;
        // A created id is only known after the run, so "<new>" is swapped for the saved id. When
        // nothing was saved, "?" is used so the mismatch shows in the failure.
        QStringList expected = c.agentCalls;
        const std::optional<QString> saved = rig.prefs.getString(rig.agentKey());
        expected.replaceInStrings(u"<new>"_s, saved.value_or(u"?"_s));
        EXPECT_EQ(rig.agentCalls(), expected) << c.name;
        EXPECT_EQ(saved.has_value(), c.agentSaved) << c.name;
        EXPECT_EQ(rig.prefs.contains(rig.intentKey()), c.intentSaved) << c.name;
        // The provider's view and the channel's view of the helper must both agree with the
        // result.
        EXPECT_EQ(rig.provider->helperStatus().running, c.result) << c.name;
        EXPECT_EQ(rig.channel->status().running, c.result) << c.name;
        EXPECT_FALSE(rig.provider->busy()) << c.name;
        if (c.result) {
            // On success the saved intent must equal exactly what intentFor produces for the saved
            // id with the default name passed above.
            EXPECT_EQ(rig.prefs.getString(rig.intentKey()), intentFor(*saved)) << c.name;
            EXPECT_EQ(rig.provider->helperStatus().agentId, *saved);
            // The enrollment's token went to the helper only.
            const QString token = rig.wake.service.agentTokens().last();
            EXPECT_TRUE(rig.logs.last()->input.contains(token.toUtf8())) << c.name;
            EXPECT_FALSE(rig.allPreferenceText().contains(token)) << c.name;
        }
    }
}

TEST(WakeHomeHelper, SignOutWhileStartingUndoesTheEnrollment)
{
    HelperRig rig;
    rig.bind();
    // With autoReady off and no scripted child, the helper never reports ready. The wait below
    // lets the sign-out land only after the helper has received its input.
    rig.autoReady = false;
    std::optional<bool> result;
    auto enable = [&]() -> QCoro::Task<> { result = co_await rig.provider->enableHelper(u"家中 Mac"_s); };
    auto running = enable();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.logs.isEmpty() && !rig.logs.last()->input.isEmpty(); }, 3000));
    // Signing out mid-start makes the enable return false and the created agent be deleted. The
    // created id itself is still read from the preferences afterwards.
    runTask(rig.provider->stopForAccountExit());
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 3000));
    EXPECT_EQ(result, false);
    const QString created = *rig.prefs.getString(rig.agentKey());
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return rig.wake.service.callLines().contains(u"DELETE /api/wake/agents/"_s + created);
    }, 3000));
    EXPECT_FALSE(rig.channel->status().running);
    for (const auto& log : rig.logs) {
        EXPECT_FALSE(log->running);
    }
    EXPECT_FALSE(rig.prefs.contains(rig.intentKey()));
    EXPECT_FALSE(rig.provider->busy());
}

TEST(WakeHomeHelper, DisableStopsTheHelperAndKeepsTheAgentId)
{
    HelperRig rig;
    rig.bind();
    ASSERT_TRUE(runTask(rig.provider->enableHelper(u"家中 Mac"_s)));
    const QString agentId = *rig.prefs.getString(rig.agentKey());
    rig.wake.service.revokeAgent(agentId); // the stop then answers 404, which is fine

    // Enable and disable issued together: the second is refused, nothing overlaps.
    EXPECT_TRUE(runTask(rig.provider->disableHelper()));
    EXPECT_EQ(rig.provider->error(), std::nullopt);
    EXPECT_FALSE(rig.prefs.contains(rig.intentKey()));
    EXPECT_EQ(rig.prefs.getString(rig.agentKey()), agentId) << "kept for a later re-enable";
    EXPECT_EQ(rig.logs.last()->signalsSent, QStringList{u"TERM"_s});
    EXPECT_TRUE(rig.logs.last()->inputClosed);
    EXPECT_FALSE(rig.provider->helperStatus().running);
    EXPECT_TRUE(rig.wake.service.callLines().contains(u"POST /api/wake/agents/"_s + agentId + u"/stop"_s));

    std::optional<bool> enabled;
    // QCoro tasks start eagerly, so the enable is already in progress and the provider is busy
    // when disableHelper is called right after. The refused disable does not stop the running
    // enable from finishing with a running helper.
    auto enable = [&]() -> QCoro::Task<> { enabled = co_await rig.provider->enableHelper(u"家中 Mac"_s); };
    auto running = enable();
    EXPECT_FALSE(runTask(rig.provider->disableHelper())) << "busy";
    ASSERT_TRUE(QTest::qWaitFor([&] { return enabled.has_value(); }, 3000));
    EXPECT_EQ(enabled, true);
    EXPECT_TRUE(rig.channel->status().running);
}

// With an intent saved before binding, the provider restarts the helper by itself. A missing
// network and unreadable text end in an error while the intent is kept. JSON with the wrong shape
// is dropped without an error.
TEST(WakeHomeHelper, AutomaticRestart)
{
    const struct Case {
        const char* name;
        std::function<QString(HelperRig&)> intent; // the saved resume text, empty: none
        bool listsEn0;
        bool running;
        std::optional<QString> error;
        bool intentKept;
    } cases[] = {
        {"saved network present",
         [](HelperRig& r) {
             r.wake.service.addAgent({{"id", "a-mine"}});
             r.prefs.setString(r.agentKey(), u"a-mine"_s);
             return intentFor(u"a-mine"_s);
         },
         true, true, std::nullopt, true},
        {"saved network absent", [](HelperRig&) { return intentFor(u"a-mine"_s); }, false, false,
         u"上次选择的家庭网络当前不可用，开机助手没有自动恢复"_s, true},
        {"other JSON", [](HelperRig&) { return u"{\"agent_id\":5}"_s; }, true, false, std::nullopt, false},
        {"a JSON array", [](HelperRig&) { return u"[1]"_s; }, true, false, std::nullopt, false},
        {"no JSON", [](HelperRig&) { return u"agent_id=a-mine"_s; }, true, false,
         u"开机助手没有自动恢复，请重新启用"_s, true},
    };
    for (const Case& c : cases) {
        HelperRig rig;
        // The selection is cleared, so a successful restart must restore kEn0 from the intent, as
        // checked below.
        rig.agent().setSelectedNetwork(std::nullopt);
        if (!c.listsEn0) {
            // Only en1 is listed, so the intent's en0 cannot be found.
            rig.listNetworks(R"([{"interface":"en1","ipv4_cidr":"10.0.0.5/24","interface_hardware":"aa:bb:cc:00:00:09"}])");
        }
        rig.prefs.setString(rig.intentKey(), c.intent(rig));
        rig.bind();
        (void)QTest::qWaitFor([&] { return rig.channel->status().running || rig.provider->error(); }, 2000);
        QTest::qWait(50);
        EXPECT_EQ(rig.channel->status().running, c.running) << c.name;
        EXPECT_EQ(rig.provider->error(), c.error) << c.name;
        EXPECT_EQ(rig.prefs.contains(rig.intentKey()), c.intentKept) << c.name;
        if (c.running) {
            // The restart's enable call carries the name stored in the intent as its JSON body.
            EXPECT_EQ(rig.wake.server.requestsTo(u"/api/wake/agents/a-mine/enable"_s).at(0).body,
                      R"({"name":"书房 Mac"})");
            EXPECT_EQ(rig.provider->helperStatus().agentId, u"a-mine"_s);
            EXPECT_EQ(rig.agent().selectedNetwork(), kEn0);
        }
    }
}

TEST(WakeHomeHelper, AccountExitStopsTheHelperAndForgetsTheIntentOnly)
{
    HelperRig rig;
    rig.bind();
    ASSERT_TRUE(runTask(rig.provider->enableHelper(u"家中 Mac"_s)));
    const QString agentId = *rig.prefs.getString(rig.agentKey());
    runTask(rig.provider->stopForAccountExit());
    // Account exit removes only the intent. The saved agent id and the agent on the service stay,
    // and the helper status returns to its default value.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !rig.prefs.contains(rig.intentKey()); }, 2000));
    EXPECT_FALSE(rig.channel->status().running);
    EXPECT_EQ(rig.prefs.getString(rig.agentKey()), agentId);
    EXPECT_TRUE(rig.wake.service.agent(agentId).has_value()) << "registration left as it is";
    EXPECT_EQ(rig.provider->helperStatus(), WakeAgentStatus{});

    // Binding to another server stops a running helper too.
    rig.bind();
    ASSERT_TRUE(runTask(rig.provider->enableHelper(u"家中 Mac"_s)));
    // Rebinding to the same user on another server also stops the helper that was enabled under
    // the first binding.
    runTask(rig.provider->bindAccount(WakeProviderRig::kUser, u"https://other.example"_s));
    EXPECT_FALSE(rig.channel->status().running);
}

TEST(WakeHomeHelper, TokenIsInNoPreferenceAndNoLogLine)
{
    QStringList lines;
    QMutex mutex;
    // Every captured debug-log line is appended under the mutex, so the checks below see all of
    // them.
    DebugLogCapture capture([&](const QString& line) {
        QMutexLocker lock(&mutex);
        lines.append(line);
    });
    HelperRig rig;
    rig.bind();
    ASSERT_TRUE(runTask(rig.provider->enableHelper(u"家中 Mac"_s)));
    EXPECT_TRUE(runTask(rig.provider->disableHelper()));
    // Enabling twice makes at least two enrollments, so more than one token is checked.
    ASSERT_TRUE(runTask(rig.provider->enableHelper(u"家中 Mac"_s)));
    // Failing preference writes make account exit unable to remove the intent. That failure must
    // be logged with the expected prefix, and the log line must still contain no token.
    rig.prefs.setFailWrites(true);
    runTask(rig.provider->stopForAccountExit());
    QTest::qWait(50);
    ASSERT_FALSE(rig.wake.service.agentTokens().isEmpty());
    for (const QString& token : rig.wake.service.agentTokens()) {
        EXPECT_FALSE(rig.allPreferenceText().contains(token));
        for (const QString& line : lines) {
            EXPECT_FALSE(line.contains(token)) << line.toStdString();
        }
    }
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) {
        return l.startsWith(u"[Tessivo] wake helper resume intent not cleared: "_s);
    }));
}

TEST(WakeHomeHelper, FirstBindingAdoptsAHelperOfTheSameAccountAndServerOnly)
{
    const struct {
        const char* name;
        QString user;
        bool sameServer;
        bool adopted;
    } cases[] = {
        {"same account and server", WakeProviderRig::kUser, true, true},
        {"another account", u"u-9"_s, true, false},
        {"another server", WakeProviderRig::kUser, false, false},
    };
    for (const auto& c : cases) {
        HelperRig rig;
        // The helper is started on the channel directly, before any binding, with agent a-1 and
        // token "t". The first bind adopts it only when both the account and the server match;
        // otherwise it stops the helper.
        const QString server = c.sameServer ? rig.base() : u"https://elsewhere.example"_s;
        runTask(rig.channel->start(u"a-1"_s, server, c.user, u"t"_s));
        ASSERT_TRUE(rig.channel->status().running) << c.name;
        rig.bind();
        EXPECT_EQ(rig.channel->status().running, c.adopted) << c.name;
        EXPECT_EQ(rig.provider->helperStatus().running, c.adopted) << c.name;
    }

    // A later binding never adopts: it stops the helper.
    HelperRig rig;
    // Binding u-0 first makes the kUser binding below a later one, and a later binding stops the
    // helper instead of adopting it.
    rig.bind(u"u-0"_s);
    runTask(rig.channel->start(u"a-1"_s, rig.base(), WakeProviderRig::kUser, u"t"_s));
    rig.bind();
    EXPECT_FALSE(rig.channel->status().running);
}

TEST(WakeHomeHelper, SerialChainRunsInOrderAndKeepsEachResult)
{
    WakeProviderChain chain;
    QStringList order;
    // Each step logs "name+" on entry and "name-" after its sleep, then throws or returns the
    // name's length, so "a" gives 1 and "ccc" gives 3. order is captured by reference and the rest
    // by value because the step runs after the factory returns.
    const auto step = [&](QString name, int delayMs, bool fails) {
        return [&order, name, delayMs, fails]() -> QCoro::Task<int> {
            order.append(name + u"+"_s);
            co_await QCoro::sleepFor(std::chrono::milliseconds(delayMs));
            order.append(name + u"-"_s);
            if (fails) {
                throw std::runtime_error("step failed");
            }
            co_return static_cast<int>(name.size());
        };
    };
    std::optional<int> a, c;
    bool bFailed = false;
    auto runA = [&]() -> QCoro::Task<> { a = co_await chain.run<int>(step(u"a"_s, 40, false)); };
    auto runB = [&]() -> QCoro::Task<> {
        try {
            co_await chain.run<int>(step(u"bb"_s, 10, true));
        } catch (const std::runtime_error&) {
            bFailed = true;
        }
    };
    auto runC = [&]() -> QCoro::Task<> { c = co_await chain.run<int>(step(u"ccc"_s, 0, false)); };
    // All three runs are queued at once. a sleeps 40 ms and b only 10 ms, yet b must not begin
    // before "a-", which shows the chain runs one step at a time.
    auto ta = runA();
    auto tb = runB();
    auto tc = runC();
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.has_value(); }, 3000));
    EXPECT_EQ(order, (QStringList{u"a+"_s, u"a-"_s, u"bb+"_s, u"bb-"_s, u"ccc+"_s, u"ccc-"_s}));
    EXPECT_EQ(a, 1);
    EXPECT_TRUE(bFailed);
    EXPECT_EQ(c, 3) << "a failed step does not hold up the next";
}

// Work of an earlier binding, or a wake, still running while the state moves
// on: the newer state is what stays.
TEST(WakeHomeHelper, WorkOverlappingABindingOrAWakeLeavesTheNewerState)
{
    const struct {
        const char* name;
        std::function<void(HelperRig&)> run;
    } cases[] = {
        {"signed out during a refresh, signed in again: the new refresh is not refused",
         [](HelperRig& rig) {
             rig.addWakeableTarget(u"t1"_s);
             rig.bind();
             // The agent listing answers after 300 ms, so the first refresh is still in flight
             // once its targets are in.
             rig.wake.server.answerAfter(u"/api/wake/agents"_s, 300ms, 200, R"({"agents":[]})");
             auto old = rig.provider->refresh();
             ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.provider->targets().isEmpty(); }, 3000));
             runTask(rig.provider->stopForAccountExit());
             rig.bind();
             // A fresh refresh after signing back in must succeed despite the older one still
             // pending. Finishing the older one afterwards must not leave loading set.
             runTask(rig.provider->refresh());
             EXPECT_EQ(rig.provider->targets().size(), 1);
             runTask(std::move(old));
             EXPECT_FALSE(rig.provider->loading());
         }},
        {"re-bound: the previous account's targets go at once",
         [](HelperRig& rig) {
             rig.addWakeableTarget(u"t1"_s);
             rig.bind();
             runTask(rig.provider->refresh());
             rig.ignoreTerm = true; // the helper's stop keeps the re-binding waiting
             ASSERT_TRUE(runTask(rig.provider->enableHelper(u"家中 Mac"_s)));
             QList<qsizetype> notified;
             QObject watching;
             // Each changed signal records the current number of targets. The rebinding started
             // below must report an empty list before it waits for the helper's stop.
             QObject::connect(rig.provider.get(), &WakeProvider::changed, &watching,
                              [&] { notified << rig.provider->targets().size(); });
             auto rebinding = rig.provider->bindAccount(u"u-2"_s, WakeProviderRig::kServer);
             EXPECT_EQ(notified, QList<qsizetype>{0}) << "notified before the helper stopped";
             runTask(std::move(rebinding));
         }},
        {"a refresh reading the history while a wake is sent keeps the new request",
         [](HelperRig& rig) {
             const QString id = rig.addWakeableTarget(u"t1"_s);
             rig.bind();
             runTask(rig.provider->refresh());
             // The refresh's history is read before the wake and answered after it.
             bool first = true;
             // The route builds the history list when the request arrives, but delays only the
             // first answer by 600 ms. std::exchange flips first to false after the first request,
             // so only the refresh's read is stale.
             rig.wake.server.route("GET", u"/api/wake/requests"_s,
                                   [&rig, &first, id](const LoopbackRequest&, LoopbackResponder responder) {
                                       Json list = Json::array();
                                       for (const Json& r : rig.wake.service.requestsOf(id)) {
                                           list.push_back(r);
                                       }
                                       const QByteArray body = FakeWakeService::body({{"requests", list}});
                                       responder.replyAfter(std::exchange(first, false) ? 600ms : 0ms, 200, body);
                                   });
             auto refreshing = rig.provider->refresh();
             // Waiting for three more requests ensures the refresh has issued its history read
             // before the wake is sent.
             ASSERT_TRUE(rig.wake.server.waitForRequests(
                 static_cast<int>(rig.wake.server.requests().size()) + 3, 3s));
             ASSERT_TRUE(runTask(rig.provider->wake(rig.provider->targets().first())));
             ASSERT_EQ(rig.provider->history(id).size(), 1);
             const QString sent = rig.provider->history(id).first().id;
             // The stale history arrives after the wake. The newest entry must still be the
             // request just sent, and the target must still count as waking.
             runTask(std::move(refreshing));
             ASSERT_FALSE(rig.provider->history(id).isEmpty());
             EXPECT_EQ(rig.provider->history(id).first().id, sent);
             EXPECT_TRUE(rig.provider->isWaking(rig.provider->targets().first()));
         }},
        {"the app ends while the sign-out stops the helper: no resume at the next start",
         [](HelperRig& rig) {
             rig.bind();
             // With TERM ignored, the sign-out's stop takes longer than the 10 ms wait. The
             // provider is then destroyed while the exit is still pending, and the intent must be
             // gone anyway.
             rig.ignoreTerm = true;
             ASSERT_TRUE(runTask(rig.provider->enableHelper(u"家中 Mac"_s)));
             ASSERT_TRUE(rig.prefs.contains(rig.intentKey()));
             auto exiting = rig.provider->stopForAccountExit();
             QTest::qWait(10);
             rig.provider.reset(); // the app is gone before both stops ended
             QTest::qWait(300);
             EXPECT_FALSE(rig.prefs.contains(rig.intentKey()));
         }},
    };
    for (const auto& c : cases) {
        // The trace names the case in every failure, and each case builds its own rig.
        SCOPED_TRACE(c.name);
        HelperRig rig;
        c.run(rig);
    }
}
