// Hosted commands of the mobile host: every kind, the back-off after a
// failed cycle, and the incoming-request prompt.
#include "providers/android_host_fixture.h"

using namespace Qt::StringLiterals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

// The relay's command-poll path, which the back-off tests script to fail.
const QString kPoll = u"/api/preview/host/control/poll"_s;

class AndroidHostCommandsTest : public AndroidHostFixture {
protected:
    /// Queues one command and steps the 60 ms loop until it was answered,
    /// or (when it gets no answer) until the loop polled twice after it.
    std::optional<FakeRelayService::Result> send(const QString& id, const QString& kind,
                                                 const Json& payload)
    {
        // Polls are counted before queueing, so a command that gets no result returns nullopt once
        // more than two further polls have passed; time moves in 60 ms steps for at most 4000 ms.
        const int polls = relay->pollCount();
        relay->queueCommand(id, kind, payload);
        advanceUntil([&] { return relay->resultFor(id) || relay->pollCount() > polls + 2; }, 60,
                     4000);
        return relay->resultFor(id);
    }

    /// Steps the clock 10 ms at a time until the next command poll arrives;
    /// the clock time that took.
    qint64 untilNextPoll(qint64 maxMs = 5'000)
    {
        const int before = relay->pollCount();
        const qint64 start = clock.monotonicMs();
        // Each 10 ms clock step waits up to 3 ms of real time for a poll, so a measured gap can
        // exceed the loop's delay by a step or more; the tests allow 100 ms of slack.
        while (clock.monotonicMs() - start <= maxMs) {
            if (QTest::qWaitFor([&] { return relay->pollCount() > before; }, 3)) {
                break;
            }
            clock.advance(10);
        }
        // Its answer is handled before the clock moves on.
        QTest::qWait(30);
        return clock.monotonicMs() - start;
    }
};

TEST_F(AndroidHostCommandsTest, EachKindReachesTheNativeSide)
{
    struct Case {
        const char* kind;
        Json payload;
        /// The native call and its argument; none for no call.
        QString method;
        QVariant arguments;
        bool ok;
        QString text;
    };
    const auto xy = [](double x, double y) { return QVariantMap{{u"x"_s, x}, {u"y"_s, y}}; };
    // Rules shown here: tap needs x and y; drag needs all four ends; drag_path needs two or more
    // points and keeps the first two numbers of each; fps is cut to an integer (29.7 to 29);
    // "wake_screen" calls wakeScreen rather than performRemoteAction. Trust without peerOs,
    // list_displays and reboot fail with no native call.
    const QList<Case> cases = {
        {"tap", {{"x", 0.5}, {"y", 0.25}}, u"showRemoteTapIndicator"_s, xy(0.5, 0.25), true, {}},
        {"tap", {{"x", 1}, {"y", 0}}, u"showRemoteTapIndicator"_s, xy(1, 0), true, {}},
        {"tap", {{"x", 0.5}}, {}, {}, false, {}},
        {"long_press", {{"x", 0.1}, {"y", 0.2}}, u"performRemoteLongPress"_s, xy(0.1, 0.2), true, {}},
        {"drag",
         {{"startX", 0}, {"startY", 0.5}, {"endX", 1}, {"endY", 0.5}},
         u"performRemoteDrag"_s,
         QVariantMap{{u"startX"_s, 0.0}, {u"startY"_s, 0.5}, {u"endX"_s, 1.0}, {u"endY"_s, 0.5}},
         true,
         {}},
        {"drag", {{"startX", 0}, {"startY", 0}, {"endX", 1}}, {}, {}, false, {}},
        {"drag_path",
         {{"points", {{0.1, 0.2}, {0.3, 0.4, 9}}}},
         u"performRemoteDragPath"_s,
         QVariantMap{{u"points"_s, QVariantList{QVariantList{0.1, 0.2}, QVariantList{0.3, 0.4}}}},
         true,
         {}},
        {"drag_path", {{"points", {{0.1, 0.2}}}}, {}, {}, false, {}},
        {"drag_path", Json::object(), {}, {}, false, {}},
        {"action", {{"action", "wake_screen"}}, u"wakeScreen"_s, {}, true, {}},
        {"action", {{"action", "home"}}, u"performRemoteAction"_s,
         QVariantMap{{u"action"_s, u"home"_s}}, true, {}},
        {"action", {{"action", ""}}, {}, {}, false, {}},
        {"text", {{"text", "héllo"}}, u"performRemoteTextInput"_s,
         QVariantMap{{u"text"_s, u"héllo"_s}}, true, {}},
        {"text", Json::object(), {}, {}, false, {}},
        {"clipboard_set", {{"text", "copied"}}, u"setClipboardText"_s,
         QVariantMap{{u"text"_s, u"copied"_s}}, true, {}},
        {"clipboard_get", Json::object(), u"getClipboardText"_s, {}, true, u"clip"_s},
        {"quality", {{"quality", 0.6}, {"fps", 29.7}}, u"setCaptureQuality"_s,
         QVariantMap{{u"quality"_s, 0.6}, {u"fps"_s, 29}}, true, {}},
        {"quality", {{"fps", 30}}, {}, {}, false, {}},
        {"trust", {{"deviceId", "222333444"}, {"hostname", "Viewer"}}, {}, {}, false, {}},
        {"list_displays", Json::object(), {}, {}, false, {}},
        {"reboot", Json::object(), {}, {}, false, {}},
    };
    startHosting();
    // For these input calls the views must be notified before the native side is called.
    const QStringList inputs = {u"showRemoteTapIndicator"_s, u"performRemoteLongPress"_s,
                                u"performRemoteDrag"_s,      u"performRemoteDragPath"_s,
                                u"wakeScreen"_s,             u"performRemoteAction"_s,
                                u"performRemoteTextInput"_s, u"setClipboardText"_s};
    int n = 0;
    for (const Case& c : cases) {
        const QString id = u"cmd-%1"_s.arg(++n);
        SCOPED_TRACE(std::string(c.kind) + " " + c.payload.dump());
        channel.clearCalls();
        events.clear();
        const auto result = send(id, QString::fromLatin1(c.kind), c.payload);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->ok, c.ok);
        EXPECT_EQ(result->text, c.text);
        // An empty text means the result has no text key at all, not an empty string.
        EXPECT_EQ(result->hasText, !c.text.isEmpty()) << "no text is sent as no key";
        QStringList called;
        for (const auto& call : channel.calls()) {
            // The host loop makes these frame and capture-state calls on its own, so they are left
            // out of the comparison.
            if (call.method != u"getLatestCapturedFrame"_s &&
                call.method != u"getScreenCaptureState"_s) {
                called << call.method;
            }
        }
        if (c.method.isEmpty()) {
            EXPECT_TRUE(called.isEmpty()) << called.join(u' ').toStdString();
            continue;
        }
        ASSERT_EQ(called, QStringList{c.method});
        if (c.arguments.isValid()) {
            EXPECT_EQ(channel.callsOf(c.method).first().arguments, c.arguments);
        }
        if (inputs.contains(c.method)) {
            EXPECT_EQ(events, (QStringList{u"notify"_s, c.method})) << "views hear of it first";
        } else if (c.method == u"getClipboardText"_s) {
            EXPECT_EQ(events, (QStringList{c.method, u"notify"_s})) << "after the read";
        }
    }
}

TEST_F(AndroidHostCommandsTest, TrustWakesTrustsAndRegisters)
{
    startHosting();
    // Registrations are counted first, so a new registration listing the trusted viewer can be
    // told apart from earlier ones.
    const int registrations = int(relay->registrations().size());
    const auto result = send(u"t1"_s, u"trust"_s,
                             {{"deviceId", "222333444"}, {"hostname", "Viewer"}, {"peerOs", "ios"}});
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok);
    EXPECT_EQ(callsOf("wakeScreen"), 1);
    EXPECT_EQ(runTask(bridge->listTrustedIncomingViewerIds()), QStringList{u"222333444"_s});
    ASSERT_GT(relay->registrations().size(), registrations);
    EXPECT_EQ(relay->registrations().last()["trusted_viewers"], Json::array({"222333444"}));
}

TEST_F(AndroidHostCommandsTest, AFailedCycleSendsNoResultAndBacksOff)
{
    startHosting();
    // A value of the wrong type, and a drag point that is no number.
    for (const auto& [kind, payload] :
         QList<std::pair<QString, Json>>{{u"tap"_s, {{"x", "0.5"}, {"y", 0.5}}},
                                         {u"drag_path"_s, {{"points", {{0.1, "a"}, {0.2, 0.3}}}}}}) {
        SCOPED_TRACE(kind.toStdString());
        channel.clearCalls();
        EXPECT_FALSE(send(u"bad-"_s + kind, kind, payload));
        EXPECT_EQ(callsOf("showRemoteTapIndicator") + callsOf("performRemoteDragPath"), 0);
    }
    // A failing channel call fails the cycle too.
    inputResult = true;
    // Makes this channel method fail, which must also leave the command with no posted result.
    channel.failWith(u"performRemoteTextInput"_s, u"ERR"_s);
    EXPECT_FALSE(send(u"text-1"_s, u"text"_s, {{"text", "x"}}));
}

TEST_F(AndroidHostCommandsTest, BackOffGrowsPerFailureAndAnAnswerResetsIt)
{
    startHosting();
    // Waits until the first poll is open before scripting failures, so the failures start with the
    // next poll.
    ASSERT_TRUE(relay->waitForWaitingPolls(1));
    relay->script(kPoll, 500, "down");
    untilNextPoll(); // the first failing poll
    // Each failed poll adds 250 ms of delay: 250, then 500, then 750 after the third failure. The
    // poll that ends the 750 ms wait is answered because the script is cleared first.
    for (const qint64 expected : {250, 500, 750}) {
        SCOPED_TRACE(expected);
        if (expected == 750) {
            // That poll is answered (empty): the delay starts over.
            relay->clearScript(kPoll);
        }
        const qint64 gap = untilNextPoll();
        EXPECT_GE(gap, expected);
        EXPECT_LT(gap, expected + 100);
    }
    relay->script(kPoll, 500, "down");
    QTest::qWait(200);
    // After an answered poll the next one follows at once; only the failure after it waits again,
    // starting over at 250 ms.
    EXPECT_LT(untilNextPoll(), 100) << "no delay after an answered poll";
    const qint64 gap = untilNextPoll();
    EXPECT_GE(gap, 250);
    EXPECT_LT(gap, 350);
}

TEST_F(AndroidHostCommandsTest, BackOffStopsAtItsCeiling)
{
    // With a 600 ms ceiling the gaps run 250, 500, then min(750, 600) = 600, and stay at 600.
    AndroidHostProvider::Limits limits = hostLimits();
    limits.commandBackoffMaxMs = 600;
    makeHolder(limits);
    relay->script(kPoll, 500, "down");
    startHosting();
    // Failures are scripted before hosting starts, so the very first poll fails; the short wait
    // lets that failure be handled.
    ASSERT_TRUE(waitUntil([&] { return relay->pollCount() == 1; }));
    QTest::qWait(30);
    for (const qint64 expected : {250, 500, 600, 600}) {
        SCOPED_TRACE(expected);
        const qint64 gap = untilNextPoll();
        EXPECT_GE(gap, expected);
        EXPECT_LT(gap, expected + 100);
    }
}

TEST_F(AndroidHostCommandsTest, IncomingRequestNeedsAViewNow)
{
    startHosting();
    // With no view available, an incoming request is answered ok=false without asking; a request
    // without a deviceId also fails.
    viewAvailable = false;
    const auto declined = send(u"in-1"_s, u"incoming_request"_s, {{"deviceId", "222333444"}});
    ASSERT_TRUE(declined);
    EXPECT_FALSE(declined->ok);
    EXPECT_TRUE(prompt.asked.isEmpty());
    const auto noId = send(u"in-2"_s, u"incoming_request"_s, {{"hostname", "Viewer"}});
    ASSERT_TRUE(noId);
    EXPECT_FALSE(noId->ok);

    viewAvailable = true;
    relay->queueCommand(u"in-3"_s, u"incoming_request"_s, {{"deviceId", "222333444"}});
    ASSERT_TRUE(advanceUntil([&] { return prompt.isOpen(); }, 60, 2000));
    ASSERT_EQ(prompt.asked.size(), 1);
    // A request that carries only a deviceId is shown with fallback labels for the name and
    // platform.
    EXPECT_EQ(prompt.asked.first(),
              (IncomingConnectionRequest{u"222333444"_s, u"未知设备"_s, u"未知"_s}));

    // While the prompt is open no further command is fetched.
    const int polls = relay->pollCount();
    relay->queueCommand(u"tap-1"_s, u"tap"_s, {{"x", 0.5}, {"y", 0.5}});
    clock.advance(2'000);
    QTest::qWait(100);
    // While the prompt is open, polling stops even across 2 s of clock time; replying resumes it,
    // and both the queued tap and in-3 get results.
    EXPECT_EQ(relay->pollCount(), polls);
    prompt.reply(true);
    ASSERT_TRUE(advanceUntil([&] { return relay->resultFor(u"tap-1"_s).has_value(); }, 60, 2000));
    EXPECT_TRUE(relay->resultFor(u"in-3"_s)->ok);
}

TEST_F(AndroidHostCommandsTest, ViewerQualityRequests)
{
    struct Case {
        Json payload;
        bool accepted;
        bool ok;
        /// What "setCaptureQuality" got; none for no call.
        QVariant arguments;
    };
    // Quality alone needs no fps, and 5 is passed on as 5.0 without clamping. Without quality, or
    // with an fps of ±1e12, the request fails before any call. A refusal from the native side
    // still makes the call but answers ok=false.
    const QList<Case> cases = {
        {{{"quality", 0.8}, {"fps", 29.7}}, true, true,
         QVariantMap{{u"quality"_s, 0.8}, {u"fps"_s, 29}}},
        {{{"quality", 5}}, true, true, QVariantMap{{u"quality"_s, 5.0}}},
        {{{"fps", 30}}, true, false, {}},
        {{{"quality", 0.8}, {"fps", 1e12}}, true, false, {}},
        {{{"quality", 0.8}, {"fps", -1e12}}, true, false, {}},
        {{{"quality", 1.0}}, false, false, QVariantMap{{u"quality"_s, 1.0}}},
    };
    startHosting();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        qualityAccepted = c.accepted;
        channel.clearCalls();
        events.clear();
        const auto result = send(u"q-%1"_s.arg(++n), u"quality"_s, c.payload);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->ok, c.ok);
        const auto calls = channel.callsOf(u"setCaptureQuality"_s);
        if (!c.arguments.isValid()) {
            EXPECT_TRUE(calls.isEmpty());
            continue;
        }
        ASSERT_EQ(calls.size(), 1);
        EXPECT_EQ(calls.first().arguments, c.arguments);
        // Only an accepted change is shown to the views as an event.
        EXPECT_EQ(events.size(), c.ok ? 1 : 0) << "a taken request is shown";
    }
}

TEST_F(AndroidHostCommandsTest, ARefusedQualityChangesNothing)
{
    startHosting();
    qualityAccepted = false;
    // The refused 1.0 must leave the quality in force unchanged, so the slow-upload step below
    // starts from it and reaches 0.5.
    ASSERT_TRUE(send(u"q-1"_s, u"quality"_s, {{"quality", 1.0}}));
    // A slow upload steps down from the quality in force: 0.75 to 0.5, not 1.0 to 0.75.
    qualityAccepted = true;
    channel.clearCalls();
    slowUpload(1'000, 400);
    // Exactly one step down is expected from the slow upload.
    ASSERT_TRUE(waitUntil([&] { return callsOf("setCaptureQuality") == 1; }));
    EXPECT_EQ(channel.callsOf(u"setCaptureQuality"_s).first().arguments,
              QVariant(QVariantMap{{u"quality"_s, 0.5}}));
}

} // namespace
