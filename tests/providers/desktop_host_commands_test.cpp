// Hosted commands: every kind and payload, and the incoming-request prompt.
#include "providers/desktop_host_provider_fixture.h"

#include <QPushButton>

using namespace Qt::StringLiterals;
using namespace tessivo;
using namespace tessivo::test;
using Json = FakeRelayService::Json;

namespace {

// Adds a send helper that queues one command on the fake relay and steps the clock until the
// host's command loop has dealt with it.
class DesktopHostCommandsTest : public DesktopHostFixture {
protected:
    /// Queues one command and steps the 150 ms loop until it was answered,
    /// or (when it gets no answer) until the loop polled again after it.
    std::optional<FakeRelayService::Result> send(const QString& id, const QString& kind,
                                                 const Json& payload)
    {
        // The poll count is taken before queueing. For a command that gets no answer, the loop
        // then stops once one full poll has run after it, instead of running the whole 3 s.
        const int polls = relay->pollCount();
        relay->queueCommand(id, kind, payload);
        // The clock moves in 150 ms steps, one command-poll interval each, for at most 3000 ms.
        advanceUntil([&] { return relay->resultFor(id) || relay->pollCount() > polls + 1; }, 150,
                     3000);
        // nullopt means the host posted no result for this id.
        return relay->resultFor(id);
    }
};

TEST_F(DesktopHostCommandsTest, EachKindCallsTheServiceAndAnswers)
{
    // call is the recorded input calls joined by "|". An empty ok means that no result may be
    // posted at all.
    struct Case {
        const char* kind;
        Json payload;
        /// What the input recorded ("" for nothing).
        QString call;
        /// none: no result at all.
        std::optional<bool> ok;
        QString text;
    };
    // Positions are fractions of the screen. The expected calls follow a 1000 by 500 screen: x
    // 0.5, y 0.25 gives 500,125, and a drag to 1,1 gives 1000,500. A missing field gives ok false
    // with no input, while a field of the wrong type gets no answer. A trust without peerOs, and
    // an unknown kind, answer false.
    const QList<Case> cases = {
        {"tap", {{"x", 0.5}, {"y", 0.25}}, u"click 500,125"_s, true, {}},
        {"tap", {{"x", 1}, {"y", 0}}, u"click 1000,0"_s, true, {}},
        {"tap", {{"x", 0.5}}, {}, false, {}},
        {"tap", {{"x", "0.5"}, {"y", 0.5}}, {}, std::nullopt, {}},
        {"long_press", {{"x", 0.1}, {"y", 0.2}}, u"right 100,100"_s, true, {}},
        {"drag",
         {{"startX", 0}, {"startY", 0}, {"endX", 1}, {"endY", 1}},
         u"drag 0,0 1000,500"_s,
         true,
         {}},
        {"drag", {{"startX", 0}, {"startY", 0}, {"endX", 1}}, {}, false, {}},
        {"action", {{"action", "scroll_up"}}, u"scroll 3"_s, true, {}},
        {"action", {{"action", ""}}, {}, false, {}},
        {"action", Json::object(), {}, false, {}},
        {"text", {{"text", "héllo"}}, u"type héllo"_s, true, {}},
        {"text", Json::object(), {}, false, {}},
        {"clipboard_set", {{"text", "copied"}}, u"clipboard copied"_s, true, {}},
        {"clipboard_set", {{"text", 5}}, {}, std::nullopt, {}},
        {"clipboard_get", Json::object(), {}, true, u"clip"_s},
        {"list_displays", Json::object(), {}, true, uR"([{"name":"Main"}])"_s},
        {"trust", {{"deviceId", "222333444"}, {"hostname", "Viewer"}}, {}, false, {}},
        {"reboot", Json::object(), {}, false, {}},
    };
    startRegistered();
    int n = 0;
    for (const Case& c : cases) {
        // Ids are unique per row, so resultFor finds only this row's answer.
        const QString id = u"cmd-%1"_s.arg(++n);
        SCOPED_TRACE(std::string(c.kind) + " " + c.payload.dump());
        // Cleared per row, so only this row's input calls are compared.
        input.calls.clear();
        const auto result = send(id, QString::fromLatin1(c.kind), c.payload);
        EXPECT_EQ(input.calls.join(u"|"_s), c.call);
        if (!c.ok) {
            EXPECT_FALSE(result.has_value()) << "a payload of the wrong type gets no answer";
            continue;
        }
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->ok, *c.ok);
        EXPECT_EQ(result->text, c.text);
        // An empty text is sent with no text key at all, so hasText follows whether the expected
        // text is empty.
        EXPECT_EQ(result->hasText, !c.text.isEmpty()) << "no text is sent as no key";
        // Every answer carries the host token from the first registration that the relay issued.
        EXPECT_EQ(result->hostToken, relay->tokensIssued().value(0));
    }

    // An empty command id is dropped unanswered.
    input.calls.clear();
    // Results are counted, since a command without an id cannot be looked up with resultFor.
    const int answered = int(relay->results().size());
    send(QString(), u"tap"_s, {{"x", 0.5}, {"y", 0.5}});
    EXPECT_TRUE(input.calls.isEmpty());
    EXPECT_EQ(relay->results().size(), answered);
}

TEST_F(DesktopHostCommandsTest, TrustStoresTheViewerAndRegistersTheNewList)
{
    startRegistered();
    // Counted first, so the later check needs at least one registration made after the trust.
    const int registrations = int(relay->registrations().size());
    const auto result =
        send(u"t1"_s, u"trust"_s,
             {{"deviceId", "222333444"}, {"hostname", "Viewer"}, {"peerOs", "windows"}});
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->ok);
    // Only the viewer from the trust command is stored.
    EXPECT_EQ(runTask(bridge->listTrustedIncomingViewerIds()), QStringList{u"222333444"_s});
    ASSERT_GT(relay->registrations().size(), registrations);
    EXPECT_EQ(relay->registrations().last()["trusted_viewers"], Json::array({"222333444"}));
}

TEST_F(DesktopHostCommandsTest, ATrustDuringARegistrationGetsOneMoreRegistration)
{
    startRegistered();
    // Hold the timer's registration, then let a trust arrive meanwhile.
    std::optional<LoopbackResponder> held;
    // This route replaces the relay's register handler. The first POST is parked, and every later
    // one is answered at once with the same token.
    server.route(QByteArray("POST"), QString::fromLatin1(kRegister),
                 [&](const LoopbackRequest&, LoopbackResponder responder) {
                     if (!held) {
                         held = responder;
                     } else {
                         responder.reply(200, R"({"host_token":"host-token-1"})",
                                         {{"Content-Type", "application/json"}});
                     }
                 });
    // Moving 10 s fires the periodic registration, which the route parks.
    clock.advance(10'000);
    ASSERT_TRUE(waitUntil([&] { return held.has_value(); }));
    relay->queueCommand(u"t1"_s, u"trust"_s,
                        {{"deviceId", "222333444"}, {"hostname", "Viewer"}, {"peerOs", "linux"}});
    // The trust is stored while that registration is still unanswered.
    ASSERT_TRUE(advanceUntil(
        [&] { return runTask(bridge->listTrustedIncomingViewerIds()).size() == 1; }, 150, 3000));
    // Releasing the parked registration has to make the host register once more, since the trusted
    // list changed while the request was in flight.
    held->reply(200, R"({"host_token":"host-token-1"})", {{"Content-Type", "application/json"}});

    ASSERT_TRUE(relay->waitForResults(1));
    const QList<LoopbackRequest> sent = server.requestsTo(QString::fromLatin1(kRegister));
    // At least three: the one sent when hosting started, the held one and the follow-up.
    ASSERT_GE(sent.size(), 3);
    const Json last = Json::parse(sent.last().body.toStdString());
    EXPECT_EQ(last["trusted_viewers"], Json::array({"222333444"}))
        << "the follow-up registration carries the viewer trusted meanwhile";
}

TEST_F(DesktopHostCommandsTest, IncomingRequestAsksTheUserAndHoldsThePollMeanwhile)
{
    startRegistered();
    // The tap is queued behind the request, so it shows that nothing after the request is fetched
    // or run until the prompt closes.
    relay->queueCommand(u"in1"_s, u"incoming_request"_s, {{"deviceId", "555666777"}});
    relay->queueCommand(u"tap1"_s, u"tap"_s, {{"x", 0.5}, {"y", 0.5}});
    ASSERT_TRUE(advanceUntil([&] { return prompt.isOpen(); }, 150, 3000));
    ASSERT_EQ(prompt.asked.size(), 1);
    EXPECT_EQ(prompt.asked.at(0).deviceId, u"555666777"_s);
    // A request without hostname or peerOs is shown with fixed fallback texts.
    EXPECT_EQ(prompt.asked.at(0).hostname, u"未知设备"_s);
    EXPECT_EQ(prompt.asked.at(0).peerOs, u"未知"_s);
    EXPECT_FALSE(channel.callsOf(u"activateApp"_s).isEmpty()) << "the app comes to the front";

    // While the prompt is open nothing else is fetched.
    const int polls = relay->pollCount();
    // Ten 150 ms steps cover ten poll intervals, and the poll count must not move during them.
    for (int i = 0; i < 10; ++i) {
        clock.advance(150);
    }
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(relay->pollCount(), polls);
    EXPECT_TRUE(input.calls.isEmpty());

    prompt.reply(true);
    // Both answers are posted in queue order: first the request, then the tap.
    ASSERT_TRUE(advanceUntil([&] { return relay->results().size() == 2; }, 150, 3000));
    EXPECT_EQ(relay->results().at(0).commandId, u"in1"_s);
    EXPECT_TRUE(relay->results().at(0).ok);
    EXPECT_FALSE(relay->results().at(0).hasText) << "an answered request has no text";
    EXPECT_EQ(relay->results().at(1).commandId, u"tap1"_s);
    EXPECT_EQ(input.calls, QStringList{u"click 500,250"_s});
    EXPECT_TRUE(runTask(bridge->listTrustedIncomingViewerIds()).isEmpty())
        << "accepting does not trust the viewer for later";
}

// Three requests in turn: one declined by the user, one with no view to ask in, and one whose
// hosting is switched off before the answer.
TEST_F(DesktopHostCommandsTest, IncomingRequestOutcomes)
{
    startRegistered();

    // Declined.
    relay->queueCommand(u"in1"_s, u"incoming_request"_s,
                        {{"deviceId", "555666777"}, {"hostname", "Laptop"}, {"peerOs", "android"}});
    ASSERT_TRUE(advanceUntil([&] { return prompt.isOpen(); }, 150, 3000));
    EXPECT_EQ(prompt.asked.last().hostname, u"Laptop"_s);
    prompt.reply(false);
    ASSERT_TRUE(advanceUntil([&] { return relay->resultFor(u"in1"_s).has_value(); }, 150, 3000));
    EXPECT_FALSE(relay->resultFor(u"in1"_s)->ok);
    EXPECT_FALSE(relay->resultFor(u"in1"_s)->hasText);

    // No view to ask in for 2 s.
    viewAvailable = false;
    // With no view available, the request is answered false with host_ui_unavailable after the
    // wait. Steps of 120 ms up to 4 s cover the 2 s, and the prompt count staying at one shows
    // that no prompt opened.
    relay->queueCommand(u"in2"_s, u"incoming_request"_s, {{"deviceId", "555666777"}});
    ASSERT_TRUE(advanceUntil([&] { return relay->resultFor(u"in2"_s).has_value(); }, 120, 4000));
    EXPECT_FALSE(relay->resultFor(u"in2"_s)->ok);
    EXPECT_EQ(relay->resultFor(u"in2"_s)->text, u"host_ui_unavailable"_s);
    EXPECT_EQ(prompt.asked.size(), 1);
    viewAvailable = true;

    // Hosting switched off while the prompt is open: the answer goes nowhere.
    relay->queueCommand(u"in3"_s, u"incoming_request"_s, {{"deviceId", "555666777"}});
    ASSERT_TRUE(advanceUntil([&] { return prompt.isOpen(); }, 150, 3000));
    // Hosting stops while the prompt is open, so the reply given after it posts no result.
    runTask(holder->stopHosting());
    prompt.reply(true);
    waitUntil([] { return false; }, 300);
    EXPECT_FALSE(relay->resultFor(u"in3"_s).has_value());
}

TEST_F(DesktopHostCommandsTest, TheDesktopPromptAnswersWhatTheUserClicks)
{
    // The holder is rebuilt with a true second argument, and the view is shown at 900 by 600, so
    // the prompt appears as real widgets that the loop can search.
    makeHolder(hostLimits(), true);
    view.resize(900, 600);
    view.show();
    startRegistered();
    relay->queueCommand(u"in1"_s, u"incoming_request"_s,
                        {{"deviceId", "555666777"}, {"hostname", "Laptop"}, {"peerOs", "macos"}});
    QPushButton* accept = nullptr;
    ASSERT_TRUE(advanceUntil(
        [&] {
            // The accept button is found by its label and its visibility, and the loop keeps
            // stepping the command poll until one appears.
            for (QPushButton* b : view.findChildren<QPushButton*>()) {
                if (b->text() == u"接受"_s && b->isVisible()) {
                    accept = b;
                }
            }
            return accept != nullptr;
        },
        150, 3000));
    // A real mouse click must lead to a true answer for the request.
    QTest::mouseClick(accept, Qt::LeftButton);
    ASSERT_TRUE(advanceUntil([&] { return relay->resultFor(u"in1"_s).has_value(); }, 150, 3000));
    EXPECT_TRUE(relay->resultFor(u"in1"_s)->ok);
}

} // namespace
