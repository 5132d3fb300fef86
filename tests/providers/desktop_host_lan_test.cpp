// A LAN viewer's frame requests drive the capture like relay demand does.
#include "providers/desktop_host_provider_fixture.h"

#include "platform/http_client.h"
#include "platform/http_request.h"
#include "platform/http_response.h"

#include <QUrlQuery>

using namespace Qt::StringLiterals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

// Talks to the holder's LAN endpoint over a real HTTP client. lanUrl builds the address, trust
// obtains a session token, and get fetches a path with that token.
class DesktopHostLanTest : public DesktopHostFixture {
protected:
    QUrl lanUrl(const QString& path, const QString& token = {}) const
    {
        // endpoint() is empty while the LAN relay is down, so value_or would give a URL with no
        // host; callers assert has_value first.
        QUrl url(u"http://"_s + holder->endpoint().value_or(QString()) + path);
        // An empty token leaves the query off, which is how trust posts before it has a token.
        if (!token.isEmpty()) {
            QUrlQuery query;
            query.addQueryItem(u"session_token"_s, token);
            url.setQuery(query);
        }
        return url;
    }

    HttpResponse get(const QString& path, const QString& token)
    {
        return runTask(client->send(HttpRequest::get(lanUrl(path, token))));
    }

    QString trust()
    {
        // The password is read from the bridge, so the trust request carries exactly the one the
        // host currently accepts.
        const QString password = runTask(bridge->getActiveAccessPassword());
        const QByteArray body =
            QStringLiteral(
                R"({"deviceId":"222333444","hostname":"Viewer","peerOs":"linux","password":"%1"})")
                .arg(password)
                .toUtf8();
        const HttpResponse answer = runTask(
            client->send(HttpRequest::post(lanUrl(u"/session/trust"_s), body, "application/json")));
        // EXPECT rather than ASSERT because the helper returns a value; a refused trust marks the
        // run failed but still goes on to the parse below.
        EXPECT_EQ(answer.status, 200) << answer.body.toStdString();
        // A missing session_token key yields an empty string, which callers catch with the size or
        // inequality checks.
        return QString::fromStdString(
            Json::parse(answer.body.toStdString()).value("session_token", ""));
    }

    std::unique_ptr<HttpClient> client = http.create();
};

TEST_F(DesktopHostLanTest, FrameRequestsOpenAWindowThatRunsOut)
{
    startRegistered();
    ASSERT_TRUE(holder->endpoint().has_value());
    const QString token = trust();
    // A token of 64 characters is expected from a successful trust.
    ASSERT_EQ(token.size(), 64);
    EXPECT_FALSE(service->captureRunning());

    // The first request meets no frame yet but opens the viewer's window.
    defaultFrame = false;
    // With defaultFrame off, the fake captureScreen handler returns an empty QVariant, so no frame
    // exists and 503 comes back. The request still registers one viewer and starts the capture.
    EXPECT_EQ(get(u"/frame.jpg"_s, token).status, 503);
    EXPECT_EQ(holder->activeViewerCount(), 1);
    EXPECT_TRUE(service->captureRunning());
    defaultFrame = true;
    // Once the channel returns bytes again, wait until the holder has stored a frame before asking
    // for it.
    ASSERT_TRUE(advanceUntil([&] { return holder->latestFrame().has_value(); }, 100, 1000));
    const HttpResponse frame = get(u"/frame.jpg"_s, token);
    EXPECT_EQ(frame.status, 200);
    EXPECT_EQ(frame.body, holder->latestFrame()->bytes);
    // Capture ran only for the LAN viewer, so nothing went to the relay.
    EXPECT_TRUE(relay->uploads().isEmpty()) << "no relay viewer, no upload";

    // 10 s without a frame request: the next sweep ends the capture.
    clock.advance(10'000);
    // The extra 250 ms reaches the sweep that follows the window's end. That sweep drops the
    // viewer, stops capture and discards the stored frame.
    clock.advance(250);
    EXPECT_EQ(holder->activeViewerCount(), 0);
    EXPECT_FALSE(service->captureRunning());
    EXPECT_FALSE(holder->latestFrame().has_value());
}

TEST_F(DesktopHostLanTest, StoppingHostingWithdrawsTheLanSessions)
{
    startRegistered();
    const QString token = trust();
    // The token works before the stop, so the 401 below comes from the restart and not from a bad
    // token.
    EXPECT_EQ(get(u"/clipboard/get"_s, token).status, 200);

    runTask(holder->stopHosting());
    EXPECT_FALSE(holder->endpoint().has_value());
    runTask(holder->startHosting());
    ASSERT_TRUE(holder->endpoint().has_value());
    // Restarting hosting does not bring back the old LAN sessions.
    EXPECT_EQ(get(u"/clipboard/get"_s, token).status, 401) << "a viewer must trust again";
    EXPECT_EQ(get(u"/clipboard/get"_s, trust()).status, 200);
}

TEST_F(DesktopHostLanTest, TheFrameTimerRunsAtTheFastestRateAskedByAViewerStillWatching)
{
    startRegistered();
    // Posts a JSON body to /settings/quality as the viewer owning the token; the response is
    // returned so a step can check a refusal.
    const auto quality = [&](const QString& token, const QByteArray& body) {
        return runTask(client->send(HttpRequest::post(lanUrl(u"/settings/quality"_s, token), body,
                                                      "application/json")));
    };
    const QString first = trust();
    // Feeds the fixture's random source 32 more values so the second trust does not repeat the
    // first token, as checked next.
    random.append(QList<quint32>(32, 0xab)); // a token of its own
    const QString second = trust();
    ASSERT_NE(first, second);
    get(u"/frame.jpg"_s, first);
    // The interval is 1000 / fps rounded to the nearest ms: 1000/30 = 33.3 → 33, 1000/60 = 16.7 →
    // 17, 1000/15 = 66.7 → 67, 1000/29 = 34.5 → 34.
    EXPECT_EQ(holder->frameIntervalMs(), 33) << "a viewer that asked nothing counts at 30";

    struct Step {
        const char* name;
        std::function<void()> act;
        qint64 intervalMs;
    };
    // Each step acts and then checks the interval, which follows the highest fps among viewers
    // still watching.
    const Step steps[] = {
        {"one viewer at 10", [&] { quality(first, R"({"fps":10})"); }, 100},
        {"a second viewer at 60",
         [&] {
             get(u"/frame.jpg"_s, second);
             quality(second, R"({"fps":60,"quality":0.7})");
         },
         17},
        {"the first at 15", [&] { quality(first, R"({"fps":15})"); }, 17},
        {"the 60 leaves",
         [&] {
             // Stopping the screen for the second token removes its 60, so only the first's 15 is
             // left, and 1000/15 gives 67.
             runTask(client->send(HttpRequest::post(lanUrl(u"/session/screen/stop"_s, second),
                                                    {}, "application/json")));
         },
         67},
        {"0 is clamped to 5", [&] { quality(first, R"({"fps":0})"); }, 200},
        {"100 is clamped to 60", [&] { quality(first, R"({"fps":100})"); }, 17},
        {"29.7 drops its fraction", [&] { quality(first, R"({"fps":29.7})"); }, 34},
        {"a text is refused",
         [&] { EXPECT_EQ(quality(first, R"({"fps":"60"})").status, 400); }, 34},
    };
    // SCOPED_TRACE tags any failure with the step's name.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(holder->frameIntervalMs(), step.intervalMs);
    }

    // A viewer that comes back keeps the rate it asked; once its window has
    // run out it no longer counts.
    get(u"/frame.jpg"_s, second);
    // The second viewer's earlier 60 applies again at once: 1000/60 → 17.
    EXPECT_EQ(holder->frameIntervalMs(), 17);
    // The first viewer refreshes at 5 s but the second does not. After 10 s plus the sweep, only
    // the second's window has expired, and the first's last accepted 29 fps gives 34.
    clock.advance(5'000);
    get(u"/frame.jpg"_s, first);
    clock.advance(5'000);
    clock.advance(250); // the sweep
    EXPECT_EQ(holder->frameIntervalMs(), 34);
}

} // namespace
