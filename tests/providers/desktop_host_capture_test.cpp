// Capture on demand: relay demand windows, capture epochs, the empty-frame
// notice and single uploads.
#include "providers/desktop_host_provider_fixture.h"

using namespace Qt::StringLiterals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

const QString kNoFrame = u"未获取到可用的桌面画面，请检查屏幕录制权限。"_s;

QList<qint64> epochsOf(const QList<FakeRelayService::Upload>& uploads)
{
    QList<qint64> epochs;
    for (const auto& upload : uploads) {
        epochs << upload.captureEpoch.value_or(-1);
    }
    return epochs;
}

QList<qint64> timestampsOf(const QList<FakeRelayService::Upload>& uploads)
{
    QList<qint64> stamps;
    for (const auto& upload : uploads) {
        stamps << upload.timestampMs;
    }
    return stamps;
}

class DesktopHostCaptureTest : public DesktopHostFixture {
protected:
    /// Hosting on with relay viewers already announced, and the first
    /// demand poll (the 1 s tick) answered.
    void startWatched(qint64 epoch = 1)
    {
        relay->setDemand(epoch, 1, 10'000);
        startRegistered();
        clock.advance(1000);
        ASSERT_TRUE(waitUntil(
            [&] { return holder->captureEpoch() == epoch && service->captureRunning(); }));
    }
};

TEST_F(DesktopHostCaptureTest, DemandWindowCountsFromTheSend)
{
    struct Case {
        qint64 expiresInMs;
        qint64 windowMs; ///< from the send; 0: no window
    };
    const QList<Case> cases = {{-5, 0}, {5000, 5000}, {20'000, 10'000}};
    defaultFrame = false;
    startRegistered();
    std::optional<LoopbackResponder> pending;
    server.route(QByteArray("GET"), QString::fromLatin1(kViewers),
                 [&](const LoopbackRequest&, LoopbackResponder responder) { pending = responder; });

    qint64 epoch = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expiresInMs);
        // Onto the next tick of the 1 s demand poll, which sends the question.
        pending.reset();
        clock.advance(1000 - clock.monotonicMs() % 1000);
        ASSERT_TRUE(waitUntil([&] { return pending.has_value(); }));
        const qint64 sentAt = clock.monotonicMs();
        // The answer takes 700 ms to come back.
        clock.advance(700);
        epoch += 1;
        const QByteArray body =
            QStringLiteral(R"({"capture_epoch":%1,"viewers":2,"expires_in_ms":%2})")
                .arg(epoch)
                .arg(c.expiresInMs)
                .toUtf8();
        LoopbackResponder answer = *pending;
        pending.reset();
        answer.reply(200, body, {{"Content-Type", "application/json"}});
        ASSERT_TRUE(waitUntil([&] { return holder->captureEpoch() == epoch; }));

        if (c.windowMs == 0) {
            EXPECT_EQ(holder->activeViewerCount(), 0);
            EXPECT_FALSE(service->captureRunning());
            continue;
        }
        EXPECT_EQ(holder->activeViewerCount(), 2);
        EXPECT_TRUE(service->captureRunning());
        // Later polls stay unanswered, so only this answer's window counts.
        clock.advance(sentAt + c.windowMs - 1 - clock.monotonicMs());
        EXPECT_EQ(holder->activeViewerCount(), 2);
        clock.advance(1);
        EXPECT_EQ(holder->activeViewerCount(), 0);
        clock.advance(250); // the sweep
        EXPECT_FALSE(service->captureRunning()) << "nobody watches: capture stops";
        // Release the poll that is waiting, so the next case starts clean.
        ASSERT_TRUE(waitUntil([&] { return pending.has_value(); }));
        pending->reply(200, R"({"capture_epoch":0,"viewers":0,"expires_in_ms":0})",
                       {{"Content-Type", "application/json"}});
        epoch = 0;
        ASSERT_TRUE(waitUntil([&] { return holder->captureEpoch() == 0; }));
    }
}

TEST_F(DesktopHostCaptureTest, EachFrameIsUploadedOnceAndANewEpochStartsOver)
{
    startWatched(1);
    ASSERT_TRUE(relay->waitForUploads(1));

    // Fetches that return the same frame (same capture time) upload nothing new.
    for (int i = 0; i < 5; ++i) {
        const int fetches = callsOf("captureScreen");
        ASSERT_TRUE(advanceUntil([&] { return callsOf("captureScreen") > fetches; }, 100, 1000));
    }
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(relay->uploads().size(), 1);

    frameClock.advance(40);
    clock.advance(100);
    ASSERT_TRUE(relay->waitForUploads(2));

    // The relay moves to a new epoch: capture restarts and the very same
    // frame goes out again, under the new epoch.
    const int stopsBefore = int(channel.callsOf(u"setCaptureEnabled"_s).size());
    relay->setDemand(2, 1, 10'000);
    ASSERT_TRUE(advanceUntil([&] { return relay->uploads().size() >= 3; }, 100, 2000));
    EXPECT_EQ(epochsOf(relay->uploads()), (QList<qint64>{1, 1, 2}));
    const QList<qint64> stamps = timestampsOf(relay->uploads());
    EXPECT_EQ(stamps.at(2), stamps.at(1));
    EXPECT_NE(stamps.at(1), stamps.at(0));
    EXPECT_GE(channel.callsOf(u"setCaptureEnabled"_s).size(), stopsBefore + 2)
        << "the native capture was switched off and on again";
    EXPECT_TRUE(waitUntil([&] { return holder->uploadedFrames() == 3; }));
}

TEST_F(DesktopHostCaptureTest, EmptyFrameNoticeAfterEightEmptyFetchesOncePer20s)
{
    // Each entry is one fetch: false gives no frame.
    std::deque<bool> script;
    auto empties = [&](int n) {
        for (int i = 0; i < n; ++i) {
            script.push_back(false);
        }
    };
    empties(7);
    script.push_back(true); // seven empty, then a frame: no notice
    empties(8);             // the eighth empty in a row: notice
    script.push_back(true); // a frame clears it
    empties(8);             // again eight, within 20 s: no second notice
    frameScript = script;
    defaultFrame = false;
    startWatched(1);

    int permissionReads = callsOf("getPermissionState");
    QList<std::optional<QString>> errors;
    for (int fetch = 1; fetch <= 25; ++fetch) {
        if (fetch > 1) {
            const int before = callsOf("captureScreen");
            ASSERT_TRUE(advanceUntil([&] { return callsOf("captureScreen") > before; }, 100, 1000));
        }
        waitUntil([&] { return false; }, 5);
        errors << holder->error();
    }
    for (int fetch = 1; fetch <= 15; ++fetch) {
        EXPECT_FALSE(errors.at(fetch - 1).has_value()) << "fetch " << fetch;
    }
    EXPECT_EQ(errors.at(15), kNoFrame) << "the eighth empty fetch in a row";
    EXPECT_FALSE(errors.at(16).has_value()) << "a frame clears the notice";
    EXPECT_FALSE(errors.at(24).has_value()) << "at most one notice in 20 s";
    EXPECT_EQ(callsOf("getPermissionState") - permissionReads, 1)
        << "the notice re-reads the permission flags";

    // Past 20 s the next run of eight empties raises it again.
    clock.advance(20'000);
    ASSERT_TRUE(advanceUntil([&] { return holder->error() == kNoFrame; }, 100, 2000));
}

TEST_F(DesktopHostCaptureTest, CancellingTheSlotCutsAHeldUpload)
{
    relay->holdUploads(true);
    startWatched(1);
    ASSERT_TRUE(waitUntil([&] { return relay->heldUploads() == 1; }));

    // The relay viewers leave: the run ends and its slot is cancelled, which
    // cuts the upload the relay still holds.
    relay->setDemand(1, 0, 0);
    clock.advance(1000);
    ASSERT_TRUE(waitUntil([&] { return !service->captureRunning(); }));

    // Viewers come back: a new run uploads at once, which it could not if
    // the cut upload still held the fetch loop.
    relay->setDemand(1, 1, 10'000);
    frameClock.advance(40);
    ASSERT_TRUE(advanceUntil([&] { return relay->uploads().size() >= 2; }, 100, 1000));
    EXPECT_EQ(holder->uploadedFrames(), 0) << "neither upload was answered";
}

TEST_F(DesktopHostCaptureTest, StoppingHostingEndsCaptureAndDemand)
{
    startWatched(1);
    ASSERT_TRUE(relay->waitForUploads(1));
    runTask(holder->stopHosting());
    EXPECT_FALSE(service->captureRunning());
    EXPECT_EQ(holder->activeViewerCount(), 0);
    EXPECT_FALSE(holder->latestFrame().has_value());
    const int queries = relay->demandQueries();
    clock.advance(3000);
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(relay->demandQueries(), queries) << "no demand polls while off";
}

TEST_F(DesktopHostCaptureTest, CaptureFailuresShowUntilAFrameComes)
{
    startWatched(1);
    channel.failWith(u"captureScreen"_s, u"PERMISSION_DENIED"_s);
    ASSERT_TRUE(advanceUntil([&] { return holder->error().has_value(); }, 100, 1000));
    EXPECT_EQ(holder->error(), u"屏幕录制权限未授予，请在系统设置中授权后会自动恢复"_s);
    EXPECT_TRUE(service->captureRunning()) << "capture keeps being attempted";

    channel.failWith(u"captureScreen"_s, u"BROKEN"_s, u"display gone"_s);
    ASSERT_TRUE(advanceUntil([&] { return holder->error() == u"屏幕采集失败：display gone"_s; },
                             100, 1000));

    defaultFrame = true;
    channel.handle(u"captureScreen"_s, [](const QVariant&) -> QCoro::Task<QVariant> {
        co_return QVariantMap{
            {u"bytes"_s, QByteArray("\xff\xd8x\xff\xd9")}, {u"width"_s, 10}, {u"height"_s, 10}};
    });
    ASSERT_TRUE(advanceUntil([&] { return !holder->error().has_value(); }, 100, 1000));
}

TEST_F(DesktopHostCaptureTest, ARelayWithoutDemandSupportShowsANoticeAndUploadsNothing)
{
    relay->script(QString::fromLatin1(kViewers), 404);
    startRegistered();
    ASSERT_TRUE(advanceUntil([&] { return holder->relayNotice().has_value(); }, 1000, 3000));
    EXPECT_EQ(holder->relayNotice(), u"中继服务器需更新以支持按需屏幕共享，局域网直连仍可用"_s);
    EXPECT_FALSE(service->captureRunning());
    EXPECT_TRUE(relay->uploads().isEmpty());

    relay->clearScript(QString::fromLatin1(kViewers));
    ASSERT_TRUE(advanceUntil([&] { return !holder->relayNotice().has_value(); }, 1000, 3000));
}

TEST_F(DesktopHostCaptureTest, ATickDuringAFetchStartsTheNextFetchAsSoonAsItEnds)
{
    relay->holdUploads(true);
    startWatched(1);
    ASSERT_TRUE(waitUntil([&] { return relay->heldUploads() == 1; }));
    const int fetches = callsOf("captureScreen");
    // Ticks while the held upload keeps the fetch busy.
    clock.advance(100);
    clock.advance(100);
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(callsOf("captureScreen"), fetches) << "one fetch at a time";

    relay->holdUploads(false);
    ASSERT_TRUE(waitUntil([&] { return callsOf("captureScreen") > fetches; }))
        << "the next fetch does not wait for the next tick";
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(callsOf("captureScreen"), fetches + 1) << "missed ticks count once";
}

// A native side that says it waits for changes at the rate asked is asked
// again as soon as it answers, with no tick between; the frame timer rests
// meanwhile and takes over once an answer makes no such promise.
TEST_F(DesktopHostCaptureTest, APacedNativeSideIsAskedAgainAtOnceWhileTheTimerRests)
{
    int answered = 0;
    channel.handle(u"captureScreen"_s, [&](const QVariant&) -> QCoro::Task<QVariant> {
        if (++answered > 5) {
            co_return QVariant();
        }
        co_return QVariantMap{{u"bytes"_s, frameBytes},
                              {u"width"_s, 640},
                              {u"height"_s, 360},
                              {u"paced"_s, true}};
    });
    startWatched(1);
    ASSERT_TRUE(waitUntil([&] { return callsOf("captureScreen") == 6; }))
        << "paced fetches follow each other without the clock moving";
    const QVariantMap arguments =
        channel.callsOf(u"captureScreen"_s).front().arguments.toMap();
    EXPECT_EQ(arguments.value(u"minIntervalMs"_s).toLongLong(), holder->frameIntervalMs());

    waitUntil([] { return false; }, 50);
    EXPECT_EQ(callsOf("captureScreen"), 6) << "no promise: the next fetch waits for a tick";
    clock.advance(holder->frameIntervalMs());
    ASSERT_TRUE(waitUntil([&] { return callsOf("captureScreen") == 7; }));
}

// Demand that lapses during a paced fetch and comes back before the sweep
// stops capture finds the frame timer ticking again, not resting forever.
TEST_F(DesktopHostCaptureTest, DemandBackBeforeTheSweepAfterAPacedFetchGetsFramesAgain)
{
    DesktopHostProvider::Limits limits = hostLimits();
    limits.sweepMs = 60'000;
    makeHolder(limits);
    int answered = 0;
    channel.handle(u"captureScreen"_s, [&](const QVariant&) -> QCoro::Task<QVariant> {
        const int call = ++answered;
        if (call == 3) {
            // The screen changes only after the relay's window has run out.
            co_await clock.sleep(600);
        }
        co_return QVariantMap{{u"bytes"_s, frameBytes},
                              {u"width"_s, 640},
                              {u"height"_s, 360},
                              {u"paced"_s, call <= 3}};
    });
    startRegistered();
    relay->setDemand(1, 1, 500);
    clock.advance(1000);
    ASSERT_TRUE(waitUntil([&] { return callsOf("captureScreen") == 3; }));

    clock.advance(600);
    waitUntil([] { return false; }, 50);
    ASSERT_EQ(holder->activeViewerCount(), 0);
    EXPECT_EQ(callsOf("captureScreen"), 3);

    clock.advance(400);
    ASSERT_TRUE(waitUntil([&] { return holder->activeViewerCount() == 1; }));
    clock.advance(DesktopHostProviderLimits().framePollMs);
    EXPECT_TRUE(waitUntil([&] { return callsOf("captureScreen") == 4; }))
        << "the viewer that came back is sent frames";
}

TEST_F(DesktopHostCaptureTest, TheLatestFrameHoldsTheVeryBytesTheNativeSideAnswered)
{
    // What the LAN relay serves to every viewer: no conversion or copy on the way.
    frameBytes = QByteArray(300 * 1024, '\x5a');
    startWatched(1);
    ASSERT_TRUE(waitUntil([&] { return holder->latestFrame().has_value(); }));
    EXPECT_TRUE(holder->latestFrame()->bytes.isSharedWith(frameBytes));
}

TEST_F(DesktopHostCaptureTest, EachFetchLetsTheNativeSideWaitForTheScreenToChange)
{
    // The fetch then reads the screen when something is drawn; the frame
    // timer only bounds the rate.
    startWatched(1);
    ASSERT_TRUE(waitUntil([&] { return callsOf("captureScreen") > 0; }));
    const QVariantMap arguments =
        channel.callsOf(u"captureScreen"_s).front().arguments.toMap();
    EXPECT_EQ(arguments.value(u"waitForChangeMs"_s).toLongLong(),
              DesktopHostProviderLimits().captureWaitMs);
}

} // namespace
