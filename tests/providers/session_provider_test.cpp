/*
 * Exercises SessionProvider on a fake viewer bridge, a fake clock that fires its timers only when
 * advanced, and a fake local clipboard. Each test builds a Rig, opens a session and then drives
 * frames, losses, clock steps, lifecycle changes and held bridge answers. It checks status,
 * session state, the frame shown and the exact bridge calls made. Reconnect rules, pause/resume
 * ordering, stale-answer handling, the repaint throttle, quality and monitor settings, input
 * clamping and clipboard sync are mostly table-driven: each case gets a fresh Rig, and
 * SCOPED_TRACE names the failing case.
 */
#include "providers/session_provider.h"

#include "support/async_test_helpers.h"
#include "support/fake_clock.h"
#include "support/fake_viewer_bridge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

// Defaults for every session a test opens; each refreshSessionEndpoint call is checked against
// these ids.
const QString sessionId = u"session-1700000000000"_s;
const QString peerId = u"123456789"_s;

// Sessions start out connecting, so the tests can see when the provider has moved them to active,
// reconnecting, error or disconnected.
SessionInfo sessionInfo(const QString& id = sessionId)
{
    SessionInfo info;
    info.sessionId = id;
    info.peerDeviceId = peerId;
    info.peerName = u"书房电脑"_s;
    info.state = SessionState::connecting;
    return info;
}

// Sixteen bytes of one fill character let a test tell which frame is shown from its first byte;
// 1920 is what frameWidth() must report while a picture is kept.
RemoteFrameData frame(char fill = 'a', std::optional<qint64> latencyMs = 40)
{
    return RemoteFrameData{QByteArray(16, fill), 1920, 1080, latencyMs};
}

PreviewResolveResult answer(bool found, bool authorized)
{
    PreviewResolveResult result;
    result.found = found;
    result.authorized = authorized;
    return result;
}

// Lets a test see whether a task has finished without awaiting it. The tests rely on the coroutine
// running as soon as it is called and setting `*done` once `task` completes.
QCoro::Task<> markDone(QCoro::Task<> task, bool* done)
{
    co_await std::move(task);
    *done = true;
}

/// One provider on a fake bridge, fake clock and fake clipboard; every
/// notification is recorded with its monotonic time and the frame shown.
struct Rig {
    FakeClock clock;
    FakeViewerBridge bridge;
    // Points into the clipboard that the provider owns after the move below; it is valid only
    // while `provider` lives.
    FakeLocalClipboard* clipboard = nullptr;
    std::unique_ptr<SessionProvider> provider;
    std::vector<qint64> notifiedAt;
    std::vector<QByteArray> notifiedFrames;

    // The lambda captures `this`, so a Rig must stay where it was built; the tests only ever
    // create one in place.
    Rig()
    {
        auto local = std::make_unique<FakeLocalClipboard>();
        clipboard = local.get();
        provider = std::make_unique<SessionProvider>(bridge, clock, std::move(local), false);
        // Records the clock time and the frame shown at each changed notification, so the throttle
        // test can compare both with its expectations.
        QObject::connect(provider.get(), &SessionProvider::changed, [this] {
            notifiedAt.push_back(clock.monotonicMs());
            notifiedFrames.push_back(provider->frameBytes());
        });
    }

    /// Opens the session and starts viewing it.
    void open(std::optional<QString> accessCode = std::nullopt, const QString& id = sessionId)
    {
        provider->setSession(sessionInfo(id), std::move(accessCode));
        // Resuming with an id other than the current session's does nothing, so open() always sets
        // the session first.
        provider->resumeScreenViewing(id);
    }

    // After a pause/resume or rebind this is the newest stream, not the one frames were pushed to
    // before.
    FakeFrameStream& stream() { return *bridge.lastStream(); }
    void forgetNotifications()
    {
        notifiedAt.clear();
        notifiedFrames.clear();
    }
    // Each refreshSessionEndpoint call is one reconnect attempt.
    int refreshCount() const
    {
        return static_cast<int>(bridge.callsOf(u"refreshSessionEndpoint"_s).size());
    }
    // Dereferences session(), so it is only valid while a session is set.
    SessionState state() const { return provider->session()->state; }
};

// --- reconnect ------------------------------------------------------------

struct Step {
    // Each kind maps to one action in the switch of the reconnect loop below.
    enum Kind { frame, loss, live, wait, background, terminate } kind;
    qint64 ms = 0;
};

Step waitMs(qint64 ms)
{
    return Step{Step::wait, ms};
}

constexpr Step frameStep{Step::frame};
constexpr Step lossStep{Step::loss};
constexpr Step liveStep{Step::live};

// `picture` says whether the last frame is still shown at the end; `attempts` is the expected
// number of refresh calls.
struct ReconnectCase {
    const char* name;
    std::optional<QString> accessCode;
    /// Refresh answers in order (empty: a failure); unlisted ones are "not found".
    std::vector<FakeViewerBridge::RefreshOutcome> answers;
    /// Refreshes never answer, so the loss's own status stays visible.
    bool holdAnswers;
    std::vector<Step> steps;
    QString status;
    SessionState state;
    bool picture;
    int attempts;
};

// The table pins these rules. A loss up to 30000 ms after the last frame or keep-alive keeps the
// picture and reconnects; at 30001 ms the session is disconnected. Attempts start only 2000 ms or
// more apart: 1900 ms gives one, 2000 ms gives two. Three "not found" answers end the session in
// the foreground only. Four failures change the status but keep the state reconnecting. A "not
// admitted" answer leads to an error status that depends on whether a non-empty code was given. A
// terminated session makes no attempt.
TEST(SessionProviderReconnect, OutcomesOfLostFrames)
{
    // A default-constructed outcome is the failing answer that the `answers` comment refers to.
    const auto fail = FakeViewerBridge::RefreshOutcome{};
    const std::vector<ReconnectCase> cases = {
        {"loss before any frame",
         {},
         {},
         true,
         {lossStep},
         u"重连中"_s,
         SessionState::reconnecting,
         false,
         1},
        {"loss exactly 30 s after the last frame",
         {},
         {},
         true,
         {frameStep, waitMs(30'000), lossStep},
         u"重连中"_s,
         SessionState::reconnecting,
         true,
         1},
        {"loss just after 30 s",
         {},
         {},
         true,
         {frameStep, waitMs(30'001), lossStep},
         u"已离线"_s,
         SessionState::disconnected,
         false,
         1},
        {"a static screen: 60 s of live answers without a new frame, then a loss",
         {},
         {},
         true,
         {frameStep, waitMs(20'000), liveStep, waitMs(20'000), liveStep, waitMs(20'000), liveStep,
          waitMs(20'000), lossStep},
         u"重连中"_s,
         SessionState::reconnecting,
         true,
         1},
        {"live answers that stopped just over 30 s ago",
         {},
         {},
         true,
         {frameStep, waitMs(20'000), liveStep, waitMs(30'001), lossStep},
         u"已离线"_s,
         SessionState::disconnected,
         false,
         1},
        {"losses 1.9 s apart",
         {},
         {},
         false,
         {lossStep, waitMs(1900), lossStep},
         u"重连中"_s,
         SessionState::reconnecting,
         false,
         1},
        {"losses 2.0 s apart",
         {},
         {},
         false,
         {lossStep, waitMs(2000), lossStep},
         u"重连中"_s,
         SessionState::reconnecting,
         false,
         2},
        {"three not found in the foreground",
         {},
         {},
         false,
         {lossStep, waitMs(2000), lossStep, waitMs(2000), lossStep},
         u"设备离线"_s,
         SessionState::disconnected,
         false,
         3},
        {"three not found in the background",
         {},
         {},
         false,
         {{Step::background}, lossStep, waitMs(2000), lossStep, waitMs(2000), lossStep},
         u"重连中"_s,
         SessionState::reconnecting,
         false,
         3},
        {"four failures in the foreground",
         {},
         {fail, fail, fail, fail},
         false,
         {lossStep, waitMs(2000), lossStep, waitMs(2000), lossStep, waitMs(2000), lossStep},
         u"重连失败"_s,
         SessionState::reconnecting,
         false,
         4},
        {"four failures in the background",
         {},
         {fail, fail, fail, fail},
         false,
         {{Step::background},
          lossStep,
          waitMs(2000),
          lossStep,
          waitMs(2000),
          lossStep,
          waitMs(2000),
          lossStep},
         u"重连中"_s,
         SessionState::reconnecting,
         false,
         4},
        {"a frame restarts the failure count",
         {},
         {fail, fail, fail, fail},
         false,
         {lossStep, waitMs(2000), lossStep, waitMs(2000), lossStep, waitMs(2000), frameStep,
          lossStep},
         u"重连中"_s,
         SessionState::reconnecting,
         true,
         4},
        {"found, not admitted, opened with a code",
         u"246810"_s,
         {answer(true, false)},
         false,
         {lossStep},
         u"密码已变更"_s,
         SessionState::error,
         false,
         1},
        {"found, not admitted, opened without a code",
         {},
         {answer(true, false)},
         false,
         {lossStep},
         u"等待对端授权"_s,
         SessionState::error,
         false,
         1},
        {"an empty code counts as none",
         u""_s,
         {answer(true, false)},
         false,
         {lossStep},
         u"等待对端授权"_s,
         SessionState::error,
         false,
         1},
        {"found and admitted",
         {},
         {answer(true, true)},
         false,
         {lossStep},
         u"已重连，等待画面"_s,
         SessionState::reconnecting,
         false,
         1},
        {"terminated by the peer",
         {},
         {},
         false,
         {{Step::terminate}, lossStep},
         u"已被对端断开"_s,
         SessionState::disconnected,
         false,
         0},
    };
    for (const ReconnectCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Answers are queued before open(), because the first loss can ask for one at once.
        rig.bridge.holdRefreshes = c.holdAnswers;
        for (const auto& outcome : c.answers) {
            rig.bridge.queueRefresh(outcome);
        }
        rig.open(c.accessCode);
        for (const Step& step : c.steps) {
            switch (step.kind) {
            case Step::frame:
                rig.stream().push(frame());
                break;
            case Step::loss:
                rig.stream().push(std::nullopt);
                break;
            case Step::live:
                rig.stream().keepAlive();
                break;
            case Step::wait:
                rig.clock.advance(step.ms);
                break;
            case Step::background:
                rig.provider->didChangeAppLifecycleState(Qt::ApplicationInactive);
                break;
            case Step::terminate:
                rig.bridge.terminated = true;
                break;
            }
        }
        EXPECT_EQ(rig.provider->statusText(), c.status);
        EXPECT_EQ(rig.state(), c.state);
        // Every case ends with a loss, so the peer is never reported online.
        EXPECT_FALSE(rig.provider->remoteOnline());
        EXPECT_EQ(rig.provider->hasFrame(), c.picture);
        EXPECT_EQ(rig.provider->frameWidth(), c.picture ? 1920 : 0);
        ASSERT_EQ(rig.refreshCount(), c.attempts);
        // Each attempt passes the session id, the peer id and the access code, or an empty string
        // when there is none.
        for (const auto& call : rig.bridge.callsOf(u"refreshSessionEndpoint"_s)) {
            EXPECT_EQ(call.arguments,
                      (QVariantList{sessionId, peerId, c.accessCode.value_or(QString())}));
        }
    }
}

TEST(SessionProviderReconnect, StaleAnswersChangeNothing)
{
    Rig rig;
    rig.bridge.holdRefreshes = true;
    rig.open(u"246810"_s);

    // A late "password changed" must not end a session whose frames flow.
    rig.stream().push(std::nullopt);
    rig.stream().push(frame('b'));
    // This answer belongs to the attempt started before frame 'b', so it must leave the active
    // session alone.
    rig.bridge.releaseRefresh(answer(true, false));
    EXPECT_EQ(rig.provider->statusText(), u"在线"_s);
    EXPECT_EQ(rig.state(), SessionState::active);

    // A late failure is not counted, and it does not block the next attempt.
    rig.clock.advance(2000);
    rig.stream().push(std::nullopt);
    rig.stream().push(frame('c'));
    rig.clock.advance(2000);
    // Attempt A from the previous loss is still held. The new loss starts attempt B anyway, which
    // is why two are held just below.
    rig.stream().push(std::nullopt);
    ASSERT_EQ(rig.bridge.heldRefreshCount(), 2);
    rig.bridge.releaseRefresh(std::nullopt); // the stale attempt
    rig.bridge.releaseRefresh(std::nullopt); // the current one: first failure
    // Failures 2 to 4 each come 2000 ms apart. Only the fourth switches to the failure status,
    // which matches the four-failure row of the reconnect table.
    for (int failures = 2; failures <= 4; ++failures) {
        SCOPED_TRACE(failures);
        rig.clock.advance(2000);
        rig.stream().push(std::nullopt);
        ASSERT_EQ(rig.bridge.heldRefreshCount(), 1);
        rig.bridge.releaseRefresh(std::nullopt);
        EXPECT_EQ(rig.provider->statusText(), failures == 4 ? u"重连失败"_s : u"重连中"_s);
    }

    // An answer for a session that is no longer current.
    rig.clock.advance(2000);
    rig.stream().push(std::nullopt);
    // Switching to another session while an attempt is held makes its admitted answer stale, so
    // the new session stays connecting.
    rig.provider->setSession(sessionInfo(u"session-2"_s), std::nullopt);
    rig.bridge.releaseRefresh(answer(true, true));
    EXPECT_EQ(rig.provider->statusText(), u"连接中"_s);
    EXPECT_EQ(rig.state(), SessionState::connecting);
}

// --- viewing --------------------------------------------------------------

TEST(SessionProviderViewing, ResumeAfterPauseSubscribesOnlyAfterTheStopWentOut)
{
    // Stop calls are held, so pause() cancels the stream and drops the frame at once but does not
    // finish until the test releases the stop.
    Rig rig;
    rig.bridge.holdStops = true;
    rig.open();
    FakeFrameStream* first = rig.bridge.lastStream();
    rig.stream().push(frame());
    ASSERT_TRUE(rig.provider->hasFrame());

    bool firstPauseDone = false;
    bool secondPauseDone = false;
    markDone(rig.provider->pauseScreenViewing(sessionId), &firstPauseDone);
    EXPECT_TRUE(first->cancelled());
    EXPECT_FALSE(rig.provider->hasFrame());
    // A resume while a stop is still outstanding must not subscribe yet. Two pause/resume pairs
    // queue up, and only one watch follows them, after both stops have gone out.
    rig.provider->resumeScreenViewing(sessionId);
    markDone(rig.provider->pauseScreenViewing(sessionId), &secondPauseDone);
    rig.provider->resumeScreenViewing(sessionId);
    EXPECT_EQ(rig.bridge.methods().filter(u"watchSessionFrames"_s).size(), 1);

    rig.bridge.releaseStop();
    EXPECT_TRUE(firstPauseDone);
    EXPECT_FALSE(secondPauseDone);
    EXPECT_EQ(rig.bridge.methods().filter(u"watchSessionFrames"_s).size(), 1);

    rig.bridge.releaseStop();
    EXPECT_TRUE(secondPauseDone);
    QStringList order = rig.bridge.methods();
    // The display fetch each open makes is left out so that only the watch/stop order is compared.
    order.removeAll(u"fetchRemoteDisplays"_s);
    EXPECT_EQ(order, (QStringList{u"watchSessionFrames"_s, u"stopScreenViewing"_s,
                                  u"stopScreenViewing"_s, u"watchSessionFrames"_s}));
    rig.stream().push(frame('z'));
    EXPECT_EQ(rig.provider->statusText(), u"在线"_s);
}

TEST(SessionProviderViewing, FramesOfAnOldBindOrSessionAreDropped)
{
    Rig rig;
    rig.open();
    FakeFrameStream* first = rig.bridge.lastStream();
    // runTask finishes the pause here because stops are not held in this test.
    runTask(rig.provider->pauseScreenViewing(sessionId));
    rig.provider->resumeScreenViewing(sessionId);
    FakeFrameStream* second = rig.bridge.lastStream();
    ASSERT_NE(first, second);
    rig.forgetNotifications();

    // The old stream's frame and loss raise no notification, leave the status unchanged and start
    // no refresh.
    first->push(frame('x'));
    first->push(std::nullopt);
    EXPECT_TRUE(rig.notifiedAt.empty());
    EXPECT_EQ(rig.provider->statusText(), u"连接中"_s);
    EXPECT_EQ(rig.refreshCount(), 0);

    second->push(frame('y'));
    EXPECT_EQ(rig.provider->frameBytes(), QByteArray(16, 'y'));

    rig.provider->setSession(sessionInfo(u"session-2"_s), std::nullopt);
    EXPECT_TRUE(second->cancelled());
    second->push(frame('w'));
    second->push(std::nullopt);
    EXPECT_EQ(rig.provider->statusText(), u"连接中"_s);
    EXPECT_FALSE(rig.provider->hasFrame());
    // One stop came from the pause and one from switching sessions.
    EXPECT_EQ(rig.bridge.callsOf(u"stopScreenViewing"_s).size(), 2);

    // A paused session is not viewed; viewing another id does nothing.
    rig.provider->resumeScreenViewing(sessionId);
    EXPECT_EQ(rig.bridge.streamCount(), 2);
}

TEST(SessionProviderViewing, FrameAndClearSessionStates)
{
    Rig rig;
    // open() fetches the display list, and availableMonitors() reports it.
    rig.bridge.displays = QStringList{u"左屏"_s, u"右屏"_s};
    rig.open();
    EXPECT_EQ(rig.provider->availableMonitors(), (QStringList{u"左屏"_s, u"右屏"_s}));

    rig.stream().push(frame('a', 40));
    EXPECT_EQ(rig.provider->frame(), frame('a', 40));
    EXPECT_EQ(rig.state(), SessionState::active);
    // A frame without latency clears the session's latency rather than keeping the last value.
    rig.stream().push(frame('b', std::nullopt));
    EXPECT_FALSE(rig.provider->session()->latencyMs.has_value());
    EXPECT_EQ(rig.provider->session()->peerName, u"书房电脑"_s);

    rig.provider->clearSession();
    EXPECT_FALSE(rig.provider->session().has_value());
    EXPECT_EQ(rig.provider->statusText(), u"未连接"_s);
    EXPECT_FALSE(rig.provider->hasFrame());
    EXPECT_EQ(rig.provider->frameHeight(), 0);
    EXPECT_EQ(rig.bridge.callsOf(u"stopScreenViewing"_s).size(), 1);
    // The clear tells the endpoint nothing beyond the stop of the picture.
    EXPECT_EQ(rig.bridge.callsOf(u"sendRemoteAction"_s).size(), 0);

    // A failed display fetch keeps the list.
    rig.bridge.displays.reset();
    // With `displays` reset the fake fails the fetch, and the list from the previous session is
    // kept.
    rig.open(std::nullopt, u"session-2"_s);
    EXPECT_EQ(rig.provider->availableMonitors(), (QStringList{u"左屏"_s, u"右屏"_s}));
}

struct ThrottleCase {
    const char* name;
    std::optional<int> fps;
    /// Arrivals: (ms since the first, frame fill or 0 for a lost frame).
    std::vector<std::pair<qint64, char>> arrivals;
    /// Notifications: (ms since the first arrival, frame shown).
    std::vector<std::pair<qint64, char>> notified;
};

// In these expectations a frame at least one interval minus 1 ms after the last notification
// notifies at once. An earlier frame is held until that point, and the newest frame is then shown.
// The default cases fit a 33 ms interval. In the first case, b, c and d arrive before 32 and one
// notification at 32 shows d; e at 100 notifies at once. At rate 5 (200 ms), b at 100 is held, c
// replaces it, and c shows at 199. A loss notifies at once and ends the wait, so the next frame is
// shown at once.
TEST(SessionProviderViewing, RepaintThrottle)
{
    const std::vector<ThrottleCase> cases = {
        {"defers to one notification an interval after the last",
         {},
         {{0, 'a'}, {10, 'b'}, {20, 'c'}, {30, 'd'}, {100, 'e'}},
         {{0, 'a'}, {32, 'd'}, {100, 'e'}}},
        // Arrivals 1000/fps ms apart, read in whole milliseconds.
        {"a 60/s stream at frame rate 60 notifies every frame at once",
         60,
         {{0, 'a'}, {17, 'b'}, {33, 'c'}, {50, 'd'}, {67, 'e'}, {83, 'f'}, {100, 'g'}},
         {{0, 'a'}, {17, 'b'}, {33, 'c'}, {50, 'd'}, {67, 'e'}, {83, 'f'}, {100, 'g'}}},
        {"a 30/s stream at frame rate 30 notifies every frame at once",
         30,
         {{0, 'a'}, {33, 'b'}, {67, 'c'}, {100, 'd'}, {133, 'e'}},
         {{0, 'a'}, {33, 'b'}, {67, 'c'}, {100, 'd'}, {133, 'e'}}},
        {"a 60/s stream at frame rate 30 shows one frame in two",
         30,
         {{0, 'a'}, {17, 'b'}, {33, 'c'}, {50, 'd'}, {67, 'e'}, {83, 'f'}, {100, 'g'}},
         {{0, 'a'}, {32, 'b'}, {64, 'd'}, {96, 'f'}, {128, 'g'}}},
        {"a burst at frame rate 60 coalesces to one per interval",
         60,
         {{0, 'a'}, {4, 'b'}, {8, 'c'}, {12, 'd'}, {16, 'e'}, {20, 'f'}, {24, 'g'},
          {28, 'h'}, {32, 'i'}, {36, 'j'}, {40, 'k'}},
         {{0, 'a'}, {16, 'd'}, {32, 'h'}, {48, 'k'}}},
        {"frames an interval apart each notify",
         60,
         {{0, 'a'}, {17, 'b'}, {34, 'c'}},
         {{0, 'a'}, {17, 'b'}, {34, 'c'}}},
        {"slowest rate", 5, {{0, 'a'}, {100, 'b'}, {150, 'c'}}, {{0, 'a'}, {199, 'c'}}},
        {"a tick short of an interval after the last notification is at once",
         {},
         {{0, 'a'}, {32, 'b'}, {50, 'c'}},
         {{0, 'a'}, {32, 'b'}, {64, 'c'}}},
        // Timer jitter: an early frame is held a moment, and the frames after
        // it still each get a notification of their own.
        {"frames a little early at frame rate 60 are held, none is lost",
         60,
         {{0, 'a'}, {15, 'b'}, {31, 'c'}, {47, 'd'}, {63, 'e'}, {80, 'f'}},
         {{0, 'a'}, {16, 'b'}, {32, 'c'}, {48, 'd'}, {64, 'e'}, {80, 'f'}}},
        {"the first frame after a loss is shown at once",
         {},
         {{0, 'a'}, {10, 'b'}, {20, 0}, {25, 'c'}},
         {{0, 'a'}, {20, 'b'}, {25, 'c'}}},
    };
    for (const ThrottleCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Refreshes are held so a loss case changes no status through a refresh answer during the
        // timing.
        rig.bridge.holdRefreshes = true;
        rig.open();
        if (c.fps) {
            rig.provider->setQualityPreset(u"auto"_s, *c.fps);
        }
        // Times are taken relative to this point by subtracting 1000 from the clock.
        rig.clock.advance(1000);
        rig.forgetNotifications();
        // The canvas hears of every frame the moment it arrives.
        std::vector<std::pair<qint64, char>> arrived;
        // frameArrived must fire once for each frame at its arrival, unlike the throttled changed
        // signal.
        QObject::connect(rig.provider.get(), &SessionProvider::frameArrived, [&] {
            arrived.emplace_back(rig.clock.monotonicMs() - 1000, rig.provider->frameBytes().at(0));
        });
        qint64 elapsed = 0;
        for (const auto& [at, fill] : c.arrivals) {
            rig.clock.advance(at - elapsed);
            elapsed = at;
            if (fill) {
                rig.stream().push(frame(fill));
            } else {
                rig.stream().push(std::nullopt);
            }
        }
        // A second of clock time lets any held notification fire; no timer may be left running
        // afterwards.
        rig.clock.advance(1000);
        std::vector<std::pair<qint64, char>> seen;
        for (size_t i = 0; i < rig.notifiedAt.size(); ++i) {
            const QByteArray& bytes = rig.notifiedFrames[i];
            seen.emplace_back(rig.notifiedAt[i] - 1000, bytes.isEmpty() ? '-' : bytes.at(0));
        }
        EXPECT_EQ(seen, c.notified);
        std::vector<std::pair<qint64, char>> frames;
        for (const auto& arrival : c.arrivals) {
            if (arrival.second) {
                frames.push_back(arrival);
            }
        }
        EXPECT_EQ(arrived, frames);
        EXPECT_EQ(rig.clock.activeTimerCount(), 0);
    }
}

struct ForegroundCase {
    const char* name;
    Qt::ApplicationState away;
    qint64 awayMs;
    bool terminated;
    bool rebinds;
};

// Being away 1500 ms keeps the stream, while 2500 ms cancels it and binds a new one with a
// reconnecting status. A merely inactive window also counts as away. A terminated session is not
// rebound.
TEST(SessionProviderViewing, ReturnToTheForeground)
{
    const std::vector<ForegroundCase> cases = {
        {"fresh picture", Qt::ApplicationInactive, 1500, false, false},
        {"stale picture", Qt::ApplicationHidden, 2500, false, true},
        {"a merely inactive window also counts as away", Qt::ApplicationInactive, 2500, false,
         true},
        {"terminated session", Qt::ApplicationSuspended, 2500, true, false},
    };
    for (const ForegroundCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.open();
        rig.stream().push(frame());
        rig.provider->didChangeAppLifecycleState(c.away);
        rig.clock.advance(c.awayMs);
        rig.bridge.terminated = c.terminated;
        rig.provider->didChangeAppLifecycleState(Qt::ApplicationActive);
        EXPECT_EQ(rig.provider->statusText(), c.rebinds ? u"重连中"_s : u"在线"_s);
        EXPECT_EQ(rig.bridge.streamCount(), c.rebinds ? 2 : 1);
        if (c.rebinds) {
            EXPECT_TRUE(rig.bridge.stream(0)->cancelled());
            EXPECT_TRUE(rig.bridge.lastStream()->started());
        }
    }
}

// --- quality, displays, input --------------------------------------------

struct QualityCase {
    QString preset;
    int fps;
    int sentFps;
    double sentQuality;
    qint64 intervalMs;
};

TEST(SessionProviderSettings, QualityPresetAndFrameRate)
{
    // The frame rate is clamped to 5–60 (0 and -7 give 5, 240 gives 60). The interval is 1000/fps
    // rounded: 30 gives 33, 45 gives 22, 60 gives 17. Quality is 0.85 for high, 0.75 for medium
    // and auto, and 0.55 for low.
    const std::vector<QualityCase> cases = {
        {u"high"_s, 30, 30, 0.85, 33},    {u"medium"_s, 45, 45, 0.75, 22},
        {u"auto"_s, 60, 60, 0.75, 17},    {u"low"_s, 5, 5, 0.55, 200},
        {u"low"_s, 0, 5, 0.55, 200},      {u"high"_s, -7, 5, 0.85, 200},
        {u"medium"_s, 240, 60, 0.75, 17},
    };
    for (const QualityCase& c : cases) {
        SCOPED_TRACE(c.preset.toStdString() + " " + std::to_string(c.fps));
        Rig rig;
        rig.open();
        rig.provider->setQualityPreset(c.preset, c.fps);
        EXPECT_EQ(rig.provider->qualityPreset(), c.preset);
        EXPECT_EQ(rig.provider->fps(), c.sentFps);
        EXPECT_EQ(rig.provider->repaintIntervalMs(), c.intervalMs);
        const auto sent = rig.bridge.callsOf(u"sendRemoteQuality"_s);
        ASSERT_EQ(sent.size(), 1);
        // Argument 1 of the quality call is the frame rate and argument 2 the quality.
        EXPECT_EQ(sent[0].arguments.at(1).toInt(), c.sentFps);
        EXPECT_DOUBLE_EQ(sent[0].arguments.at(2).toDouble(), c.sentQuality);
    }

    // A provider with no session stores the preset but sends nothing.
    Rig idle;
    idle.provider->setQualityPreset(u"high"_s, 30);
    EXPECT_TRUE(idle.bridge.callsOf(u"sendRemoteQuality"_s).isEmpty());
}

TEST(SessionProviderSettings, MonitorSelectionStaysInsideTheDisplayList)
{
    Rig rig;
    rig.bridge.displays = QStringList{u"A"_s, u"B"_s};
    rig.open();
    // With two displays, -1 and 2 are out of range and select 0 without telling the peer; 1 and
    // then 0 each send a switch action.
    const std::vector<std::pair<int, int>> cases = {{-1, 0}, {2, 0}, {1, 1}, {0, 0}};
    QStringList expectedActions;
    for (const auto& [index, selected] : cases) {
        SCOPED_TRACE(index);
        rig.provider->setMonitor(index);
        EXPECT_EQ(rig.provider->currentMonitor(), selected);
        if (index == selected) {
            expectedActions.append(u"switch_monitor_"_s + QString::number(index));
        }
    }
    QStringList actions;
    for (const auto& call : rig.bridge.callsOf(u"sendRemoteAction"_s)) {
        actions.append(call.arguments.at(1).toString());
    }
    EXPECT_EQ(actions, expectedActions);

    rig.provider->updateAvailableMonitors({u"1"_s, u"2"_s, u"3"_s, u"4"_s});
    rig.provider->setMonitor(3);
    // Shrinking the list below the current index, here 3 of 2, resets the selection to 0.
    rig.provider->updateAvailableMonitors({u"1"_s, u"2"_s});
    EXPECT_EQ(rig.provider->currentMonitor(), 0);
    // An empty list is replaced by a single default entry, not left empty.
    rig.provider->updateAvailableMonitors({});
    EXPECT_EQ(rig.provider->availableMonitors(), QStringList{u"主显示器"_s});
}

TEST(SessionProviderSettings, InputPassesThroughClamped)
{
    Rig rig;
    rig.open();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Coordinates are clamped to 0–1, and NaN becomes 0.
    EXPECT_TRUE(runTask(rig.provider->sendNormalizedTap(sessionId, -0.5, 1.5)));
    EXPECT_TRUE(runTask(rig.provider->sendNormalizedLongPress(sessionId, 0.25, nan)));
    EXPECT_TRUE(runTask(rig.provider->sendNormalizedDrag(u"other"_s, 0.1, -2, 3, 0.9)));
    EXPECT_TRUE(runTask(rig.provider->sendTextInput(sessionId, u"你好"_s)));
    // The result of sendAction is the bridge's answer, so a refused action yields false.
    rig.bridge.inputAnswer = false;
    EXPECT_FALSE(runTask(rig.provider->sendAction(sessionId, u"lock_screen"_s)));

    // The first two calls are the frame watch and display fetch made by open().
    const QList<FakeViewerBridge::Call> calls = rig.bridge.calls().mid(2);
    ASSERT_EQ(calls.size(), 5);
    EXPECT_EQ(calls[0].arguments, (QVariantList{sessionId, 0.0, 1.0}));
    EXPECT_EQ(calls[1].arguments, (QVariantList{sessionId, 0.25, 0.0}));
    // The caller's id goes through unchecked: the route owns it.
    EXPECT_EQ(calls[2].arguments, (QVariantList{u"other"_s, 0.1, 0.0, 1.0, 0.9}));
    EXPECT_EQ(calls[3].arguments, (QVariantList{sessionId, u"你好"_s}));
    EXPECT_EQ(calls[4].arguments, (QVariantList{sessionId, u"lock_screen"_s}));
}

// --- clipboard ------------------------------------------------------------

struct ClipboardCase {
    const char* name;
    std::optional<QString> local;
    std::optional<QString> remote;
    /// Done by hand before the sync starts: "fetch" or "send".
    const char* manual;
    bool sendAccepted;
    bool localReadFails;
    /// Over the first cycle and one tick later.
    QStringList sent;
    QStringList written;
};

// One cycle sends new local text and writes new remote text, and never echoes back what it
// received or sent. A remote text equal to the local one is sent but not written. A manual fetch
// or send beforehand counts as already known. A refused send is retried on the next tick. Empty
// texts do nothing. An unreadable local clipboard ends the cycle before the remote fetch.
TEST(SessionProviderClipboard, SyncSendsNothingBack)
{
    const std::vector<ClipboardCase> cases = {
        {"new local text", u"A"_s, {}, "", true, false, {u"A"_s}, {}},
        {"new remote text", {}, u"B"_s, "", true, false, {}, {u"B"_s}},
        {"remote equal to local", u"A"_s, u"A"_s, "", true, false, {u"A"_s}, {}},
        {"both new", u"A"_s, u"B"_s, "", true, false, {u"A"_s}, {u"B"_s}},
        {"fetched by hand", u"C"_s, u"C"_s, "fetch", true, false, {}, {}},
        {"sent by hand", u"D"_s, {}, "send", true, false, {}, {}},
        {"a refused send is tried again", u"A"_s, {}, "", false, false, {u"A"_s, u"A"_s}, {}},
        {"empty texts", u""_s, u""_s, "", true, false, {}, {}},
        {"an unreadable clipboard ends the cycle", {}, u"B"_s, "", true, true, {}, {}},
    };
    for (const ClipboardCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.open();
        rig.clipboard->text = c.local;
        rig.clipboard->fails = c.localReadFails;
        rig.bridge.remoteClipboard = c.remote;
        rig.bridge.clipboardSendAnswer = c.sendAccepted;
        if (qstrcmp(c.manual, "fetch") == 0) {
            EXPECT_EQ(runTask(rig.provider->fetchClipboard(sessionId)), c.remote);
        } else if (qstrcmp(c.manual, "send") == 0) {
            EXPECT_TRUE(runTask(rig.provider->sendClipboard(sessionId, *c.local)));
        }
        // Calls from open() and the manual step are dropped so that only the sync's own calls are
        // counted.
        rig.bridge.clearCalls();

        runTask(rig.provider->configureAutoClipboardSync(true, sessionId));
        rig.clock.advance(2000);
        QStringList sent;
        for (const auto& call : rig.bridge.callsOf(u"sendRemoteClipboard"_s)) {
            sent.append(call.arguments.at(1).toString());
        }
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(rig.clipboard->writes, c.written);
        // Two fetches: one in the first cycle and one on the tick within the next 2000 ms.
        EXPECT_EQ(rig.bridge.callsOf(u"fetchRemoteClipboard"_s).size(), c.localReadFails ? 0 : 2);
    }
}

// Each block holds the first cycle's fetch and does something during it, then counts fetches over
// 6000 ms of ticks. Whatever happened, the totals fit a single timer.
TEST(SessionProviderClipboard, OneTimerWhateverHappensDuringTheFirstCycle)
{
    const auto fetches = [](const Rig& rig) {
        return rig.bridge.callsOf(u"fetchRemoteClipboard"_s).size();
    };

    {
        SCOPED_TRACE("enabled twice");
        Rig rig;
        rig.open();
        rig.bridge.holdClipboardFetches = true;
        bool firstDone = false;
        markDone(rig.provider->configureAutoClipboardSync(true, sessionId), &firstDone);
        // A second enable while the first cycle is still held returns without a fetch of its own,
        // which is why the total below is 4.
        runTask(rig.provider->configureAutoClipboardSync(true, sessionId));
        rig.bridge.holdClipboardFetches = false;
        rig.bridge.releaseClipboardFetch();
        EXPECT_TRUE(firstDone);
        rig.clock.advance(6000);
        EXPECT_EQ(fetches(rig), 4);
    }
    {
        SCOPED_TRACE("switched off and on");
        Rig rig;
        rig.open();
        rig.bridge.holdClipboardFetches = true;
        bool firstDone = false;
        markDone(rig.provider->configureAutoClipboardSync(true, sessionId), &firstDone);
        runTask(rig.provider->configureAutoClipboardSync(false, sessionId));
        bool secondDone = false;
        markDone(rig.provider->configureAutoClipboardSync(true, sessionId), &secondDone);
        ASSERT_EQ(rig.bridge.heldClipboardFetchCount(), 2);
        rig.bridge.holdClipboardFetches = false;
        rig.bridge.releaseClipboardFetch();
        rig.bridge.releaseClipboardFetch();
        EXPECT_TRUE(firstDone);
        EXPECT_TRUE(secondDone);
        rig.clock.advance(6000);
        // Both cycles fetched (2 held), then one timer ticked three times in 6000 ms: 5.
        EXPECT_EQ(fetches(rig), 5);
    }
    {
        SCOPED_TRACE("session cleared, then a new one");
        Rig rig;
        rig.open();
        rig.bridge.holdClipboardFetches = true;
        bool done = false;
        markDone(rig.provider->configureAutoClipboardSync(true, sessionId), &done);
        rig.provider->clearSession();
        rig.bridge.holdClipboardFetches = false;
        rig.bridge.remoteClipboard = u"late"_s;
        rig.bridge.releaseClipboardFetch();
        EXPECT_TRUE(done);
        // The late answer belongs to the cleared session, so it is not written to the local
        // clipboard.
        EXPECT_TRUE(rig.clipboard->writes.isEmpty());
        rig.clock.advance(6000);
        EXPECT_EQ(fetches(rig), 1);
        EXPECT_EQ(rig.clock.activeTimerCount(), 0);
        // Clearing the session stops the timer but keeps the sync switched on.
        EXPECT_TRUE(rig.provider->autoClipboardSync());

        rig.open(std::nullopt, u"session-2"_s);
        runTask(rig.provider->configureAutoClipboardSync(true, u"session-2"_s));
        rig.clock.advance(2000);
        EXPECT_EQ(fetches(rig), 3);
    }
    {
        SCOPED_TRACE("a tick for a session no longer current stops the sync");
        Rig rig;
        rig.open();
        runTask(rig.provider->configureAutoClipboardSync(true, sessionId));
        rig.provider->setSession(sessionInfo(u"session-2"_s), std::nullopt);
        rig.clock.advance(6000);
        // The first tick sees the session has changed and stops the sync without fetching.
        EXPECT_EQ(fetches(rig), 1);
        EXPECT_EQ(rig.clock.activeTimerCount(), 0);
    }
}

} // namespace
} // namespace tessivo::test
