/*
 * Exercises SessionFrameStream, which delivers a session's frames through a push socket or through
 * HTTP polling, against a fake session endpoint, a loopback server and a fake clock.
 * TestFrameSource stands in for the session maps the stream reads and writes: endpoints, tokens,
 * terminated ids and the time when socket failures began. The fixture records every frameReceived
 * item, where an empty optional marks a failed frame, and counts ended signals. pollStep moves the
 * fake clock to the next scheduled poll and waits for that round's item. The tests cover URL
 * building, the choice between push and polling, fallback from a silent push, ending the session
 * on refusal or on long failure, pacing with entity tags, the demo picture and cleanup.
 */
#include "platform/qt_http_client_factory.h"
#include "services/session_frame_stream.h"
#include "support/fake_clock.h"
#include "support/fake_session_endpoint.h"
#include "support/loopback_server.h"
#include "support/test_frames.h"

#include <QBuffer>
#include <QImage>
#include <QSet>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tessivo {
namespace {

// The session maps of the bridge, in a test's hands.
class TestFrameSource final : public SessionFrameStreamSource {
public:
    explicit TestFrameSource(test::FakeClock& clock) : m_clock(clock)
    {
        // Separate clients let frame and control requests each carry their own connect limit.
        HttpClientOptions frame;
        frame.connectLimit = std::chrono::milliseconds(3000);
        m_frame = m_http.create(frame);
        HttpClientOptions control;
        control.connectLimit = std::chrono::milliseconds(2000);
        m_control = m_http.create(control);
    }

    std::optional<QUrl> sessionEndpoint(const QString& id) const override
    {
        // contains is checked first because value() on a missing key returns a default-constructed
        // QUrl, which would otherwise read as a present endpoint.
        return endpoints.contains(id) ? std::optional(endpoints.value(id)) : std::nullopt;
    }
    std::optional<QString> sessionToken(const QString& id) const override
    {
        return tokens.contains(id) ? std::optional(tokens.value(id)) : std::nullopt;
    }
    bool isSessionTerminated(const QString& id) const override { return terminated.contains(id); }
    void terminateSession(const QString& id) override
    {
        // Termination also drops the endpoint and the failure start, which the refusal test checks
        // through sessionEndpoint.
        terminated.insert(id);
        endpoints.remove(id);
        failureSince.remove(id);
    }
    std::optional<qint64> socketFailureSince(const QString& id) const override
    {
        return failureSince.contains(id) ? std::optional(failureSince.value(id)) : std::nullopt;
    }
    void setSocketFailureSince(const QString& id, std::optional<qint64> since) override
    {
        // A value sets or replaces the failure start, and nullopt clears it.
        if (since) {
            failureSince.insert(id, *since);
        } else {
            failureSince.remove(id);
        }
    }
    HttpClient& frameClient() override { return *m_frame; }
    HttpClient& controlClient() override { return *m_control; }
    ViewerTiming& viewerTiming() override { return timing; }
    const Clock& clock() const override { return m_clock; }

    // Public so tests can set sessions up directly and inspect what the stream wrote back.
    QHash<QString, QUrl> endpoints;
    QHash<QString, QString> tokens;
    QSet<QString> terminated;
    QHash<QString, qint64> failureSince;
    ViewerTiming timing;

private:
    // Held by reference; the fixture declares clock before source, so the clock outlives this
    // source.
    test::FakeClock& m_clock;
    QtHttpClientFactory m_http;
    std::unique_ptr<HttpClient> m_frame;
    std::unique_ptr<HttpClient> m_control;
};

QByteArray streamJpeg(int width, int height, Qt::GlobalColor color = Qt::darkGreen)
{
    return test::solidJpeg(width, height, color);
}

// The packet header states its own size, and the push test checks that this size wins over the
// image's own size.
QByteArray streamTsf1(quint32 width, quint32 height, const QByteArray& image)
{
    return test::tsf1Packet(width, height, image);
}

const QString kStreamSession = u"session-1704067200000"_s;
const QString kStreamPeer = u"123456789"_s;

class SessionFrameStreamTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listen()) << server.errorString().toStdString(); }

    std::unique_ptr<SessionFrameStream> makeStream(SessionFrameStream::Limits limits = {})
    {
        // Each stream connects to the shared items and ends, so a test that makes several streams
        // must clear them between streams.
        auto stream = std::make_unique<SessionFrameStream>(source, kStreamSession, kStreamPeer, limits);
        QObject::connect(stream.get(), &SessionFrameStream::frameReceived,
                         [this](const std::optional<RemoteFrameData>& f) { items.append(f); });
        QObject::connect(stream.get(), &SessionFrameStream::ended, [this] { ++ends; });
        return stream;
    }

    bool waitForItems(qsizetype count, int ms = 5000)
    {
        // Stops waiting early on an ended signal, and then reports false unless enough items
        // arrived before it.
        return QTest::qWaitFor([&] { return items.size() >= count || ends > 0; }, ms) &&
               items.size() >= count;
    }

    /// One polling round at a time: moves the fake clock to the next poll
    /// (when one waits) and waits for that round's item.
    bool pollStep()
    {
        const qsizetype before = items.size();
        // nextDeadline is negative when no timer waits; only the wait then runs, for a round
        // already in flight.
        if (clock.nextDeadline() >= 0) {
            // Advances exactly to the deadline: a deadline of 450 at a current time of 400
            // advances 50 ms.
            clock.advance(clock.nextDeadline() - clock.monotonicMs());
        }
        return QTest::qWaitFor([&] { return items.size() > before || ends > 0; }, 10000);
    }

    test::FakeClock clock;
    TestFrameSource source{clock};
    test::LoopbackServer server;
    test::FakeSessionEndpoint endpoint{server};
    // An empty optional is the item the stream emits for a frame that failed.
    QList<std::optional<RemoteFrameData>> items;
    int ends = 0;
};

TEST_F(SessionFrameStreamTest, AddressesKeepTheEndpointsOwnQuery)
{
    // A push address needs both device_id and token in the endpoint's query; http maps to ws and
    // https to wss, and the token keeps its percent encoding.
    const struct {
        QString endpoint;
        std::optional<QString> push;
    } cases[] = {
        {u"http://127.0.0.1:9/frame.jpg?device_id=123456789&token=t0k"_s,
         u"ws://127.0.0.1:9/ws/viewer/123456789?token=t0k"_s},
        {u"https://relay.test/p/frame.jpg?token=a%2Bb&device_id=987654321"_s,
         u"wss://relay.test/ws/viewer/987654321?token=a%2Bb"_s},
        // A server-sent id stays one segment.
        {u"http://127.0.0.1:9/frame.jpg?device_id=1%2F..%2Fadmin&token=t"_s,
         u"ws://127.0.0.1:9/ws/viewer/1%2F..%2Fadmin?token=t"_s},
        {u"http://127.0.0.1:9/frame.jpg?device_id=123456789"_s, std::nullopt},
        {u"http://127.0.0.1:9/frame.jpg?token=t"_s, std::nullopt},
        {u"http://127.0.0.1:9/frame.jpg?device_id=&token=t"_s, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto push = SessionFrameStream::pushUrl(QUrl(c.endpoint));
        EXPECT_EQ(push ? std::optional(push->toString(QUrl::FullyEncoded)) : std::nullopt, c.push)
            << c.endpoint.toStdString();
    }
    // An existing session_token is replaced, not repeated, and & and = in the new token are
    // encoded so it stays one query item.
    const QUrl withToken = SessionFrameStream::withSessionToken(
        QUrl(u"http://h:1/frame.jpg?device_id=1&token=t&session_token=old"_s), u"a&b=c"_s);
    EXPECT_EQ(withToken.toString(QUrl::FullyEncoded),
              u"http://h:1/frame.jpg?device_id=1&token=t&session_token=a%26b%3Dc"_s);
    // Without a token the URL comes back unchanged.
    EXPECT_EQ(SessionFrameStream::withSessionToken(QUrl(u"http://h:1/frame.jpg"_s), std::nullopt),
              QUrl(u"http://h:1/frame.jpg"_s));
}

TEST_F(SessionFrameStreamTest, PushOnlyWithDeviceIdAndToken)
{
    const QByteArray pushed = streamJpeg(32, 24);
    const QByteArray polled = streamJpeg(40, 30, Qt::darkRed);
    endpoint.setRelayCredentials(kStreamPeer, u"relay-token"_s);
    // Three push messages: a packet with a header, text that is no frame, and a bare JPEG; only
    // the two frames become items.
    endpoint.setPacketsOnConnect({streamTsf1(1920, 1080, pushed), "not a frame", pushed});
    // The picture the polling path receives.
    endpoint.setDefaultFrame(test::FakeSessionEndpoint::Frame{polled, 1280, 720});
    const QString token = endpoint.issueToken();

    // Only the relay endpoint with both an id and a token is pushed; an id alone and the LAN
    // endpoint poll without any socket attempt.
    const struct {
        const char* name;
        QUrl url;
        bool push;
    } cases[] = {
        {"device id and token", endpoint.relayEndpoint(kStreamPeer, u"relay-token"_s), true},
        {"device id only", endpoint.relayEndpoint(kStreamPeer, {}), false},
        {"lan endpoint", endpoint.lanEndpoint(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        items.clear();
        // Counts are taken per case because the endpoint keeps its history across cases.
        const int attempts = endpoint.webSocketAttempts();
        const qsizetype polls = endpoint.requestsTo(u"/frame.jpg"_s).size();
        source.endpoints.insert(kStreamSession, c.url);
        source.tokens.insert(kStreamSession, token);
        auto stream = makeStream();
        stream->start();
        ASSERT_TRUE(waitForItems(c.push ? 2 : 1));
        if (c.push) {
            EXPECT_EQ(stream->phase(), SessionFrameStream::Phase::Push);
            EXPECT_EQ(endpoint.webSocketAttempts(), attempts + 1);
            // In push mode no poll is sent.
            EXPECT_EQ(endpoint.requestsTo(u"/frame.jpg"_s).size(), polls);
            // The header's size wins; a bare image reports its own; the
            // message that is no frame is skipped.
            ASSERT_TRUE(items[0] && items[1]);
            EXPECT_EQ(items[0]->bytes, pushed);
            EXPECT_EQ(QSize(items[0]->width, items[0]->height), QSize(1920, 1080));
            EXPECT_EQ(QSize(items[1]->width, items[1]->height), QSize(32, 24));
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return !endpoint.requestsTo(u"/health"_s).isEmpty(); }, 5000));
            // The probe carries none of the endpoint's credentials.
            EXPECT_TRUE(endpoint.requestsTo(u"/health"_s).last().query.isEmpty());
        } else {
            EXPECT_EQ(stream->phase(), SessionFrameStream::Phase::Polling);
            EXPECT_EQ(endpoint.webSocketAttempts(), attempts);
            ASSERT_TRUE(items[0]);
            EXPECT_EQ(items[0]->bytes, polled);
            EXPECT_EQ(QSize(items[0]->width, items[0]->height), QSize(1280, 720));
            // Polled frames carry latency, unlike the demo frames checked later.
            EXPECT_TRUE(items[0]->hasLatency());
            const auto request = endpoint.requestsTo(u"/frame.jpg"_s).last();
            // Polls add the session token the source holds for the session.
            EXPECT_EQ(request.queryValue(u"session_token"_s), token);
        }
    }
}

TEST_F(SessionFrameStreamTest, SilentPushFallsBackToPollingInTheSameStream)
{
    const QByteArray pushed = streamJpeg(16, 16);
    const QByteArray polled = streamJpeg(24, 24, Qt::darkRed);
    endpoint.setRelayCredentials(kStreamPeer, u"relay-token"_s);
    endpoint.setPacketsOnConnect({pushed});
    endpoint.setDefaultFrame(test::FakeSessionEndpoint::Frame{polled});
    // The token check is off so the polls after fallback succeed without a session token.
    endpoint.setRequireSessionToken(false);
    source.endpoints.insert(kStreamSession, endpoint.relayEndpoint(kStreamPeer, u"relay-token"_s));
    auto stream = makeStream();
    stream->start();
    ASSERT_TRUE(waitForItems(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return endpoint.viewerSocketCount() == 1; }, 5000));

    // Paused, the watchdog rests: ten silent seconds change nothing.
    stream->pause();
    clock.advance(10000);
    EXPECT_EQ(stream->phase(), SessionFrameStream::Phase::Push);
    stream->resume();
    // After resume the silence count restarts: 5999 ms keeps push and the next 1 ms switches to
    // polling, so the limit is 6 s and paused time is not counted.
    clock.advance(5999);
    EXPECT_EQ(stream->phase(), SessionFrameStream::Phase::Push);
    // No poll has been sent while push was still active.
    EXPECT_TRUE(endpoint.requestsTo(u"/frame.jpg"_s).isEmpty());

    clock.advance(1);
    EXPECT_EQ(stream->phase(), SessionFrameStream::Phase::Polling);
    ASSERT_TRUE(waitForItems(2));
    EXPECT_EQ(ends, 0);
    // Closing a silent push stream is no loss: no empty item between.
    ASSERT_TRUE(items[0] && items[1]);
    EXPECT_EQ(items[0]->bytes, pushed);
    EXPECT_EQ(items[1]->bytes, polled);
    // The push socket is closed after fallback.
    EXPECT_TRUE(QTest::qWaitFor([&] { return endpoint.viewerSocketCount() == 0; }, 5000));
}

TEST_F(SessionFrameStreamTest, RefusedFrameEndsTheSessionAfterOneEmptyItem)
{
    // 401 and 403 are both treated as refusal.
    for (const int status : {401, 403}) {
        SCOPED_TRACE(status);
        items.clear();
        ends = 0;
        // Clears the termination from the previous status so each case starts fresh.
        source.terminated.clear();
        endpoint.script(u"/frame.jpg"_s, status, "unauthorized");
        source.endpoints.insert(kStreamSession, endpoint.lanEndpoint());
        auto stream = makeStream();
        stream->start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return ends > 0; }, 5000));
        // Exactly one empty item comes before ended, with no retry.
        EXPECT_EQ(items, (QList<std::optional<RemoteFrameData>>{std::nullopt}));
        EXPECT_TRUE(source.isSessionTerminated(kStreamSession));
        EXPECT_FALSE(source.sessionEndpoint(kStreamSession));
        EXPECT_EQ(stream->phase(), SessionFrameStream::Phase::Ended);
    }
}

TEST_F(SessionFrameStreamTest, TwentySecondsOfSocketFailuresWithoutAGoodFrameEndTheSession)
{
    endpoint.setRequireSessionToken(false);
    // Every poll connection is dropped, which counts as a socket failure.
    endpoint.dropOn(u"/frame.jpg"_s);
    source.endpoints.insert(kStreamSession, endpoint.lanEndpoint());
    auto stream = makeStream();
    stream->start();

    // 19 s of failures, then one good frame: the count starts again.
    for (int i = 0; i < 200 && clock.monotonicMs() < 19000; ++i) {
        ASSERT_TRUE(pollStep());
    }
    EXPECT_EQ(ends, 0);
    // The failure start stays recorded while the failures go on.
    EXPECT_TRUE(source.socketFailureSince(kStreamSession));
    endpoint.clearScript(u"/frame.jpg"_s);
    endpoint.queueFrame({streamJpeg(8, 8)});
    ASSERT_TRUE(pollStep());
    ASSERT_TRUE(items.last());
    // A good frame clears the failure start.
    EXPECT_FALSE(source.socketFailureSince(kStreamSession));
    const qint64 goodAt = clock.monotonicMs();
    endpoint.dropOn(u"/frame.jpg"_s);

    // Every round before the limit must leave the session alive; the message shows how long after
    // the good frame a round began.
    for (int i = 0; i < 300 && ends == 0; ++i) {
        const qint64 before = clock.monotonicMs();
        ASSERT_TRUE(pollStep());
        if (ends == 0) {
            EXPECT_FALSE(source.isSessionTerminated(kStreamSession)) << before - goodAt;
        }
    }
    ASSERT_EQ(ends, 1);
    EXPECT_TRUE(source.isSessionTerminated(kStreamSession));
    // Ends 20 to 21 s after the good frame, not 20 s after the first failure, which lay over 19 s
    // earlier.
    EXPECT_GE(clock.monotonicMs() - goodAt, 20000);
    EXPECT_LT(clock.monotonicMs() - goodAt, 21000);
    EXPECT_FALSE(items.last());
    // The pauses backed off: 400 ms between polls after many misses.
    EXPECT_LT(endpoint.requestsTo(u"/frame.jpg"_s).size(), 150);
}

TEST_F(SessionFrameStreamTest, AHostThatIgnoresTheConditionIsPacedNotSpun)
{
    const QByteArray jpeg = streamJpeg(8, 8);
    // Every answer is a 200 with the same ETag and ignores If-None-Match.
    server.route(u"/frame.jpg"_s, [&](const test::LoopbackRequest&, test::LoopbackResponder r) {
        r.reply(200, jpeg, {{"Content-Type", "image/jpeg"}, {"ETag", "\"7\""}});
    });
    source.endpoints.insert(kStreamSession, server.url(u"/frame.jpg"_s));
    auto stream = makeStream();
    stream->start();
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(pollStep());
        ASSERT_TRUE(items.last());
        // The first tag might come from a host that holds; its repeat shows it does not.
        EXPECT_EQ(clock.nextDeadline() - clock.monotonicMs(), i == 0 ? 0 : 50) << i;
    }
    const QList<test::LoopbackRequest> polls = server.requestsTo(u"/frame.jpg"_s);
    // The first poll has no tag to send; later polls send the last tag they received.
    EXPECT_TRUE(polls.first().header("if-none-match").isEmpty());
    EXPECT_EQ(polls.last().header("if-none-match"), "\"7\"");
}

TEST_F(SessionFrameStreamTest, AStaticScreenOnAHoldingHostIsLiveNotLost)
{
    // The host answers 304 while the picture named is its newest (it would
    // hold each for up to 1 s, which the test plays on the clock).
    QByteArray current = "\"1\"";
    server.route(u"/frame.jpg"_s, [&](const test::LoopbackRequest& request,
                                      test::LoopbackResponder r) {
        // Answers 304 whenever the client names the current tag.
        if (request.header("if-none-match") == current) {
            r.reply(304, {}, {{"ETag", current}});
        } else {
            r.reply(200, streamJpeg(8, 8), {{"Content-Type", "image/jpeg"}, {"ETag", current}});
        }
    });
    source.endpoints.insert(kStreamSession, server.url(u"/frame.jpg"_s));
    // Seeds an old failure start so the test can show that a 304 clears it.
    source.setSocketFailureSince(kStreamSession, 1);
    auto stream = makeStream();
    int lives = 0;
    QObject::connect(stream.get(), &SessionFrameStream::live, [&] { ++lives; });
    stream->start();
    ASSERT_TRUE(waitForItems(1));
    int asked = int(server.requestsTo(u"/frame.jpg"_s).size());
    for (int second = 0; second < 60; ++second) {
        // Each advance plays one second of the host's hold; the loop then waits for the request
        // and for the stream to schedule its next poll before moving on.
        clock.advance(1000);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return server.requestsTo(u"/frame.jpg"_s).size() > asked; }, 5000))
            << second;
        asked = int(server.requestsTo(u"/frame.jpg"_s).size());
        ASSERT_TRUE(QTest::qWaitFor([&] { return clock.nextDeadline() >= 0; }, 5000));
    }
    EXPECT_EQ(items.size(), 1) << "a 304 delivers nothing";
    EXPECT_GE(lives, 60) << "but tells the holder the stream is alive";
    EXPECT_EQ(ends, 0);
    EXPECT_FALSE(source.isSessionTerminated(kStreamSession));
    EXPECT_FALSE(source.socketFailureSince(kStreamSession)) << "a 304 is a live answer";
    EXPECT_EQ(clock.nextDeadline(), clock.monotonicMs()) << "asked again at once";

    // A new picture is delivered, and asked after at once too.
    current = "\"2\"";
    ASSERT_TRUE(pollStep());
    ASSERT_EQ(items.size(), 2);
    ASSERT_TRUE(items.last());
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock.nextDeadline() >= 0; }, 5000));
    EXPECT_EQ(clock.nextDeadline(), clock.monotonicMs());

    // A failed answer costs the holder its online status (maybe its
    // picture): the next poll asks for the whole picture, not for a 304.
    bool failOnce = true;
    server.route(u"/frame.jpg"_s, [&](const test::LoopbackRequest& request,
                                      test::LoopbackResponder r) {
        // The first answer is a 503, and later answers follow the same 304 logic as before.
        if (std::exchange(failOnce, false)) {
            r.reply(503, {});
        } else if (request.header("if-none-match") == current) {
            r.reply(304, {}, {{"ETag", current}});
        } else {
            r.reply(200, streamJpeg(8, 8), {{"Content-Type", "image/jpeg"}, {"ETag", current}});
        }
    });
    ASSERT_TRUE(pollStep());
    // The 503 gives an empty item.
    EXPECT_FALSE(items.last());
    ASSERT_TRUE(pollStep());
    ASSERT_TRUE(items.last()) << "the unchanged picture again";
    // After a failure the poll sends no If-None-Match, so the host returns the whole picture even
    // though the tag has not changed.
    EXPECT_TRUE(server.requestsTo(u"/frame.jpg"_s).last().header("if-none-match").isEmpty());
}

TEST_F(SessionFrameStreamTest, SessionWithoutEndpointShowsTheDemoPicture)
{
    auto stream = makeStream();
    stream->start();
    // start delivers the first item without waiting, and two more rounds make three.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(pollStep());
    }
    ASSERT_EQ(items.size(), 3);
    for (const auto& item : items) {
        ASSERT_TRUE(item);
        EXPECT_EQ(QSize(item->width, item->height), QSize(1280, 720));
        EXPECT_FALSE(item->hasLatency());
        EXPECT_EQ(QImage::fromData(item->bytes, "PNG").size(), QSize(1280, 720));
    }
    // Successive demo pictures differ.
    EXPECT_NE(items[0]->bytes, items[1]->bytes);
    // At the frame cadence: 50 ms per round.
    EXPECT_EQ(clock.monotonicMs(), 100);
    // A session without an endpoint sends no network request.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(SessionFrameStreamTest, CancelAndDestructionStopAllWork)
{
    endpoint.setRequireSessionToken(false);
    // The poll request is held open with no answer.
    endpoint.stallOn(u"/frame.jpg"_s);
    source.endpoints.insert(kStreamSession, endpoint.lanEndpoint());
    auto stream = makeStream();
    stream->start();
    ASSERT_TRUE(server.waitForRequests(1));
    // Cancels while the request is still outstanding.
    stream->cancel();
    endpoint.clearScript(u"/frame.jpg"_s);
    // With the stall cleared and 5 s passed, any work that survived cancel would have produced an
    // item or an end.
    clock.advance(5000);
    QTest::qWait(50);
    EXPECT_TRUE(items.isEmpty());
    EXPECT_EQ(ends, 0);

    // A connected push stream is closed when its stream goes.
    endpoint.setRelayCredentials(kStreamPeer, u"relay-token"_s);
    source.endpoints.insert(kStreamSession, endpoint.relayEndpoint(kStreamPeer, u"relay-token"_s));
    auto pushing = makeStream();
    pushing->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return endpoint.viewerSocketCount() == 1; }, 5000));
    pushing.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return endpoint.viewerSocketCount() == 0; }, 5000));
    stream.reset();
    // With both streams gone, no timer is left on the fake clock.
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

} // namespace
} // namespace tessivo
