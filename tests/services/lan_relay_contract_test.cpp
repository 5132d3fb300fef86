// The viewer's own client calls against the real LAN server: what one side
// writes, the other must read.
#include "lan_relay_fixture.h"

#include "platform/http_client.h"
#include "platform/qt_http_client_factory.h"
#include "services/latency_estimate.h"
#include "services/session_control_calls.h"
#include "services/session_frame_stream.h"
#include "services/session_frame_stream_source.h"
#include "support/async_test_helpers.h"

#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

// Session name handed to the stream and source; LanFrameSource ignores its session argument, so
// any name works.
const QString kSession = u"lan-session"_s;

// In-memory source that SessionFrameStream reads: endpoint, token, termination and socket-failure
// time sit in public fields the test sets before start and inspects afterwards, and frame and
// control requests each go through their own HTTP client.
class LanFrameSource final : public SessionFrameStreamSource {
public:
    // The clock is held by reference and must outlive the source; the test passes the fixture's
    // fake clock.
    explicit LanFrameSource(const Clock& clock) : m_clock(clock)
    {
        m_frame = m_http.create();
        m_control = m_http.create();
    }

    std::optional<QUrl> sessionEndpoint(const QString&) const override
    {
        // Once terminated, the stream is given no endpoint, so it has nowhere left to poll.
        return terminated ? std::nullopt : std::optional<QUrl>(endpoint);
    }
    std::optional<QString> sessionToken(const QString&) const override { return token; }
    bool isSessionTerminated(const QString&) const override { return terminated; }
    // Only sets the flag; the test reads it after the host closes the session to prove the stream
    // gave up on it.
    void terminateSession(const QString&) override { terminated = true; }
    std::optional<qint64> socketFailureSince(const QString&) const override { return failureSince; }
    void setSocketFailureSince(const QString&, std::optional<qint64> since) override
    {
        failureSince = since;
    }
    HttpClient& frameClient() override { return *m_frame; }
    HttpClient& controlClient() override { return *m_control; }
    ViewerTiming& viewerTiming() override { return timing; }
    const Clock& clock() const override { return m_clock; }

    QUrl endpoint;
    std::optional<QString> token;
    bool terminated = false;
    std::optional<qint64> failureSince;
    ViewerTiming timing;

private:
    const Clock& m_clock;
    QtHttpClientFactory m_http;
    std::unique_ptr<HttpClient> m_frame;
    std::unique_ptr<HttpClient> m_control;
};

QByteArray smallJpeg()
{
    QImage image(64, 32, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return bytes;
}

class LanRelayContract : public LanRelayServerFixture {
protected:
    // Loopback URL of the frame path on whatever port the server bound (testOptions asks for port
    // 0); control calls derive their own paths from it through target.url().
    QUrl endpoint() const
    {
        return QUrl(u"http://127.0.0.1:"_s + QString::number(server->port()) + u"/frame.jpg"_s);
    }
};

TEST_F(LanRelayContract, ControlCallsReachTheHost)
{
    startServer();
    QtHttpClientFactory http;
    const std::unique_ptr<HttpClient> client = http.create();
    SessionControlCalls calls(*client);
    // The token comes from a real trust exchange, so the server knows it until the session closes.
    const SessionControlTarget target{endpoint(), trust()};

    EXPECT_TRUE(runTask(calls.sendRemoteTap(target, 0.5, 0.5)));
    EXPECT_TRUE(runTask(calls.sendRemoteLongPress(target, 0.1, 0.2)));
    EXPECT_TRUE(runTask(calls.sendRemoteDrag(target, 0, 0, 1, 1)));
    EXPECT_TRUE(runTask(calls.sendRemoteTextInput(target, u"héllo 你好"_s)));
    EXPECT_TRUE(runTask(calls.sendRemoteAction(target, u"scroll_down"_s)));
    EXPECT_FALSE(runTask(calls.sendRemoteAction(target, u"no_such_action"_s)));
    EXPECT_TRUE(runTask(calls.sendRemoteQuality(target, 30, 0.55)));
    // The quality value travels through the server into the desktop service, where the test reads
    // it back.
    EXPECT_DOUBLE_EQ(desktop->jpegQuality(), 0.55);
    EXPECT_TRUE(runTask(calls.sendRemoteClipboard(target, u"from viewer"_s)));
    EXPECT_EQ(runTask(calls.fetchRemoteClipboard(target)), u"from viewer"_s);
    // "Main" is the display the fake channel answers with in the fixture's SetUp.
    EXPECT_EQ(runTask(calls.fetchRemoteDisplays(target)), QStringList{u"Main"_s});
    // Worked against the 1000×500 fake display: tap 0.5,0.5 becomes 500,250; long press 0.1,0.2
    // becomes a right click at 100,100; drag 0,0→1,1 becomes 0,0→1000,500; scroll_down becomes
    // three lines up. The refused action, the quality change and both fetches record nothing.
    EXPECT_EQ(input.calls,
              (QStringList{u"click 500,250"_s, u"rightClick 100,100"_s, u"drag 0,0 1000,500"_s,
                           u"type héllo 你好"_s, u"scroll -3"_s, u"clipboard from viewer"_s}));

    // A token the server no longer knows is refused.
    const SessionControlTarget stale{endpoint(), QString(64, u'0')};
    EXPECT_FALSE(runTask(calls.sendRemoteTap(stale, 0.5, 0.5)));
    // Still six entries, so the refused tap never reached the input.
    EXPECT_EQ(input.calls.size(), 6);
}

TEST_F(LanRelayContract, FrameStreamPollsFramesUntilTheSessionIsClosed)
{
    startServer();
    // With the fake clock, the stream's pauses between fetches only end when pollUntil advances
    // the clock.
    LanFrameSource source(clock);
    source.endpoint = endpoint();
    source.token = trust();
    QList<std::optional<RemoteFrameData>> items;
    int ends = 0;
    SessionFrameStream stream(source, kSession, u"host-device"_s);
    QObject::connect(&stream, &SessionFrameStream::frameReceived,
                     [&](const std::optional<RemoteFrameData>& frame) { items.append(frame); });
    QObject::connect(&stream, &SessionFrameStream::ended, [&] { ++ends; });

    // Moves the viewer's pauses along until `done` holds (bounded).
    const auto pollUntil = [&](const std::function<bool()>& done) {
        // Each round moves the clock to the next pending deadline so a sleeping fetch wakes, then
        // waits up to 2 s of real time for a new item, an end or the condition; 50 rounds bound
        // the whole wait.
        for (int round = 0; round < 50 && !done(); ++round) {
            const qsizetype before = items.size();
            // A negative deadline means nothing is waiting on the clock, so the round only waits
            // on real time.
            if (clock.nextDeadline() >= 0) {
                clock.advance(clock.nextDeadline() - clock.monotonicMs());
            }
            (void)QTest::qWaitFor([&] { return items.size() > before || ends > 0 || done(); },
                                  2000);
        }
        return done();
    };

    stream.start();
    // The first fetch finds no frame yet, but opens the viewer's window.
    ASSERT_TRUE(pollUntil([&] { return server->lanViewerCount() == 1; }));
    const QByteArray jpeg = smallJpeg();
    // Stamped with the fake clock's wall time so the stream sees a current capture.
    host->frame = AndroidHostFrame{jpeg, 64, 32, clock.wallMs()};
    ASSERT_TRUE(pollUntil([&] {
        return std::any_of(items.cbegin(), items.cend(),
                           [](const auto& item) { return item.has_value(); });
    }));
    // Items before the frame arrived are empty optionals, so the first one with a value is taken.
    const auto frame = std::find_if(items.cbegin(), items.cend(),
                                    [](const auto& item) { return item.has_value(); });
    EXPECT_EQ((*frame)->bytes, jpeg);
    EXPECT_EQ((*frame)->width, 64);
    EXPECT_EQ((*frame)->height, 32);

    // Closing the session on the host ends the viewer's stream.
    QtHttpClientFactory http;
    const std::unique_ptr<HttpClient> client = http.create();
    SessionControlCalls calls(*client);
    const SessionControlTarget target{endpoint(), source.token};
    // Closing uses the viewer's own token, so the server withdraws exactly the session the stream
    // polls with.
    EXPECT_TRUE(runTask(calls.postControl(target.url(u"/session/close"_s), {})));
    ASSERT_TRUE(pollUntil([&] { return ends > 0; }));
    EXPECT_TRUE(source.terminated);
    EXPECT_EQ(stream.phase(), SessionFrameStream::Phase::Ended);
}

} // namespace
} // namespace tessivo::test
