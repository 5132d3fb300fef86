// The real HTTP client against the loopback server: failure classes, limits,
// redirects, caps, closing, and what goes over the wire.
#include "platform/qt_http_client.h"
#include "platform/qt_http_client_factory.h"

#include "support/async_test_helpers.h"
#include "support/loopback_server.h"

#include <QBuffer>
#include <QNetworkProxy>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tessivo::test {
namespace {

using Kind = HttpError::Kind;

// Fixture holding one plain and one TLS loopback server for every test, both required to be
// listening before the test body runs, plus helpers that build a real client and collect the error
// a send ends with.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed listen stops the test right here with the server's reason, so no case runs
        // against a server that never bound.
        ASSERT_TRUE(server.listen()) << server.errorString().toStdString();
        ASSERT_TRUE(tlsServer.listen()) << tlsServer.errorString().toStdString();
    }

    // Each call builds a new client through the factory. Passing false hands the factory an empty
    // CA list, which is how the untrusted-certificate case arises while every other client trusts
    // the loopback TLS server.
    std::unique_ptr<HttpClient> client(HttpClientOptions options = {}, bool trustTestCa = true)
    {
        QtHttpClientFactory factory(trustTestCa ? LoopbackServer::caCertificates()
                                                : QList<QSslCertificate>{});
        return factory.create(options);
    }

    // Drives the send to its end and returns the HttpError it threw, or an empty optional if it
    // succeeded, so callers assert on presence before reading the kind.
    static std::optional<HttpError> failure(HttpClient& c, const HttpRequest& request)
    {
        return runTaskExpectingError<HttpError>(c.send(request));
    }

    LoopbackServer server;
    LoopbackServer tlsServer{LoopbackServer::Security::Tls};
};

// Finds a port with nothing behind it: listen on port 0 lets the system pick a free localhost
// port, whose number is read and then released. The refused-port case and the proxy test connect
// to it.
quint16 closedPort()
{
    QTcpServer probe;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Every case gets a client of its own, so a limit that fired or a trust setting in one case cannot
// carry into the next. Every error must also name the URL that was requested.
TEST_F(HttpClientTest, ClassifiesFailures)
{
    server.stall(u"/stall"_s);
    server.drop(u"/drop"_s);
    // The 50-byte body is sent one byte per piece with 100 ms between pieces, which is far longer
    // than the 150 ms body limit below.
    server.trickle(u"/trickle"_s, 200, QByteArray(50, 'x'), 1, 100ms);
    tlsServer.answer(u"/ok"_s, 200, "secure");

    // The connect limit is a client option that every case's client gets. The other three limits
    // belong to the request, each set on its own copy, so every case exercises one limit.
    HttpClientOptions limits;
    limits.connectLimit = 150ms;
    HttpRequest headersLimited = HttpRequest::get(server.url(u"/stall"_s));
    headersLimited.headersLimit = 150ms;
    HttpRequest totalLimited = HttpRequest::get(server.url(u"/stall"_s));
    totalLimited.totalLimit = 150ms;
    HttpRequest bodyLimited = HttpRequest::get(server.url(u"/trickle"_s));
    bodyLimited.bodyLimit = 150ms;
    // A plain server never answers a TLS hello: the handshake is part of connecting.
    QUrl handshakeStall = server.url(u"/stall"_s);
    // With an https scheme on the plain server, the client starts a handshake that never
    // completes, so only the 150 ms connect limit can end it.
    handshakeStall.setScheme(u"https"_s);

    struct Case {
        const char* name;
        HttpRequest request;
        bool trustTestCa;
        Kind kind;
    };
    // The last case shows that a non-http scheme is refused as a Socket failure, the same class as
    // a refused port.
    const Case cases[] = {
        {"refused port", HttpRequest::get(QUrl(u"http://127.0.0.1:%1/"_s.arg(closedPort()))), true,
         Kind::Socket},
        {"connection dropped", HttpRequest::get(server.url(u"/drop"_s)), true, Kind::Socket},
        {"untrusted certificate", HttpRequest::get(tlsServer.url(u"/ok"_s)), false, Kind::Tls},
        {"stall past the headers limit", headersLimited, true, Kind::TimedOut},
        {"stall past the total limit", totalLimited, true, Kind::TimedOut},
        {"slow body past the body limit", bodyLimited, true, Kind::TimedOut},
        {"TLS handshake past the connect limit", HttpRequest::get(handshakeStall), true,
         Kind::TimedOut},
        {"not an http address", HttpRequest::get(QUrl(u"ftp://127.0.0.1/"_s)), true, Kind::Socket},
    };
    for (const Case& c : cases) {
        auto http = client(limits, c.trustTestCa);
        const auto error = failure(*http, c.request);
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->kind(), c.kind) << c.name << ": " << error->what();
        // The error must carry the exact URL of the failing request, whichever class it falls in.
        EXPECT_EQ(error->url(), c.request.url) << c.name;
    }

    // The same TLS server is fine once its CA is trusted.
    auto trusting = client();
    // Same server, same path, but a client that trusts the CA: the Tls failure above came from
    // trust alone.
    EXPECT_EQ(runTask(trusting->send(HttpRequest::get(tlsServer.url(u"/ok"_s)))).body, "secure");
}

// A 50 ms delay against limits of 5000 ms checks that limits are measured against their own span
// and do not cut off a reply that is merely slow.
TEST_F(HttpClientTest, LimitsLeaveSlowButTimelyRepliesAlone)
{
    server.answerAfter(u"/slow"_s, 50ms, 200, "late");
    HttpRequest request = HttpRequest::get(server.url(u"/slow"_s));
    request.headersLimit = 5000ms;
    request.totalLimit = 5000ms;
    HttpClientOptions options;
    options.connectLimit = 5000ms;
    auto http = client(options);
    EXPECT_EQ(runTask(http->send(request)).body, "late");
}

// The client hands back a 3xx as it is. No request ever reaching /new proves that no follow-up
// request was made.
TEST_F(HttpClientTest, RedirectIsReturnedNotFollowed)
{
    server.redirect(u"/old"_s, server.url(u"/new"_s));
    server.answer(u"/new"_s, 200, "moved here");
    auto http = client();
    const HttpResponse response = runTask(http->send(HttpRequest::get(server.url(u"/old"_s))));
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.header("location"), server.url(u"/new"_s).toEncoded());
    EXPECT_TRUE(server.requestsTo(u"/new"_s).isEmpty());
}

// A cap of 999 against a 1000-byte body is one byte over. The same client then sends a request
// whose own cap of 1000 overrides the option, and it succeeds: the cap is inclusive, and a
// TooLarge failure leaves the client usable.
TEST_F(HttpClientTest, BodyCapRefusesBiggerBodies)
{
    const QByteArray body(1000, 'b');
    server.answer(u"/announced"_s, 200, body);
    // No Content-Length: the cap must hold while counting.
    server.route(u"/unannounced"_s, [body](const LoopbackRequest&, LoopbackResponder r) {
        // With no Content-Length the body ends when the connection closes, so the client can only
        // enforce the cap by counting the bytes as they arrive.
        r.replyRaw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body);
    });
    HttpClientOptions options;
    options.maxBodyBytes = 999;
    for (const QString& path : {u"/announced"_s, u"/unannounced"_s}) {
        auto http = client(options);
        const auto error = failure(*http, HttpRequest::get(server.url(path)));
        ASSERT_TRUE(error) << path.toStdString();
        EXPECT_EQ(error->kind(), Kind::TooLarge) << path.toStdString();

        HttpRequest exact = HttpRequest::get(server.url(path));
        exact.maxBodyBytes = 1000;
        EXPECT_EQ(runTask(http->send(exact)).body, body) << path.toStdString();
    }
}

// A body kept in memory comes whole however it is cut: announced and in
// many pieces, unannounced, or cut short of what it announced (a failure,
// never a shorter body).
TEST_F(HttpClientTest, BodiesInMemoryComeWholeFromTheirPieces)
{
    // A repeating pattern, not one byte value, so a lost, doubled or reordered piece changes the
    // content. For example, byte 1 is 7 and byte 40 is 280 % 251 = 29. A period of 251 against
    // 4096-byte pieces keeps neighbouring pieces distinct.
    QByteArray body(300'000, '\0');
    for (qsizetype i = 0; i < body.size(); ++i) {
        body[i] = char(i * 7 % 251);
    }
    // About 74 pieces of 4096 bytes (300000 / 4096 ≈ 73.2) sent with no pause between them.
    server.trickle(u"/pieces"_s, 200, body, 4096, 0ms);
    server.route(u"/unannounced"_s, [body](const LoopbackRequest&, LoopbackResponder r) {
        r.replyRaw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body);
    });
    // Announces 400000 bytes but sends 300000 and closes. This must fail as Socket rather than
    // return the shorter body.
    server.route(u"/short"_s, [body](const LoopbackRequest&, LoopbackResponder r) {
        r.replyRaw("HTTP/1.1 200 OK\r\nContent-Length: 400000\r\nConnection: close\r\n\r\n" + body);
    });
    for (const QString& path : {u"/pieces"_s, u"/unannounced"_s}) {
        auto http = client();
        HttpRequest exact = HttpRequest::get(server.url(path));
        // The cap equals the body size exactly, so the inclusive cap is checked at this size too,
        // and bodyBytes must count the same 300000 bytes.
        exact.maxBodyBytes = body.size();
        const HttpResponse response = runTask(http->send(exact));
        EXPECT_EQ(response.body, body) << path.toStdString();
        EXPECT_EQ(response.bodyBytes, body.size()) << path.toStdString();
    }
    auto http = client();
    const auto cut = failure(*http, HttpRequest::get(server.url(u"/short"_s)));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->kind(), Kind::Socket);
}

// Every status the server answers with is a reply carrying its body, never a
// transport failure (Qt maps some statuses, such as 400, to odd error codes).
TEST_F(HttpClientTest, ErrorStatusesAreRepliesWithTheirBody)
{
    // Each status is set on the same path, and a new client asks for it, so no connection state
    // carries from one status to the next.
    for (const int status : {400, 401, 403, 404, 409, 410, 413, 422, 429, 500, 502, 503}) {
        server.answer(u"/status"_s, status, "{\"message\":\"m\"}");
        auto http = client();
        const HttpResponse response = runTask(http->send(HttpRequest::get(server.url(u"/status"_s))));
        EXPECT_EQ(response.status, status);
        EXPECT_EQ(response.body, "{\"message\":\"m\"}") << status;
    }
}

TEST_F(HttpClientTest, CarriesRequestAndReplyAsGiven)
{
    // The handler echoes the body under a 500 status with its own header, so the reply side is
    // checked on an error status.
    server.route("POST", u"/api/items"_s, [](const LoopbackRequest& request, LoopbackResponder r) {
        r.reply(500, "echo:" + request.body, {{"X-Reply", "yes"}});
    });
    auto http = client();
    HttpRequest request = HttpRequest::post(server.url(u"/api/items?device_id=7&q=a%20b"_s),
                                            R"({"k":1})", "application/json");
    // Headers given on the request must reach the server unchanged.
    request.withHeader("Authorization", "Bearer abc");
    const HttpResponse response = runTask(http->send(request));
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body, R"(echo:{"k":1})");
    EXPECT_EQ(response.header("x-reply"), "yes");

    // Exactly one request on the server means the 500 was not retried.
    ASSERT_EQ(server.requests().size(), 1);
    const LoopbackRequest& seen = server.requests().first();
    EXPECT_EQ(seen.method, "POST");
    // The %20 in the query must arrive decoded as a space, so the client must not encode the query
    // a second time.
    EXPECT_EQ(seen.queryValue(u"q"_s), u"a b"_s);
    EXPECT_EQ(seen.header("content-type"), "application/json");
    EXPECT_EQ(seen.header("authorization"), "Bearer abc");
    // The client adds no cookie of its own.
    EXPECT_TRUE(seen.header("cookie").isEmpty());
}

TEST_F(HttpClientTest, StreamsBodiesBothWays)
{
    // Bodies of 200000 and 300000 bytes, large enough to arrive in more than one read.
    const QByteArray upload(200000, 'u');
    const QByteArray download(300000, 'd');
    server.route("PUT", u"/up"_s, [](const LoopbackRequest& request, LoopbackResponder r) {
        // The server replies with the number of bytes it received, so a short upload shows up in
        // the reply too.
        r.reply(200, QByteArray::number(request.body.size()));
    });
    server.answer(u"/down"_s, 200, download);
    server.answer(u"/missing"_s, 404, "not here");
    auto http = client();

    // The upload comes from a device opened for reading before the send; the client reads from it
    // instead of taking an in-memory body.
    QBuffer source;
    source.setData(upload);
    source.open(QIODevice::ReadOnly);
    HttpRequest put;
    put.method = "PUT";
    put.url = server.url(u"/up"_s);
    put.bodyDevice = &source;
    EXPECT_EQ(runTask(http->send(put)).body, QByteArray::number(upload.size()));
    // value(0) yields an empty request when none was recorded, so a missing upload fails the
    // comparison instead of indexing out of range.
    EXPECT_EQ(server.requestsTo(u"/up"_s).value(0).body, upload);

    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    qint64 lastReceived = 0;
    qint64 lastTotal = 0;
    HttpRequest get = HttpRequest::get(server.url(u"/down"_s));
    get.sink = &sink;
    // The callback captures by reference; its last call must report received equal to total at
    // 300000.
    get.onProgress = [&](qint64 received, qint64 total) {
        lastReceived = received;
        lastTotal = total;
    };
    const HttpResponse stored = runTask(http->send(get));
    EXPECT_EQ(sink.data(), download);
    // When a sink is given, the body goes only into the sink: body stays empty while bodyBytes
    // still counts what was written.
    EXPECT_TRUE(stored.body.isEmpty());
    EXPECT_EQ(stored.bodyBytes, download.size());
    EXPECT_EQ(lastReceived, download.size());
    EXPECT_EQ(lastTotal, download.size());

    // An error page is not written into the sink.
    QBuffer untouched;
    untouched.open(QIODevice::WriteOnly);
    HttpRequest missing = HttpRequest::get(server.url(u"/missing"_s));
    missing.sink = &untouched;
    // A 404's body comes back in the reply, not in the sink.
    EXPECT_EQ(runTask(http->send(missing)).body, "not here");
    EXPECT_TRUE(untouched.data().isEmpty());
}

// A forced close and destroying the client must each end a request the server is holding with
// Cancelled.
TEST_F(HttpClientTest, CloseAndDestructionAbortWhatIsInFlight)
{
    server.stall(u"/held"_s);
    server.answerAfter(u"/soon"_s, 30ms, 200, "done");

    struct Case {
        const char* name;
        std::function<void(std::unique_ptr<HttpClient>&)> stop;
    };
    const Case cases[] = {
        {"force close", [](std::unique_ptr<HttpClient>& c) { c->close(true); }},
        {"destroyed", [](std::unique_ptr<HttpClient>& c) { c.reset(); }},
    };
    for (const Case& c : cases) {
        auto http = client();
        const int before = static_cast<int>(server.requests().size());
        // The watcher's task is not kept, so it reports through shared objects that the test
        // polls.
        auto error = std::make_shared<std::optional<HttpError>>();
        auto settled = std::make_shared<bool>(false);
        // The lambda captures nothing and takes its state as parameters by value. A coroutine
        // frame keeps its own copies of parameters, whereas captures would live in a lambda object
        // that may be gone by then.
        auto watch = [](QCoro::Task<HttpResponse> task, std::shared_ptr<std::optional<HttpError>> e,
                        std::shared_ptr<bool> done) -> QCoro::Task<> {
            try {
                co_await std::move(task);
            } catch (const HttpError& caught) {
                e->emplace(caught);
            }
            *done = true;
        };
        watch(http->send(HttpRequest::get(server.url(u"/held"_s))), error, settled);
        // Waits until the server has the request, so stop ends a request that is in flight and not
        // one still being set up.
        ASSERT_TRUE(server.waitForRequests(before + 1)) << c.name;
        c.stop(http);
        // settled turns true on success or failure alike; only after it is true is the error
        // checked.
        ASSERT_TRUE(QTest::qWaitFor([&] { return *settled; }, 5000)) << c.name;
        ASSERT_TRUE(error->has_value()) << c.name;
        EXPECT_EQ((*error)->kind(), Kind::Cancelled) << c.name;
    }

    // A plain close lets the request in flight finish but refuses new ones.
    auto http = client();
    // The send starts before close; only a request that was already sent survives a plain close.
    auto pending = http->send(HttpRequest::get(server.url(u"/soon"_s)));
    ASSERT_TRUE(server.waitForRequests(static_cast<int>(server.requests().size()) + 1));
    http->close();
    EXPECT_TRUE(http->isClosed());
    EXPECT_EQ(runTask(std::move(pending)).body, "done");
    // Once closed, the same client refuses new sends with Cancelled.
    const auto refused = failure(*http, HttpRequest::get(server.url(u"/soon"_s)));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind(), Kind::Cancelled);
}

// A long idle limit lets two sequential requests share one connection, seen as the same
// server-side connection id. A 50 ms limit on a second client makes the client close its
// connection after going idle, while the first client's connection stays open.
TEST_F(HttpClientTest, KeepsConnectionsUntilIdleLimit)
{
    server.answer(u"/ping"_s, 200, "pong");
    HttpClientOptions keep;
    keep.idleLimit = 60000ms;
    auto kept = client(keep);
    runTask(kept->send(HttpRequest::get(server.url(u"/ping"_s))));
    runTask(kept->send(HttpRequest::get(server.url(u"/ping"_s))));
    // Two requests means the fixture's server started this test with none recorded.
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[0].connection, server.requests()[1].connection);
    EXPECT_EQ(server.openConnections(), 1);

    HttpClientOptions brief;
    brief.idleLimit = 50ms;
    auto idle = client(brief);
    runTask(idle->send(HttpRequest::get(server.url(u"/ping"_s))));
    const int idleConnection = server.requests().last().connection;
    // The second client's request arrives on a connection of its own, not on the first client's.
    EXPECT_NE(idleConnection, server.requests()[0].connection);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !server.connectionOpen(idleConnection); }, 5000))
        << "the idle connection stays open";
    EXPECT_TRUE(server.connectionOpen(server.requests()[0].connection));
}

// The application-wide proxy points at a port with nothing listening, so the request succeeds only
// if the client connects directly.
TEST_F(HttpClientTest, IgnoresTheApplicationProxy)
{
    server.answer(u"/direct"_s, 200, "direct");
    const QNetworkProxy previous = QNetworkProxy::applicationProxy();
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, closedPort()));
    auto http = client();
    const auto response = runTask(http->send(HttpRequest::get(server.url(u"/direct"_s))));
    // The previous proxy is restored before asserting, so later tests see the proxy they expect.
    QNetworkProxy::setApplicationProxy(previous);
    EXPECT_EQ(response.body, "direct");
}

} // namespace
} // namespace tessivo::test
