/*
 * Drives a running LanRelayServer over real sockets, using the fixture's fake host, fake input,
 * hand-moved clock and random source, and checks status codes, exact bodies and headers byte for
 * byte. Most tests call startServer first, take a session token through trust(), and then send
 * requests with call, callAdvancing or RawClient. Timed waits, viewing windows and slow fakes are
 * released only when a test advances the clock. Tests that need other settings adjust
 * testOptions() before starting, and a few build the server directly to exercise ensureStarted.
 * The last test checks resolveLocalIpv4 on its own, with no server.
 */
#include "lan_relay_fixture.h"

#include "models/app_error.h"
#include "support/async_test_helpers.h"
#include "support/fake_random_source.h"
#include "utils/platform_capabilities.h"
#include "utils/spawn.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

// The token travels in the session_token query parameter; toLatin1 leaves its hex characters
// unchanged.
QByteArray tokenQuery(const QString& token)
{
    return "session_token=" + token.toLatin1();
}

// --- the route table -----------------------------------------------------

enum class TokenWay { None, Bad, Query, Header };

// One route, sent four times, once per TokenWay. status, answer and contentType apply only when
// the token is valid. contentType is matched as a prefix, so a charset suffix may follow it.
struct RouteCase {
    const char* method;
    const char* path;
    const char* body;
    int status;         // with a valid token
    const char* answer; // exact body with a valid token
    const char* contentType;
};

// Besides the real routes, the table holds near misses that must answer 404 even with a valid
// token: a lower-case method ("post"), a known path under the wrong method, and "/Health" with a
// capital. So both method and path are matched case-sensitively. Without a token even these rows
// answer 401, so the token is checked before the route is looked up.
const RouteCase routeCases[] = {
    {"POST", "/session/screen/stop", "", 200, R"({"ok":true})", "application/json"},
    {"POST", "/session/close", "", 200, R"({"ok":true})", "application/json"},
    {"GET", "/frame.jpg", "", 503, "frame unavailable", "text/plain"},
    {"GET", "/displays", "", 200, R"([{"index":0,"name":"Main"}])", "application/json"},
    {"POST", "/input/tap", R"({"x":0.5,"y":0.25})", 200, R"({"ok":true})", "application/json"},
    {"POST", "/input/long_press", R"({"x":1,"y":0})", 200, R"({"ok":true})", "application/json"},
    {"POST", "/input/drag", R"({"startX":0,"startY":0,"endX":1,"endY":1})", 200, R"({"ok":true})",
     "application/json"},
    {"POST", "/input/action", R"({"action":"scroll_up"})", 200, R"({"ok":true})",
     "application/json"},
    {"POST", "/input/action", R"({"action":"no_such_action"})", 200, R"({"ok":false})",
     "application/json"},
    {"POST", "/input/text", R"({"text":"你好"})", 200, R"({"ok":true})", "application/json"},
    {"GET", "/clipboard/get", "", 200, R"({"text":"clip"})", "application/json"},
    {"POST", "/clipboard/set", R"({"text":"copied"})", 200, R"({"ok":true})", "application/json"},
    {"POST", "/settings/quality", "{}", 200, R"({"ok":true,"quality":0.8})", "application/json"},
    {"GET", "/nowhere", "", 404, "not found", "text/plain"},
    {"GET", "/session/close", "", 404, "not found", "text/plain"},
    {"post", "/input/tap", R"({"x":0.5,"y":0.5})", 404, "not found", "text/plain"},
    {"POST", "/frame.jpg", "", 404, "not found", "text/plain"},
    {"GET", "/session/trust", "", 404, "not found", "text/plain"},
    {"GET", "/Health", "", 404, "not found", "text/plain"},
};

TEST_F(LanRelayServerFixture, EveryRouteByHowTheTokenCame)
{
    startServer();
    for (const RouteCase& route : routeCases) {
        for (const TokenWay way :
             {TokenWay::None, TokenWay::Bad, TokenWay::Query, TokenWay::Header}) {
            SCOPED_TRACE(std::string(route.method) + " " + route.path + " way " +
                         std::to_string(static_cast<int>(way)));
            // A fresh token is taken for each request because the /session/close row withdraws the
            // token it was sent with, and later rows would then see 401.
            const QString token = trust();
            QByteArray target = route.path;
            QByteArray headers;
            if (way == TokenWay::Bad) {
                // Swapping the first character for 'x' always yields a mismatch, since tokens hold
                // only the digits 0-9 and a-f.
                target += "?" + tokenQuery(QString(token).replace(0, 1, u'x'));
                // A header never rescues a wrong query token.
                headers = "X-Session-Token: " + token.toLatin1() + "\r\n";
            } else if (way == TokenWay::Query) {
                target += "?" + tokenQuery(token);
            } else if (way == TokenWay::Header) {
                // The header name is written in lower case here and in mixed case in the Bad
                // branch, so header names are matched without regard to case.
                headers = "x-session-token: " + token.toLatin1() + "\r\n";
            }
            const RawReply reply = call(route.method, target, route.body, headers);
            EXPECT_EQ(reply.headers.value("cache-control"), "no-store");
            // None and Bad both count as unauthorized, so every row, 404 rows included, must then
            // answer 401 with the plain-text body.
            const bool authorized = way == TokenWay::Query || way == TokenWay::Header;
            if (authorized) {
                EXPECT_EQ(reply.status, route.status);
                EXPECT_EQ(reply.body, QByteArray(route.answer));
                EXPECT_TRUE(reply.headers.value("content-type").startsWith(route.contentType))
                    << reply.headers.value("content-type").constData();
            } else {
                EXPECT_EQ(reply.status, 401);
                EXPECT_EQ(reply.body, "unauthorized");
                EXPECT_TRUE(reply.headers.value("content-type").startsWith("text/plain"));
            }
        }
    }
    // The input reached the display in its own coordinates.
    EXPECT_TRUE(input.calls.contains(u"click 500,125"_s))
        << input.calls.join(u"; "_s).toStdString();
    // The long press at x 1, y 0 became a right click at 1000,0, and the tap at 0.5, 0.25 became
    // 500,125. These expectations hold only while the fake display maps x onto 1000 and y onto
    // 500.
    EXPECT_TRUE(input.calls.contains(u"rightClick 1000,0"_s));
    // The scroll_up action arrives at the input as a scroll of 3.
    EXPECT_TRUE(input.calls.contains(u"scroll 3"_s));
    // Non-Latin text reaches the typer intact, so the body's strings are read as UTF-8.
    EXPECT_TRUE(input.calls.contains(u"type 你好"_s));
    EXPECT_TRUE(input.calls.contains(u"clipboard copied"_s));
    // Wrong method and case never reached the input.
    EXPECT_EQ(input.calls.count(u"click 500,250"_s), 0);
}

TEST_F(LanRelayServerFixture, HealthNeedsNoTokenAndKeepsItsKeyOrder)
{
    startServer();
    // /health answers GET and POST alike and needs no token, unlike every route in the table
    // above.
    for (const QByteArray method : {"GET", "POST"}) {
        const RawReply reply = call(method, "/health");
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.headers.value("cache-control"), "no-store");
        EXPECT_EQ(reply.headers.value("content-type"), "application/json; charset=utf-8");
        // The body is compared as raw bytes, so key order and the absence of spaces are part of
        // what is checked. The endpoint joins the fixture's interface address with the port
        // actually bound.
        const QByteArray expected =
            R"({"state":"running","running":true,"hostingEnabled":true,"activeViewers":3,)"
            R"("captureRunning":false,"uploadedFrames":7,"capture":{"backend":"xshm"},)"
            R"("hasPermission":true,"hasFrame":false,"endpoint":"192.0.2.10:)" +
            QByteArray::number(server->port()) + R"(","platform":")" +
            PlatformCapabilities::current().platformName().toUtf8() + R"("})";
        EXPECT_EQ(reply.body, expected);
    }
    // Diagnostics that fail make the request fail, not the server.
    channel.failWith(u"captureDiagnostics"_s, u"boom"_s);
    // A diagnostics failure answers 500 with an empty body rather than an error text.
    const RawReply failed = call("GET", "/health");
    EXPECT_EQ(failed.status, 500);
    EXPECT_TRUE(failed.body.isEmpty());
    EXPECT_EQ(failed.headers.value("cache-control"), "no-store");
    // The server still handles requests afterwards: an unknown path without a token reaches the
    // token check and answers 401.
    EXPECT_EQ(call("GET", "/nowhere").status, 401);
}

// --- trust ----------------------------------------------------------------

TEST_F(LanRelayServerFixture, TrustAnswers)
{
    startServer();
    // In this table a null answer (the "right" row) selects the token check below, while ""
    // demands an empty body, as for the rows that fail to parse.
    struct Case {
        const char* name;
        const char* body;
        int status;
        const char* answer; // exact; empty: a token answer
    };
    // A wrong or missing password gets this JSON body, whereas missing viewer fields get a
    // plain-text 400.
    const QByteArray refused = R"({"ok":false,"error":"invalid password"})";
    const Case cases[] = {
        {"no fields", "{}", 400, "missing viewer info"},
        {"no peerOs", R"({"deviceId":"d","hostname":"h","password":"Secret-42"})", 400,
         "missing viewer info"},
        {"no password", R"({"deviceId":"d","hostname":"h","peerOs":"linux"})", 401, refused},
        {"other case", R"({"deviceId":"d","hostname":"h","peerOs":"linux","password":"secret-42"})",
         401, refused},
        {"number for text", R"({"deviceId":5,"hostname":"h","peerOs":"linux"})", 400, ""},
        {"not an object", R"(["d","h"])", 400, ""},
        {"not json", "deviceId=d", 400, ""},
        {"right", R"({"deviceId":"d","hostname":"h","peerOs":"mac","password":"Secret-42"})", 200,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Waits after wrong passwords are not what this table is about.
        clock.advance(60 * 60 * 1000);
        // A missing reply becomes a default RawReply, so that row fails on its status instead of
        // stopping the loop.
        const RawReply reply =
            callAdvancing(rawRequest("POST", "/session/trust", c.body)).reply.value_or(RawReply{});
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.headers.value("cache-control"), "no-store");
        if (c.answer) {
            EXPECT_EQ(reply.body, QByteArray(c.answer));
        } else {
            const auto body = nlohmann::json::parse(reply.body.toStdString());
            // The token must be 64 lower-case hex characters, two for each of the 32 random bytes.
            EXPECT_EQ(body.begin().key(), "ok");
            EXPECT_TRUE(QRegularExpression(u"^[0-9a-f]{64}$"_s)
                            .match(QString::fromStdString(body["session_token"].get<std::string>()))
                            .hasMatch());
        }
    }
    // Only the right password trusted anybody, and it registered once.
    EXPECT_EQ(host->trusted, QStringList{u"d|h|mac"_s});
    // None of the malformed or refused bodies reached registration.
    EXPECT_EQ(host->registrations, 1);
    EXPECT_EQ(server->sessionTokenCount(), 1);
}

TEST_F(LanRelayServerFixture, TokensAreHexOfSecureRandomBytes)
{
    // The scripted bytes are 0x0f first, then 0xa0 + i % 16, so byte 1 is 0xa1 and byte 2 is 0xa2.
    // The token therefore starts "0fa1a2", which shows that each byte becomes two lower-case
    // digits and that the leading zero of 0x0f is kept.
    QList<quint32> bytes;
    for (quint32 i = 0; i < 32; ++i) {
        bytes.append(i == 0 ? 0x0f : 0xa0 + i % 16);
    }
    FakeRandomSource scripted(bytes);
    // The fixture's random pointer is swapped before startServer because the server is handed
    // *random when it is constructed.
    random = &scripted;
    startServer();
    const QString token = trust();
    EXPECT_EQ(token.left(6), u"0fa1a2"_s);
    EXPECT_EQ(token.size(), 64);
    // The server is destroyed here, while scripted, which it was given, still exists.
    server.reset();
}

TEST_F(LanRelayServerFixture, WrongPasswordsFromOneAddressWaitLongerEachTime)
{
    LanRelayOptions options = testOptions();
    // With base at 1000 ms, the next check waits 1 s after one failure and 2 s after two. With
    // hold at 5000 ms, each refusal is sent 5 s after its request arrived.
    options.trust.base = std::chrono::milliseconds(1000);
    options.trust.hold = std::chrono::milliseconds(5000);
    startServer(options);
    const QByteArray wrong = R"({"deviceId":"d","hostname":"h","peerOs":"linux","password":"x"})";
    const QByteArray right =
        R"({"deviceId":"d","hostname":"h","peerOs":"linux","password":"Secret-42"})";
    // passwordReads counts the comparisons actually made, so waiting on it shows when the server
    // checked a password rather than when the request came in.
    auto readsReach = [&](int reads, int timeoutMs = 2000) {
        return QTest::qWaitFor([&] { return host->passwordReads == reads; }, timeoutMs);
    };

    // Two wrong passwords at once: one is checked now, the other 1 s after
    // that failure, never both together.
    RawClient first;
    RawClient second;
    ASSERT_TRUE(first.connectTo(server->port()));
    ASSERT_TRUE(second.connectTo(server->port()));
    first.send(rawRequest("POST", "/session/trust", wrong));
    second.send(rawRequest("POST", "/session/trust", wrong));
    ASSERT_TRUE(readsReach(1));
    clock.advance(999);
    // At 999 ms the second check must not have happened yet. The 200 ms wait is real time, and the
    // fake clock stays where it is.
    EXPECT_FALSE(readsReach(2, 200));
    clock.advance(1);
    ASSERT_TRUE(readsReach(2));

    // After two failures the right password waits 2 s, then gets in at once.
    RawClient owner;
    ASSERT_TRUE(owner.connectTo(server->port()));
    owner.send(rawRequest("POST", "/session/trust", right));
    clock.advance(1999);
    EXPECT_FALSE(owner.read(200).has_value());
    clock.advance(1);
    const std::optional<RawReply> granted = owner.read();
    ASSERT_TRUE(granted.has_value());
    EXPECT_EQ(granted->status, 200);

    // Both refusals come together, the hold after they came, whenever each was checked.
    EXPECT_FALSE(first.read(100).has_value());
    // The clock has moved 999 + 1 + 1999 + 1 = 3000 ms since both wrong requests arrived at 0, so
    // 2000 more reaches the 5000 ms hold for both at once.
    clock.advance(5000 - 3000);
    const std::optional<RawReply> refusedFirst = first.read();
    const std::optional<RawReply> refusedSecond = second.read();
    ASSERT_TRUE(refusedFirst && refusedSecond);
    EXPECT_EQ(refusedFirst->status, 401);
    // The refusal bodies are identical whatever order the checks ran in.
    EXPECT_EQ(refusedFirst->body, refusedSecond->body);
    EXPECT_EQ(refusedSecond->status, 401);

    // The right password cleared the address.
    EXPECT_EQ(call("POST", "/session/trust", right).status, 200);
}

TEST_F(LanRelayServerFixture, AnUnreadablePasswordRefusesAsAWrongOne)
{
    startServer();
    // With the stored password unreadable, even "Secret-42" and the empty string are refused with
    // the wrong-password body.
    host->passwordUnreadable = true;
    for (const QByteArray password : {"", "anything", "Secret-42"}) {
        SCOPED_TRACE(password.constData());
        // An hour between rows keeps each row from waiting on the previous row's failure.
        clock.advance(60 * 60 * 1000);
        const QByteArray body =
            R"({"deviceId":"d","hostname":"h","peerOs":"linux","password":")" + password + "\"}";
        const std::optional<RawReply> reply =
            callAdvancing(rawRequest("POST", "/session/trust", body)).reply;
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->status, 401);
        EXPECT_EQ(reply->body, R"({"ok":false,"error":"invalid password"})");
    }
    EXPECT_TRUE(host->trusted.isEmpty());
    EXPECT_EQ(server->sessionTokenCount(), 0);
}

TEST_F(LanRelayServerFixture, TrustThatOutlivesItsHostingAnswers503)
{
    startServer();
    // Registration takes 100 ms on the fake clock. That leaves a gap in which the host can be
    // restarted after the password matched but before the answer is sent.
    host->registerDelayMs = 100;
    RawClient client;
    ASSERT_TRUE(client.connectTo(server->port()));
    client.send(
        rawRequest("POST", "/session/trust",
                   R"({"deviceId":"d","hostname":"h","peerOs":"linux","password":"Secret-42"})"));
    // trusted grows as soon as the password matches, before registration finishes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return host->trusted.size() == 1; }, 5000));
    host->restart();
    clock.advance(100);
    const std::optional<RawReply> reply = client.read();
    ASSERT_TRUE(reply.has_value());
    // The hosting generation changed during registration, so no token is kept and the answer is an
    // empty 503.
    EXPECT_EQ(reply->status, 503);
    EXPECT_TRUE(reply->body.isEmpty());
    EXPECT_EQ(server->sessionTokenCount(), 0);
}

// --- frames and viewing windows ----------------------------------------------

TEST_F(LanRelayServerFixture, FrameOpensAWindowAndServesTheLatestFrame)
{
    startServer();
    const QString token = trust();
    const QByteArray target = "/frame.jpg?" + tokenQuery(token);
    // demandSyncs counts how often the server updated the host on viewer demand; a frame request
    // must add exactly one, even when no frame is available.
    const int syncsBefore = host->demandSyncs;

    const RawReply none = call("GET", target);
    EXPECT_EQ(none.status, 503);
    EXPECT_EQ(none.body, "frame unavailable");
    EXPECT_EQ(host->demandSyncs, syncsBefore + 1);
    EXPECT_EQ(server->lanViewerCount(), 1);
    // The viewing window lasts 10000 ms from the request: the viewer counts as watching at +9999
    // but not at +10000.
    EXPECT_TRUE(server->hasWatchingViewer(clock.monotonicMs() + 9999));
    EXPECT_FALSE(server->hasWatchingViewer(clock.monotonicMs() + 10000));

    // A frame with empty bytes counts as no frame and still answers 503.
    host->frame = AndroidHostFrame{QByteArray(), 10, 10, 1};
    EXPECT_EQ(call("GET", target).status, 503);

    // The frame's last field is echoed in both x-tessivo-timestamp and x-tessivo-captured-at.
    host->frame = AndroidHostFrame{QByteArray("\xff\xd8jpeg\xff\xd9"), 1280, 720, 1704067200123};
    const RawReply frame = call("GET", target);
    EXPECT_EQ(frame.status, 200);
    EXPECT_EQ(frame.body, host->frame->bytes);
    EXPECT_EQ(frame.headers.value("content-type"), "image/jpeg");
    EXPECT_EQ(frame.headers.value("x-tessivo-width"), "1280");
    EXPECT_EQ(frame.headers.value("x-tessivo-height"), "720");
    EXPECT_EQ(frame.headers.value("x-tessivo-timestamp"), "1704067200123");
    EXPECT_EQ(frame.headers.value("x-tessivo-captured-at"), "1704067200123");
    EXPECT_EQ(frame.headers.value("cache-control"), "no-store");

    // A window runs out and is swept by the holder's clock.
    clock.advance(10000);
    EXPECT_EQ(server->lanViewerCount(), 1);
    EXPECT_FALSE(server->hasWatchingViewer(clock.monotonicMs()));
    // After expiry the viewer is still counted until sweepLanViewers runs with a time past the
    // window's end.
    server->sweepLanViewers(clock.monotonicMs());
    EXPECT_EQ(server->lanViewerCount(), 0);
}

TEST_F(LanRelayServerFixture, ScreenStopKeepsTheTokenCloseWithdrawsIt)
{
    startServer();
    const QString token = trust();
    const QByteArray query = "?" + tokenQuery(token);
    host->frame = AndroidHostFrame{QByteArray("jpeg"), 2, 2, 5};
    EXPECT_EQ(call("GET", "/frame.jpg" + query).status, 200);

    // Stopping the screen drops the viewing window but keeps the token, so the next frame request
    // opens a new window.
    EXPECT_EQ(call("POST", "/session/screen/stop" + query).status, 200);
    EXPECT_EQ(server->lanViewerCount(), 0);
    EXPECT_EQ(call("GET", "/frame.jpg" + query).status, 200);
    EXPECT_EQ(server->lanViewerCount(), 1);

    // Closing both ends the window and withdraws the token, so later requests with it get 401.
    EXPECT_EQ(call("POST", "/session/close" + query).status, 200);
    EXPECT_EQ(server->lanViewerCount(), 0);
    const RawReply after = call("GET", "/frame.jpg" + query);
    EXPECT_EQ(after.status, 401);
    EXPECT_EQ(after.body, "unauthorized");

    // An empty token never matches, in the query or the header.
    EXPECT_EQ(call("GET", "/displays?session_token=", {}, "x-session-token: \r\n").status, 401);
}

// --- bodies ---------------------------------------------------------------------

TEST_F(LanRelayServerFixture, BodiesOfTheWrongShape)
{
    startServer();
    const QByteArray query = "?" + tokenQuery(trust());
    struct Case {
        const char* path;
        QByteArray body;
        int status;
        const char* answer;
    };
    // A field of the wrong JSON type, or a body that does not parse, gives 400 with no body; a
    // missing or null field gives a named text. Invalid UTF-8 inside a string counts as not
    // parsing.
    const Case cases[] = {
        {"/input/tap", R"({"x":"0.5","y":0.5})", 400, ""},
        {"/input/tap", R"({"y":0.5})", 400, "missing coordinates"},
        {"/input/tap", R"({"x":null,"y":0.5})", 400, "missing coordinates"},
        {"/input/tap", "", 400, ""},
        {"/input/tap", "[0.5,0.5]", 400, ""},
        {"/input/long_press", R"({"x":0.5})", 400, "missing coordinates"},
        {"/input/drag", R"({"startX":0,"startY":0,"endX":1})", 400, "missing drag coordinates"},
        {"/input/drag", R"({"startX":0,"startY":0,"endX":1,"endY":true})", 400, ""},
        {"/input/action", R"({"action":""})", 400, "missing action"},
        {"/input/action", R"({"action":3})", 400, ""},
        {"/input/text", "{}", 400, "missing text"},
        {"/input/text", QByteArray("{\"text\":\"\xff\xfe\"}"), 400, ""},
        {"/clipboard/set", R"({"value":"x"})", 400, "missing clipboard text"},
        {"/settings/quality", R"({"quality":"high"})", 400, ""},
        {"/settings/quality", R"({"quality":5})", 200, R"({"ok":true,"quality":1.0})"},
        {"/settings/quality", R"({"quality":0})", 200, R"({"ok":true,"quality":0.1})"},
        {"/settings/quality", R"({})", 200, R"({"ok":true,"quality":0.1})"},
    };
    // Quality is clamped to 0.1..1.0, so 5 gives 1.0 and 0 gives 0.1. An empty object keeps the
    // current value: 0.1 after the row before it, while the route table, on a fresh server, saw
    // 0.8.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.body.toStdString());
        const RawReply reply = call("POST", c.path + query, c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, QByteArray(c.answer));
        EXPECT_EQ(reply.headers.value("cache-control"), "no-store");
    }
    // Not one of these rows reached the input, so each body is validated before any input call is
    // made.
    EXPECT_TRUE(input.calls.isEmpty()) << input.calls.join(u"; "_s).toStdString();
}

// --- generations, ports, restarts -------------------------------------------------

TEST_F(LanRelayServerFixture, StaleGenerationAnswers503ToEverything)
{
    startServer();
    const QByteArray query = "?" + tokenQuery(trust());
    // After restart the host is on a new generation. The server built for the old one answers
    // every request, /health and unknown paths included, with an empty 503 before any routing or
    // token check.
    host->restart();
    for (const auto& [method, path] : {std::pair<QByteArray, QByteArray>{"GET", "/health"},
                                       {"POST", "/session/trust"},
                                       {"GET", "/frame.jpg" + query},
                                       {"GET", "/nowhere"}}) {
        SCOPED_TRACE(path.toStdString());
        const RawReply reply = call(method, path, "{}");
        EXPECT_EQ(reply.status, 503);
        EXPECT_TRUE(reply.body.isEmpty());
        EXPECT_EQ(reply.headers.value("cache-control"), "no-store");
    }
}

TEST_F(LanRelayServerFixture, TakenPreferredPortFallsBackToAFreeOne)
{
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress(QHostAddress::LocalHost), 0));
    LanRelayOptions options = testOptions();
    // The preferred port is already held by occupant, so binding to it must fail.
    options.preferredPort = occupant.serverPort();
    options.interfaces = [] { return QList<LanNetworkInterface>{}; };
    startServer(options);
    EXPECT_NE(server->port(), occupant.serverPort());
    // The fallback is a real port, not 0.
    EXPECT_NE(server->port(), 0);
    EXPECT_EQ(server->endpoint(), u"127.0.0.1:"_s + QString::number(server->port()));
    EXPECT_EQ(call("GET", "/health").status, 200);
}

TEST_F(LanRelayServerFixture, OldTokensAreRefusedAfterARestart)
{
    LanRelayOptions options = testOptions();
    // close(true) waits this long before shutting the socket, but the sessions are dropped before
    // the wait begins.
    options.closeDelay = std::chrono::milliseconds(300);
    startServer(options);
    const QByteArray query = "?" + tokenQuery(trust());
    const quint16 oldPort = server->port();
    int changes = 0;
    // changed is counted to show one signal for the stop and one for the restart.
    QObject::connect(server.get(), &LanRelayServer::changed, [&] { ++changes; });

    // Stopping: the sessions go at once, the socket after the delay.
    host->enabled = false;
    host->restart();
    bool closed = false;
    spawn(
        [&]() -> QCoro::Task<> {
            // spawn starts the coroutine, which suspends on the 300 ms delay of the fake clock, so
            // closed stays false until the clock moves.
            co_await server->close(true);
            closed = true;
        },
        u"close"_s);
    EXPECT_EQ(server->sessionTokenCount(), 0);
    EXPECT_FALSE(server->endpoint().has_value());
    EXPECT_FALSE(closed);
    clock.advance(300);
    ASSERT_TRUE(closed);
    EXPECT_EQ(changes, 1);
    RawClient gone;
    // The old port no longer accepts connections once the delayed close has run.
    EXPECT_FALSE(gone.connectTo(oldPort));

    // Hosting on again: a new server that knows none of the old tokens.
    host->enabled = true;
    runTask(server->ensureStarted());
    ASSERT_TRUE(server->isRunning());
    EXPECT_EQ(changes, 2);
    // The token from before the stop is refused by the new server, while a fresh trust works.
    EXPECT_EQ(call("GET", "/displays" + query).status, 401);
    EXPECT_EQ(call("GET", "/displays?" + tokenQuery(trust())).status, 200);
}

TEST_F(LanRelayServerFixture, NoBindableAddressFailsTheStart)
{
    LanRelayOptions options = testOptions();
    // An address this machine does not have: both binds fail, nothing is sent.
    options.bindAddress = QHostAddress(u"203.0.113.254"_s);
    server = std::make_unique<LanRelayServer>(*host, clock, *random, options);
    // ensureStarted fails with an AppError, and the server is left stopped with no endpoint.
    EXPECT_TRUE(runTaskExpectingError<AppError>(server->ensureStarted()).has_value());
    EXPECT_FALSE(server->isRunning());
    EXPECT_FALSE(server->endpoint().has_value());
}

TEST_F(LanRelayServerFixture, StartsOnlyWhileHosting)
{
    host->enabled = false;
    server = std::make_unique<LanRelayServer>(*host, clock, *random, testOptions());
    // With hosting off, ensureStarted completes without starting anything.
    runTask(server->ensureStarted());
    EXPECT_FALSE(server->isRunning());
    host->enabled = true;
    runTask(server->ensureStarted());
    const quint16 port = server->port();
    // A second call while running keeps the same port, so it does not rebind.
    runTask(server->ensureStarted());
    EXPECT_EQ(server->port(), port);
}

// --- what a stranger may cost -------------------------------------------------------

TEST_F(LanRelayServerFixture, OversizedOrUnsupportedRequestsAreRefusedAndCut)
{
    startServer();
    const QString token = trust();
    // 100 KiB, which is refused for requests without a valid token but accepted once one is held.
    const QByteArray big(100 * 1024, 'a');
    const QByteArray clipboardBody = R"({"text":")" + big + R"("})";
    struct Case {
        const char* name;
        QByteArray request;
        int status;
    };
    // The 413 rows show that body size is limited before the token is checked, since neither a
    // trust request nor a bad-token request gets further. Chunked bodies are refused with 411
    // rather than decoded.
    const Case cases[] = {
        {"huge header",
         "GET /health HTTP/1.1\r\nX-Fill: " + QByteArray(20 * 1024, 'x') + "\r\n\r\n", 431},
        {"big body without a token", rawRequest("POST", "/session/trust", clipboardBody), 413},
        {"big body with a bad token",
         rawRequest("POST", "/clipboard/set?session_token=nope", clipboardBody), 413},
        {"chunked body",
         "POST /session/trust HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: "
         "chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         411},
        {"bad length",
         "POST /session/trust HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -5\r\n\r\n", 400},
        {"garbage", "HELLO\r\n\r\n", 400},
        // A header line folded onto the one before would hide a second Host.
        {"folded line", "GET /health HTTP/1.1\r\nX-A: a\r\n Host: evil.example\r\n\r\n", 400},
        {"folded Host", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\tevil\r\n\r\n", 400},
        {"space before colon", "GET /health HTTP/1.1\r\nHost : 127.0.0.1\r\n\r\n", 400},
        {"no Host", "GET /health HTTP/1.1\r\n\r\n", 400},
        {"no Host in 1.0", "GET /health HTTP/1.0\r\n\r\n", 400},
        {"two Hosts", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nhost: 127.0.0.1\r\n\r\n",
         400},
    };
    // Each case gets its own connection, because every refusal must also close it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client;
        ASSERT_TRUE(client.connectTo(server->port()));
        client.send(c.request);
        const std::optional<RawReply> reply = client.read();
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->headers.value("cache-control"), "no-store");
        EXPECT_TRUE(client.waitClosed());
    }
    // The same body is fine once a token is held.
    const RawReply accepted = call("POST", "/clipboard/set?" + tokenQuery(token), clipboardBody);
    EXPECT_EQ(accepted.status, 200);
    EXPECT_EQ(input.clipboard, QString::fromLatin1(big));
}

TEST_F(LanRelayServerFixture, IdleAndSurplusConnectionsAreCut)
{
    LanRelayOptions options = testOptions();
    options.http.idleTimeout = std::chrono::milliseconds(1000);
    // Only two connections are allowed at once, so the third is closed straight away.
    options.http.maxConnections = 2;
    startServer(options);

    RawClient first;
    RawClient second;
    RawClient third;
    ASSERT_TRUE(first.connectTo(server->port()));
    ASSERT_TRUE(second.connectTo(server->port()));
    ASSERT_TRUE(third.connectTo(server->port()));
    EXPECT_TRUE(third.waitClosed());
    first.send(rawRequest("GET", "/health"));
    ASSERT_TRUE(first.read().has_value());

    // Silent connections and ones that trickle a request too slowly both end.
    second.send("GET /health HTTP/1.1\r\n");
    // Both cuts are awaited without moving the fake clock: first sat idle after its answer, and
    // second sent half a request line and nothing more.
    EXPECT_TRUE(first.waitClosed());
    EXPECT_TRUE(second.waitClosed());
}

TEST_F(LanRelayServerFixture, KeepAliveAndInterleavedAnswers)
{
    startServer();
    const QByteArray query = "?" + tokenQuery(trust());
    // The fake clipboard read answers only after the fake clock moves 1000 ms.
    input.slowClipboardClock = &clock;
    input.slowClipboardMs = 1000;

    // A slow answer on one connection does not hold up another.
    RawClient slow;
    ASSERT_TRUE(slow.connectTo(server->port()));
    slow.send(rawRequest("GET", "/clipboard/get" + query));
    EXPECT_FALSE(slow.read(100).has_value());

    RawClient fast;
    ASSERT_TRUE(fast.connectTo(server->port()));
    // Two requests are pipelined on one connection. Both answers arrive in order while the
    // clipboard read on the other connection still waits.
    fast.send(rawRequest("GET", "/health") + rawRequest("GET", "/displays" + query));
    const std::optional<RawReply> health = fast.read();
    const std::optional<RawReply> displays = fast.read();
    ASSERT_TRUE(health && displays);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(displays->status, 200);
    EXPECT_EQ(displays->body, R"([{"index":0,"name":"Main"}])");

    clock.advance(1000);
    const std::optional<RawReply> clipboard = slow.read();
    ASSERT_TRUE(clipboard.has_value());
    EXPECT_EQ(clipboard->body, R"({"text":"clip"})");

    // "Connection: close" is honoured after the answer.
    fast.send(rawRequest("GET", "/health", {}, "Connection: close\r\n"));
    ASSERT_TRUE(fast.read().has_value());
    EXPECT_TRUE(fast.waitClosed());
}

TEST_F(LanRelayServerFixture, ClosingCutsOpenConnectionsAndDropsTheirAnswers)
{
    startServer();
    const QByteArray query = "?" + tokenQuery(trust());
    input.slowClipboardClock = &clock;
    input.slowClipboardMs = 1000;
    RawClient pending;
    ASSERT_TRUE(pending.connectTo(server->port()));
    pending.send(rawRequest("GET", "/clipboard/get" + query));
    EXPECT_FALSE(pending.read(100).has_value());
    // close(false) cuts the connection at once, with no delay, while the clipboard answer is still
    // pending.
    runTask(server->close(false));
    EXPECT_TRUE(pending.waitClosed());
    // Releasing the slow clipboard after the close sends nothing, and the server stays stopped.
    clock.advance(1000);
    EXPECT_FALSE(server->isRunning());
}

// --- the address choice ------------------------------------------------------------

TEST(LanRelayAddress, PicksTheBestInterface)
{
    using Interfaces = QList<LanNetworkInterface>;
    // Turns a text literal into a QHostAddress for the interface lists below.
    const auto v4 = [](const char* text) { return QHostAddress(QString::fromLatin1(text)); };
    struct Case {
        const char* name;
        Interfaces interfaces;
        std::optional<QString> expected;
    };
    // Interfaces are ranked by the kind their name suggests, so en0 beats utun3 although it is
    // listed second. Equal ranks keep the first listed, and names match without regard to case, so
    // WiFi beats ppp0. IPv6 and loopback addresses are skipped, and a list with nothing left gives
    // nullopt.
    const Case cases[] = {
        {"ethernet beats a tunnel listed first",
         {{u"utun3"_s, {v4("10.8.0.2")}}, {u"en0"_s, {v4("192.168.1.20")}}},
         u"192.168.1.20"_s},
        {"unknown names sit between",
         {{u"bridge100"_s, {v4("192.168.64.1")}}, {u"awdl0"_s, {v4("169.254.0.9")}}},
         u"169.254.0.9"_s},
        {"first of equal scores",
         {{u"wlan0"_s, {v4("10.0.0.5")}}, {u"eth1"_s, {v4("10.0.0.6")}}},
         u"10.0.0.5"_s},
        {"case does not matter",
         {{u"ppp0"_s, {v4("10.1.1.1")}}, {u"WiFi"_s, {v4("10.2.2.2")}}},
         u"10.2.2.2"_s},
        {"IPv6 and loopback are skipped",
         {{u"en0"_s, {QHostAddress(u"fe80::1"_s), v4("127.0.0.1")}}, {u"lo1"_s, {v4("10.9.9.9")}}},
         u"10.9.9.9"_s},
        {"nothing usable", {{u"en0"_s, {QHostAddress(u"2001:db8::1"_s)}}}, std::nullopt},
        {"no interfaces", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Interfaces list = c.interfaces;
        EXPECT_EQ(resolveLocalIpv4([list] { return list; }), c.expected);
    }
    // A listing that throws gives nullopt instead of letting the exception propagate.
    EXPECT_EQ(resolveLocalIpv4([]() -> Interfaces { throw std::runtime_error("no listing"); }),
              std::nullopt);
}

} // namespace
} // namespace tessivo::test
