// The loopback kit itself: later service fakes stand on it, so its WebSocket
// path, TLS and deferred answers must hold.
#include "platform/qt_http_client.h"
#include "support/async_test_helpers.h"
#include "support/loopback_server.h"
#include "support/test_certificates.h"

#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTimer>
#include <QWebSocket>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tessivo::test {
namespace {

// Runs once plain and once over TLS. For TLS the socket trusts the test CA added to the default
// configuration. The WebSocket upgrade is served by the same server as its HTTP routes, matched by
// a trailing wildcard.
TEST(LoopbackKit, WebSocketEchoOnTheHttpPort)
{
    for (const auto security : {LoopbackServer::Security::Plain, LoopbackServer::Security::Tls}) {
        LoopbackServer server(security);
        ASSERT_TRUE(server.listen()) << server.errorString().toStdString();
        server.echoWebSocket(u"/ws/viewer/*"_s);
        server.answer(u"/health"_s, 200, "ok");

        QWebSocket socket;
        if (server.isTls()) {
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.addCaCertificates(LoopbackServer::caCertificates());
            socket.setSslConfiguration(config);
        }
        QSignalSpy connected(&socket, &QWebSocket::connected);
        QSignalSpy binary(&socket, &QWebSocket::binaryMessageReceived);
        QSignalSpy text(&socket, &QWebSocket::textMessageReceived);
        socket.open(server.webSocketUrl(u"/ws/viewer/123456789?token=t1"_s));
        ASSERT_TRUE(connected.wait(5000)) << socket.errorString().toStdString();

        // The length 7 is given explicitly because the data starts with a NUL byte; read as a C
        // string it would be empty.
        socket.sendBinaryMessage(QByteArray("\x00\x01frame", 7));
        socket.sendTextMessage(u"你好"_s);
        // A message can arrive while the test is waiting on the other spy, so a count already
        // above zero counts as received; waiting alone would block for a signal already recorded.
        ASSERT_TRUE(binary.count() > 0 || binary.wait(5000));
        ASSERT_TRUE(text.count() > 0 || text.wait(5000));
        EXPECT_EQ(binary.first().first().toByteArray(), QByteArray("\x00\x01frame", 7));
        EXPECT_EQ(text.first().first().toString(), u"你好"_s);

        // Only the upgrade is recorded: /health is routed but never asked for.
        ASSERT_EQ(server.requests().size(), 1);
        const LoopbackRequest& upgrade = server.requests().first();
        // The recorded path excludes the query, which is read separately by key.
        EXPECT_EQ(upgrade.path, u"/ws/viewer/123456789"_s);
        EXPECT_EQ(upgrade.queryValue(u"token"_s), u"t1"_s);
        EXPECT_EQ(upgrade.header("upgrade").toLower(), "websocket");

        QSignalSpy closed(&socket, &QWebSocket::disconnected);
        // A close from the server side must reach the client as a disconnect.
        server.dropAllConnections();
        EXPECT_TRUE(closed.count() > 0 || closed.wait(5000));
    }
}

// The shape of a long-poll fake: one request is held until a later one
// supplies its answer.
TEST(LoopbackKit, HeldRequestIsAnsweredByALaterOne)
{
    LoopbackServer server;
    ASSERT_TRUE(server.listen());
    // Holds the responders of waiting polls. The command route answers each of them with its own
    // body, then clears the list so that none is answered twice, and acknowledges the command with
    // 204.
    QList<LoopbackResponder> polls;
    server.route("GET", u"/poll"_s,
                 [&](const LoopbackRequest&, LoopbackResponder r) { polls.append(r); });
    server.route("POST", u"/command"_s, [&](const LoopbackRequest& request, LoopbackResponder r) {
        for (LoopbackResponder& poll : polls) {
            poll.reply(200, request.body);
        }
        polls.clear();
        r.reply(204);
    });

    // Separate clients send the held poll and the command.
    QtHttpClient pollClient;
    QtHttpClient postClient;
    auto poll = pollClient.send(HttpRequest::get(server.url(u"/poll"_s)));
    // nextRequest waits until the poll reaches the server, so its responder is stored before the
    // command is posted.
    const LoopbackRequest seen = runTask(server.nextRequest());
    EXPECT_EQ(seen.path, u"/poll"_s);
    EXPECT_EQ(polls.size(), 1);

    const HttpResponse posted = runTask(postClient.send(
        HttpRequest::post(server.url(u"/command"_s), R"({"kind":"tap"})", "application/json")));
    EXPECT_EQ(posted.status, 204);
    // The held poll ends with the body the command carried.
    EXPECT_EQ(runTask(std::move(poll)).body, R"({"kind":"tap"})");
}

TEST(LoopbackKit, CertificatesCoverLocalhostAndTheLoopbackAddress)
{
    const TestCertificates& certs = TestCertificates::shared();
    ASSERT_TRUE(certs.ok) << certs.error.toStdString();
    const auto names = certs.serverCertificate.subjectAlternativeNames();
    EXPECT_TRUE(names.values(QSsl::DnsEntry).contains(u"localhost"_s));
    EXPECT_TRUE(names.values(QSsl::IpAddressEntry).contains(u"127.0.0.1"_s));
    // The CA must also be available as PEM text.
    EXPECT_TRUE(certs.caPem.startsWith("-----BEGIN CERTIFICATE-----"));
}

} // namespace
} // namespace tessivo::test
