// The mobile host holder: idle on the desktop, its start-up, registration
// and disposal.
#include "providers/android_host_fixture.h"

#include "platform/http_client.h"
#include "platform/http_request.h"
#include "platform/http_response.h"

using namespace Qt::StringLiterals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

// Adds nothing to the fixture. Each test below works through its members: the holder, the native
// channel's call log, the clock, the recorded events, the relay, the preferences and the scripted
// start-up inputs.
class AndroidHostProviderTest : public AndroidHostFixture {};

TEST_F(AndroidHostProviderTest, InitializeFalseLeavesEverythingIdle)
{
    // Passing false to initialize is the desktop case. After a minute of clock time, disposal and
    // one more second, the holder must have made no channel call, left no timer, emitted no event
    // and registered nothing with the relay.
    runTask(holder->initialize(false));
    clock.advance(60'000);
    holder->dispose();
    clock.advance(1'000);

    EXPECT_TRUE(channel.calls().isEmpty());
    EXPECT_EQ(clock.activeTimerCount(), 0);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(relay->registrations().isEmpty());
    EXPECT_FALSE(holder->endpoint());
    EXPECT_FALSE(holder->busy());
    EXPECT_FALSE(holder->error());
    EXPECT_FALSE(holder->localDevice());
    EXPECT_FALSE(holder->latestFrame());
    EXPECT_FALSE(holder->guardModeEnabled());
    EXPECT_FALSE(holder->keepScreenAwake());
    // The state must equal a default-constructed AndroidHostState, and the next two checks pin
    // that default to the state text idle and an empty manufacturer.
    EXPECT_EQ(holder->hostState(), AndroidHostState());
    EXPECT_EQ(holder->hostState().state, u"idle"_s);
    EXPECT_EQ(holder->hostState().manufacturer, QString());
}

TEST_F(AndroidHostProviderTest, StartUpDecidesWhetherTheLoopRuns)
{
    // A row sets the stored guard preference (nullopt removes it), the capture permission and
    // whether the service already runs. It then gives what initialize(true) must do: whether
    // startScreenCaptureService is called and whether hosting follows.
    struct Case {
        const char* name;
        std::optional<bool> guard;
        bool permission;
        bool running;
        bool startCalled;
        bool hosting;
    };
    // Only guard on with permission starts a stopped service. An already running service hosts
    // even with the guard off, while guard off, no preference or no permission leave it stopped
    // and not hosting.
    const QList<Case> cases = {
        {"guard on, permitted, stopped: start the service", true, true, false, true, true},
        {"guard off: wait with the service stopped", false, true, false, false, false},
        {"no guard preference: as off", std::nullopt, true, false, false, false},
        {"guard on without permission: wait", true, false, false, false, false},
        {"already running: host", false, true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // State from the previous row is cleared before makeHolder builds a new holder, so each
        // row starts with an empty call log, no events and no stored guard preference.
        channel.clearCalls();
        events.clear();
        prefs.remove(AndroidHostProvider::guardModeKey);
        if (c.guard) {
            prefs.setBool(AndroidHostProvider::guardModeKey, *c.guard);
        }
        permission = c.permission;
        running = c.running;
        makeHolder();

        runTask(holder->initialize(true));
        EXPECT_FALSE(holder->busy());
        EXPECT_FALSE(holder->error());
        EXPECT_TRUE(holder->localDevice());
        // A missing guard preference reads as off.
        EXPECT_EQ(holder->guardModeEnabled(), c.guard.value_or(false));
        EXPECT_EQ(callsOf("startScreenCaptureService"), c.startCalled ? 1 : 0);
        // Hosting shows four ways: the state reports running, setKeepScreenOn was called exactly
        // once, an endpoint exists and the frame loop has asked for a frame. Timers exist only
        // while hosting.
        EXPECT_EQ(holder->hostState().isRunning, c.hosting);
        EXPECT_EQ(callsOf("setKeepScreenOn"), c.hosting ? 1 : 0);
        EXPECT_EQ(holder->endpoint().has_value(), c.hosting);
        EXPECT_EQ(callsOf("getLatestCapturedFrame") > 0, c.hosting);
        if (c.hosting) {
            EXPECT_GT(clock.activeTimerCount(), 0);
        } else {
            EXPECT_EQ(clock.activeTimerCount(), 0);
        }
        EXPECT_EQ(events.first(), u"notify"_s) << "busy is shown";
    }
}

TEST_F(AndroidHostProviderTest, AFailingStepIsTheErrorAndStopsTheStartUp)
{
    // Each row breaks one start-up step, in order: the identity write, the keep-awake call, the
    // status read and the keep-screen-on call. notCalled names the following step, which must then
    // never run.
    struct Case {
        const char* name;
        std::function<void()> script;
        QString error;
        const char* notCalled;
    };
    const QList<Case> cases = {
        {"identity",
         [this] { prefs.setFailWrites(true); },
         {},
         "setHostKeepScreenAwake"},
        {"keep-awake call without a native side",
         [this] { channel.missing(u"setHostKeepScreenAwake"_s); },
         u"No implementation found for method setHostKeepScreenAwake on channel "
         u"com.kvx.tessivo/android_host"_s,
         "getScreenCaptureState"},
        {"status read",
         [this] { channel.failWith(u"getScreenCaptureState"_s, u"ERR"_s, u"gone"_s); },
         u"ERR: gone"_s,
         "setKeepScreenOn"},
        {"keep-screen-on call",
         [this] { channel.failWith(u"setKeepScreenOn"_s, u"ERR"_s, u"busy"_s); },
         u"ERR: busy"_s,
         "getLatestCapturedFrame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Writes are allowed again and the device id removed so each row's identity step runs
        // afresh. scriptNativeSide restores the native answers before the row's script breaks one.
        prefs.setFailWrites(false);
        prefs.remove(bridge_keys::deviceId);
        channel.clearCalls();
        scriptNativeSide();
        c.script();
        makeHolder();
        // busyStates records busy at every changed signal, so exactly true then false means busy
        // was raised once and dropped once even though the start-up failed.
        QList<bool> busyStates;
        QObject::connect(holder.get(), &AndroidHostProvider::changed, holder.get(),
                         [&] { busyStates << holder->busy(); });

        runTask(holder->initialize(true));
        ASSERT_TRUE(holder->error());
        // The identity row gives no text, so only the presence of an error is checked there. The
        // other rows expect the channel's code and message joined by a colon.
        if (!c.error.isEmpty()) {
            EXPECT_EQ(*holder->error(), c.error);
        }
        EXPECT_EQ(busyStates, (QList<bool>{true, false}));
        EXPECT_EQ(callsOf(c.notCalled), 0);
        EXPECT_FALSE(holder->endpoint());
        EXPECT_TRUE(relay->registrations().isEmpty());
    }
}

TEST_F(AndroidHostProviderTest, KeepScreenAwakeIsTheStoredPreference)
{
    // Covers a missing, a true and a false stored preference. Each start-up sends
    // setHostKeepScreenAwake exactly once with the stored value, and a missing preference goes out
    // as false.
    for (const std::optional<bool> stored : {std::optional<bool>(), std::optional<bool>(true),
                                             std::optional<bool>(false)}) {
        prefs.remove(AndroidHostProvider::keepScreenAwakeKey);
        if (stored) {
            prefs.setBool(AndroidHostProvider::keepScreenAwakeKey, *stored);
        }
        channel.clearCalls();
        running = false;
        makeHolder();
        runTask(holder->initialize(true));
        const auto calls = channel.callsOf(u"setHostKeepScreenAwake"_s);
        ASSERT_EQ(calls.size(), 1);
        EXPECT_EQ(calls[0].arguments, QVariant(QVariantMap{{u"enabled"_s, stored.value_or(false)}}));
        EXPECT_EQ(holder->keepScreenAwake(), stored.value_or(false));
    }
}

TEST_F(AndroidHostProviderTest, RegistrationAsksForNoOnDemandCaptureAndRepeats)
{
    // Trusting a viewer before hosting puts its device id into the trusted_viewers list of the
    // registration body.
    runTask(bridge->trustIncomingViewer(u"222333444"_s, u"Viewer"_s, u"linux"_s));
    startHosting();
    const int atStart = int(relay->registrations().size());
    ASSERT_GE(atStart, 1);
    const Json& body = relay->registrations().last();
    // The body asks for no on-demand capture, carries the holder's own endpoint, a non-empty
    // password hash and the local device id.
    EXPECT_EQ(body["on_demand_capture"], false);
    EXPECT_EQ(QString::fromStdString(body["endpoint"]), *holder->endpoint());
    EXPECT_EQ(body["trusted_viewers"], Json::array({"222333444"}));
    EXPECT_FALSE(body["password_hash"].get<std::string>().empty());
    EXPECT_EQ(body["device_id"], holder->localDevice()->deviceId.toStdString());

    // Every 10 s, each handing back the token it holds.
    clock.advance(9'999);
    // At 9 999 ms after start, no second registration has gone out.
    EXPECT_EQ(relay->registrations().size(), atStart);
    // The registration after the next one gets an empty host_token back. The one after that must
    // still send the first issued token.
    relay->setRegisterReply(QByteArray(R"({"host_token":""})"));
    ASSERT_TRUE(advanceUntil([&] { return relay->registrations().size() == atStart + 1; }, 1, 5));
    ASSERT_TRUE(advanceUntil([&] { return relay->registrations().size() == atStart + 2; }, 1'000,
                             11'000));
    const QString kept = QString::fromStdString(relay->registrations().last()["host_token"]);
    EXPECT_EQ(kept, relay->tokensIssued().first()) << "an empty token keeps the old one";
}

TEST_F(AndroidHostProviderTest, AFailedFirstRegistrationIsRetriedOnTheNextTick)
{
    // A 503 on the register path fails the first registration. Because that registration is part
    // of start-up, initialize ends with an error, yet the endpoint stays up and no command poll
    // has started.
    relay->script(QString::fromLatin1(kRegister), 503, "down");
    runTask(holder->initialize(true));
    ASSERT_TRUE(holder->error()) << "the first registration is part of the start-up";
    EXPECT_TRUE(holder->endpoint());
    EXPECT_EQ(relay->pollCount(), 0);

    // Once the script is cleared, a later tick registers and gets a token, and only then does
    // polling for commands begin.
    relay->clearScript(QString::fromLatin1(kRegister));
    ASSERT_TRUE(advanceUntil([&] { return !relay->tokensIssued().isEmpty(); }, 1'000, 11'000));
    EXPECT_TRUE(waitUntil([&] { return relay->pollCount() > 0; })) << "commands are polled";
}

TEST_F(AndroidHostProviderTest, DisposalCancelsTimersAndClosesTheRelayQuietly)
{
    startHosting();
    const QString endpoint = *holder->endpoint();
    events.clear();
    holder->dispose();
    // After disposal the only timer left is the relay's close delay. The health endpoint keeps
    // answering 200 through 299 ms and throws at 300 ms, when the server has closed.
    EXPECT_EQ(clock.activeTimerCount(), 1) << "only the relay's close delay";
    auto client = http.create();
    const QUrl health(u"http://"_s + endpoint + u"/health"_s);
    EXPECT_EQ(runTask(client->send(HttpRequest::get(health))).status, 200)
        << "still served during the close delay";
    clock.advance(299);
    EXPECT_EQ(runTask(client->send(HttpRequest::get(health))).status, 200);
    clock.advance(1);
    EXPECT_THROW(runTask(client->send(HttpRequest::get(health))), std::exception);
    const int frames = callsOf("getLatestCapturedFrame");
    const int registrations = int(relay->registrations().size());
    // A further minute of clock time must bring no frame request, no registration and no event.
    clock.advance(60'000);
    EXPECT_EQ(callsOf("getLatestCapturedFrame"), frames);
    EXPECT_EQ(relay->registrations().size(), registrations);
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(AndroidHostProviderTest, WorkInFlightAtDisposalRestartsNothing)
{
    startHosting();
    // An upload held by the relay, and a registration tick waiting for the
    // password read.
    relay->holdUploads(true);
    // A new frame timestamp gives the loop a frame to upload, which the relay then holds.
    frameTimestamp = 1'000;
    ASSERT_TRUE(advanceUntil([&] { return relay->heldUploads() == 1; }, 80, 800));
    // Holding the secure store stalls the password read, so the registration tick 10 s later is
    // left waiting on it.
    secure.hold();
    clock.advance(10'000);
    // Polls run one at a time: once the one in flight has reached the relay
    // (or was already answered), none is on its way when the count is taken.
    relay->waitForWaitingPolls(1, std::chrono::seconds(1));
    const int registrations = int(relay->registrations().size());
    events.clear();
    holder->dispose();
    // The counts are taken right after dispose. Releasing the held read and upload, waiting real
    // time and moving the clock 30 s must change none of them, and no timer may remain.
    const int polls = relay->pollCount();
    secure.release();
    relay->holdUploads(false);
    QTest::qWait(300);
    clock.advance(30'000);
    QTest::qWait(200);
    EXPECT_EQ(relay->registrations().size(), registrations);
    // Only the one upload held before disposal is ever recorded.
    EXPECT_EQ(relay->uploads().size(), 1);
    EXPECT_EQ(relay->pollCount(), polls);
    EXPECT_EQ(clock.activeTimerCount(), 0);
    EXPECT_TRUE(events.isEmpty());
}

} // namespace
