// Frames of the mobile host: fetching, uploads with keep-alives and
// back-off, the adaptive quality at work, and the capture taken away.
#include "providers/android_host_fixture.h"

#include <algorithm>

#include <QMutex>
#include <QRegularExpression>

using namespace Qt::StringLiterals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

class AndroidHostFramesTest : public AndroidHostFixture {
protected:
    AndroidHostFramesTest()
        : capture([this](const QString& line) { logLines << line; },
                  DebugThrottle{.maxLinesPerSecond = 100000,
                                .collapseWindow = std::chrono::milliseconds(0),
                                .repeatForgetAfter = std::chrono::milliseconds(0)})
    {
    }

    QStringList linesWith(const QString& part) const { return logLines.filter(part); }

    int uploads() const { return int(relay->uploads().size()); }
    int frameRequests() const { return int(relay->requestsTo(QString::fromLatin1(kFrame)).size()); }

    /// Steps the clock `step` ms at a time until the next upload request
    /// arrives; the clock time that took.
    qint64 untilNextUpload(qint64 step, qint64 maxMs = 10'000)
    {
        const int before = frameRequests();
        const qint64 start = clock.monotonicMs();
        while (clock.monotonicMs() - start <= maxMs) {
            if (QTest::qWaitFor([&] { return frameRequests() > before; }, 3)) {
                break;
            }
            clock.advance(step);
        }
        QTest::qWait(30);
        return clock.monotonicMs() - start;
    }

    /// Moves the clock to the next keep-alive, the `n`th upload; the clock
    /// time since the last one.
    qint64 nextKeepAlive(int n)
    {
        QTest::qWait(20); // the last upload's answer is handled first
        const qint64 start = clock.monotonicMs();
        clock.advance(4'800);
        QTest::qWait(10);
        EXPECT_EQ(uploads(), n - 1) << "not before 5 s";
        EXPECT_TRUE(advanceUntil([&] { return uploads() == n; }, 100, 1'000));
        return clock.monotonicMs() - start;
    }

    QStringList logLines;
    DebugLogCapture capture;
};

TEST_F(AndroidHostFramesTest, AnUnchangedFrameNotifiesOnceAndIsResentEveryFiveSeconds)
{
    startHosting();
    events.clear();
    frameTimestamp = 1'000;
    ASSERT_TRUE(advanceUntil([&] { return uploads() == 1; }, 80, 400));
    QTest::qWait(30);
    const FakeRelayService::Upload& first = relay->uploads().first();
    EXPECT_EQ(first.timestampMs, 1'000);
    EXPECT_EQ(first.width, 720);
    EXPECT_EQ(first.height, 1280);
    EXPECT_FALSE(first.captureEpoch);
    EXPECT_EQ(first.bytes, frameBytes);

    EXPECT_LE(nextKeepAlive(2), 5'300);
    EXPECT_EQ(relay->uploads().last().timestampMs, 1'000) << "the same frame as keep-alive";
    EXPECT_EQ(events, QStringList{u"notify"_s}) << "one change, one notification";

    // A new frame with the same timestamp but another length is a change too.
    frameBytes += "x";
    clock.advance(80);
    EXPECT_EQ(events.size(), 2);
}

TEST_F(AndroidHostFramesTest, KeepAliveStopsAfterNinetySecondsAndReadsTheStatus)
{
    startHosting();
    frameTimestamp = 1'000;
    ASSERT_TRUE(advanceUntil([&] { return uploads() == 1; }, 80, 400));
    const qint64 changedAt = clock.monotonicMs();
    // Keep-alives every 5 s until 90 s passed since the frame last changed.
    // Read off the median: a loaded machine answers some uploads a step late.
    QList<qint64> keepAliveGaps;
    for (int n = 2; n <= 18; ++n) {
        keepAliveGaps.append(nextKeepAlive(n));
        EXPECT_EQ(relay->uploads().last().timestampMs, 1'000);
    }
    std::sort(keepAliveGaps.begin(), keepAliveGaps.end());
    EXPECT_LE(keepAliveGaps[keepAliveGaps.size() / 2], 5'300);
    EXPECT_TRUE(linesWith(u"停止保活"_s).isEmpty());
    const int kept = uploads();
    ASSERT_TRUE(advanceUntil([&] { return !linesWith(u"停止保活"_s).isEmpty(); }, 80, 6'000));
    EXPECT_GE(clock.monotonicMs() - changedAt, 89'800);
    EXPECT_LT(clock.monotonicMs() - changedAt, 90'200);
    const int statusReads = callsOf("getScreenCaptureState");
    const QStringList lines = linesWith(u"画面已 90 秒未更新，停止保活重传并回读采集状态"_s);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.first().startsWith(u"[tessivo-host] "_s));
    const int linesBefore = int(lines.size());
    clock.advance(800); // ten more fetches of the same frame
    QTest::qWait(50);
    EXPECT_EQ(uploads(), kept) << "no more keep-alives";
    EXPECT_EQ(linesWith(u"停止保活"_s).size(), linesBefore + 10);
    EXPECT_EQ(callsOf("getScreenCaptureState"), statusReads + 10) << "one status read per fetch";
    EXPECT_TRUE(holder->endpoint()) << "the capture still runs, so nothing stops";

    frameTimestamp = 2'000;
    clock.advance(80);
    ASSERT_TRUE(waitUntil([&] { return uploads() == kept + 1; }));
    EXPECT_EQ(relay->uploads().last().timestampMs, 2'000) << "a new frame goes at once";
}

TEST_F(AndroidHostFramesTest, FailedUploadsBackOffAndAreLoggedSparingly)
{
    startHosting();
    relay->script(QString::fromLatin1(kFrame), 500, "down");
    frameTimestamp = 1'000;
    untilNextUpload(10); // the first failure
    for (const qint64 expected : {500, 1'000, 1'500}) {
        SCOPED_TRACE(expected);
        const qint64 gap = untilNextUpload(10);
        EXPECT_GE(gap, expected);
        EXPECT_LT(gap, expected + 100);
    }
    // Up to the 50th failure in larger steps; from the 10th on 5 s apart.
    // A loaded machine answers some uploads a step late, so the cap is read
    // off the median gap: without it the gaps would keep growing.
    QList<qint64> cappedGaps;
    while (frameRequests() < 50) {
        const int failures = frameRequests();
        const qint64 gap = untilNextUpload(250);
        if (failures >= 10) {
            EXPECT_GE(gap, 5'000);
            cappedGaps.append(gap);
        }
    }
    std::sort(cappedGaps.begin(), cappedGaps.end());
    ASSERT_FALSE(cappedGaps.isEmpty());
    EXPECT_LE(cappedGaps[cappedGaps.size() / 2], 6'500) << "5 s at most, plus the test's steps";
    QTest::qWait(50);
    QStringList failed = linesWith(u"中继帧上传失败"_s);
    ASSERT_EQ(failed.size(), 3) << failed.join(u'\n').toStdString();
    EXPECT_TRUE(failed[0].startsWith(u"[tessivo-host] 中继帧上传失败（连续 1 次）: "_s));
    EXPECT_TRUE(failed[1].contains(u"（连续 25 次）"_s));
    EXPECT_TRUE(failed[2].contains(u"（连续 50 次）"_s));

    relay->clearScript(QString::fromLatin1(kFrame));
    untilNextUpload(250);
    frameTimestamp = 2'000;
    ASSERT_TRUE(advanceUntil([&] { return uploads() == 2; }, 80, 400)) << "no back-off left";
    EXPECT_EQ(linesWith(u"中继帧上传已恢复（此前连续失败 50 次）"_s).size(), 1);
    EXPECT_EQ(linesWith(u"中继帧上传已恢复"_s).size(), 1);
}

TEST_F(AndroidHostFramesTest, OneUploadAndOneFetchAtATime)
{
    startHosting();
    const QString token = trust();
    relay->holdUploads(true);
    frameTimestamp = 1'000;
    ASSERT_TRUE(advanceUntil([&] { return relay->heldUploads() == 1; }, 80, 400));
    // New frames keep coming while the upload waits; LAN viewers get them.
    for (qint64 ts : {2'000, 3'000}) {
        frameTimestamp = ts;
        clock.advance(80);
        const HttpResponse frame = lanGet(u"/frame.jpg"_s, token);
        ASSERT_EQ(frame.status, 200);
        EXPECT_EQ(frame.header("X-Tessivo-Timestamp"), QByteArray::number(ts));
    }
    EXPECT_EQ(relay->heldUploads(), 1);
    EXPECT_EQ(uploads(), 1);
    relay->holdUploads(false);
    ASSERT_TRUE(advanceUntil([&] { return uploads() == 2; }, 80, 400));
    EXPECT_EQ(relay->uploads().last().timestampMs, 3'000);

    // A native side that does not answer: one fetch waits, later ticks skip.
    frameHold = std::make_shared<tessivo::detail::HostLatch>();
    const int fetches = callsOf("getLatestCapturedFrame");
    clock.advance(800);
    EXPECT_EQ(callsOf("getLatestCapturedFrame"), fetches + 1);
    frameTimestamp = 4'000;
    frameHold->set();
    QTest::qWait(20);
    clock.advance(80);
    EXPECT_EQ(holder->latestFrame()->timestampMs, 4'000);
    EXPECT_EQ(callsOf("getLatestCapturedFrame"), fetches + 2);
}

TEST_F(AndroidHostFramesTest, WallClockSetBackStallsNothing)
{
    startHosting();
    frameTimestamp = 1'000;
    ASSERT_TRUE(advanceUntil([&] { return uploads() == 1; }, 80, 400));
    clock.setWallMs(clock.wallMs() - 3'600'000);
    frameTimestamp = 2'000;
    ASSERT_TRUE(advanceUntil([&] { return uploads() == 2; }, 80, 400));
    relay->queueCommand(u"c1"_s, u"tap"_s, {{"x", 0.5}, {"y", 0.5}});
    ASSERT_TRUE(advanceUntil([&] { return relay->results().size() == 1; }, 60, 2'000));
    EXPECT_TRUE(relay->results().first().ok);
}

TEST_F(AndroidHostFramesTest, SlowUploadsLowerTheQualityAndKeepAlivesDoNotCount)
{
    startHosting();
    slowUpload(1'000, 400);
    ASSERT_TRUE(waitUntil([&] { return callsOf("setCaptureQuality") == 1; }));
    EXPECT_EQ(channel.callsOf(u"setCaptureQuality"_s).first().arguments,
              QVariant(QVariantMap{{u"quality"_s, 0.5}}));
    const QStringList stepped = linesWith(u"上行平均耗时"_s);
    ASSERT_EQ(stepped.size(), 1);
    EXPECT_TRUE(stepped.first().contains(
        QRegularExpression(u"^\\[tessivo-host\\] 上行平均耗时 4\\d\\dms，采集档位 75% → 50%$"_s)))
        << stepped.first().toStdString();

    // Fast keep-alives of the same frame for 20 s change nothing...
    for (int n = 2; n <= 5; ++n) {
        nextKeepAlive(n);
    }
    QTest::qWait(50);
    EXPECT_EQ(callsOf("setCaptureQuality"), 1);
    // ...a fast upload of a new frame steps back up.
    frameTimestamp = 2'000;
    clock.advance(80);
    ASSERT_TRUE(waitUntil([&] { return callsOf("setCaptureQuality") == 2; }));
    EXPECT_EQ(channel.callsOf(u"setCaptureQuality"_s).last().arguments,
              QVariant(QVariantMap{{u"quality"_s, 0.75}}));
}

TEST_F(AndroidHostFramesTest, CaptureStoppedByTheSystemEndsTheLoop)
{
    startHosting();
    const QString endpoint = *holder->endpoint();
    frameTimestamp = 1'000;
    ASSERT_TRUE(advanceUntil([&] { return uploads() == 1; }, 80, 400));
    const int pollsBefore = relay->pollCount();
    ASSERT_GT(pollsBefore, 0);

    // A failing status read only logs.
    channel.failWith(u"getScreenCaptureState"_s, u"ERR"_s, u"no answer"_s);
    clock.advance(15'000);
    QTest::qWait(30);
    EXPECT_EQ(linesWith(u"[tessivo-host] 回读采集状态失败: ERR: no answer"_s).size(), 1);
    EXPECT_TRUE(holder->hostState().isRunning);
    EXPECT_TRUE(holder->endpoint());

    scriptNativeSide();
    running = false;
    events.clear();
    clock.advance(15'000);
    EXPECT_EQ(holder->error(), u"屏幕采集已被系统中断，请重新开启共享"_s);
    EXPECT_FALSE(holder->latestFrame());
    EXPECT_FALSE(holder->endpoint());
    EXPECT_EQ(linesWith(u"[tessivo-host] 原生采集已停止（投屏被回收），终止推流与广播"_s).size(),
              1);
    const QUrl health(u"http://"_s + endpoint + u"/health"_s);
    EXPECT_EQ(runTask(lanClient->send(HttpRequest::get(health))).status, 200)
        << "the port closes only after its delay";
    clock.advance(300);
    EXPECT_EQ(events, QStringList{u"notify"_s}) << "once, after the relay closed";
    EXPECT_THROW(runTask(http.create()->send(HttpRequest::get(health))), std::exception);

    QTest::qWait(300);
    const int polls = relay->pollCount();
    const int fetches = callsOf("getLatestCapturedFrame");
    const int reads = callsOf("getScreenCaptureState");
    relay->queueCommand(u"late"_s, u"tap"_s, {{"x", 0.5}, {"y", 0.5}});
    clock.advance(60'000);
    QTest::qWait(200);
    EXPECT_EQ(relay->pollCount(), polls) << "command polling stopped";
    EXPECT_EQ(callsOf("showRemoteTapIndicator"), 0);
    EXPECT_EQ(callsOf("getLatestCapturedFrame"), fetches);
    EXPECT_EQ(callsOf("getScreenCaptureState"), reads);

    // A new start-up once the share is back starts it all again.
    running = true;
    runTask(holder->initialize(true));
    EXPECT_TRUE(holder->endpoint());
    ASSERT_TRUE(advanceUntil([&] { return relay->results().size() == 1; }, 60, 2'000));
    EXPECT_EQ(relay->results().first().commandId, u"late"_s);
    EXPECT_EQ(callsOf("showRemoteTapIndicator"), 1);
}

} // namespace
