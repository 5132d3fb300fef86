// The LAN server takes requests from viewers on the network and none from
// web pages that a browser there runs, whatever name the page's site has.
#include "lan_relay_fixture.h"

#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

const QByteArray goodTrustBody =
    R"({"deviceId":"d","hostname":"h","peerOs":"linux","password":"Secret-42"})";
const QByteArray guessTrustBody =
    R"({"deviceId":"d","hostname":"h","peerOs":"linux","password":"guess"})";

class LanRelayPeers : public LanRelayServerFixture {
protected:
    LanRelayOptions peerOptions() const
    {
        LanRelayOptions options = testOptions();
        options.hostNames = QStringList{u"studio-mac"_s, u"studio-mac.local"_s};
        return options;
    }

    /// A request with the Host and other headers given as they are.
    static QByteArray requestWith(const QByteArray& method, const QByteArray& target,
                                  const QByteArray& headers, const QByteArray& body = {})
    {
        QByteArray out = method + ' ' + target + " HTTP/1.1\r\n" + headers;
        if (!body.isEmpty()) {
            out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        }
        return out + "\r\n" + body;
    }
};

TEST_F(LanRelayPeers, OnlyViewersAreAnswered)
{
    startServer(peerOptions());
    struct Case {
        const char* name;
        QByteArray request;
        int status;
    };
    const QByteArray json = "Content-Type: application/json\r\n";
    const Case cases[] = {
        {"IPv4 literal with port", requestWith("GET", "/health", "Host: 192.0.2.10:21116\r\n"), 200},
        {"IPv6 literal", requestWith("GET", "/health", "Host: [::1]:21116\r\n"), 200},
        {"localhost", requestWith("GET", "/health", "Host: LocalHost:21116\r\n"), 200},
        {"own name", requestWith("GET", "/health", "Host: Studio-Mac:21116\r\n"), 200},
        {"own name under .local, rooted",
         requestWith("GET", "/health", "Host: studio-mac.local.\r\n"), 200},
        {"a rebound name", requestWith("GET", "/health", "Host: attacker.example:21116\r\n"), 403},
        {"a name that looks like an address",
         requestWith("GET", "/health", "Host: 127.0.0.1.attacker.example\r\n"), 403},
        {"a name under ours", requestWith("GET", "/health", "Host: studio-mac.evil\r\n"), 403},
        {"empty Host", requestWith("GET", "/health", "Host: \r\n"), 403},
        {"a page's origin",
         requestWith("GET", "/health", "Host: 127.0.0.1\r\nOrigin: http://attacker.example\r\n"),
         403},
        {"an opaque origin", requestWith("GET", "/health", "Host: 127.0.0.1\r\nOrigin: null\r\n"),
         403},
        {"cross-site fetch",
         requestWith("GET", "/health", "Host: 127.0.0.1\r\nSec-Fetch-Site: cross-site\r\n"), 403},
        {"same-site fetch",
         requestWith("GET", "/health", "Host: 127.0.0.1\r\nSec-Fetch-Site: same-site\r\n"), 403},
        {"typed into the address bar",
         requestWith("GET", "/health", "Host: 127.0.0.1\r\nSec-Fetch-Site: none\r\n"), 200},
        {"same origin",
         requestWith("GET", "/health", "Host: 127.0.0.1\r\nSec-Fetch-Site: same-origin\r\n"), 200},
        {"a form's text body",
         requestWith("POST", "/session/trust", "Host: 127.0.0.1\r\nContent-Type: text/plain\r\n",
                     goodTrustBody),
         415},
        {"a body without a type",
         requestWith("POST", "/session/trust", "Host: 127.0.0.1\r\n", goodTrustBody), 415},
        {"a JSON body with its charset",
         requestWith("POST", "/session/trust",
                     "Host: 127.0.0.1\r\nContent-Type: Application/JSON; charset=utf-8\r\n",
                     goodTrustBody),
         200},
        {"an empty POST needs no type",
         requestWith("POST", "/session/close", "Host: 127.0.0.1\r\nContent-Length: 0\r\n"), 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<RawReply> reply = callAdvancing(c.request).reply;
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->headers.value("cache-control"), "no-store");
    }
    // Only the JSON trust got in; the refused ones were never checked.
    EXPECT_EQ(host->passwordReads, 1);
    EXPECT_EQ(server->sessionTokenCount(), 1);
}

TEST_F(LanRelayPeers, HeadIsAnsweredWithoutItsBody)
{
    startServer();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), server->port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    // Pipelined on one connection: a body after the HEAD answer would be
    // read as the start of the next answer.
    socket.write(rawRequest("HEAD", "/health") + rawRequest("GET", "/health"));
    QByteArray received;
    const auto complete = [&] {
        received += socket.readAll();
        const qsizetype second = received.indexOf("\r\n\r\n", received.indexOf("\r\n\r\n") + 4);
        return second > 0 && received.endsWith("}");
    };
    ASSERT_TRUE(QTest::qWaitFor(complete, 5000)) << received.constData();
    const qsizetype headEnd = received.indexOf("\r\n\r\n") + 4;
    const QByteArray headAnswer = received.left(headEnd);
    EXPECT_TRUE(headAnswer.startsWith("HTTP/1.1 200 ")) << headAnswer.constData();
    EXPECT_TRUE(received.mid(headEnd).startsWith("HTTP/1.1 200 ")) << received.constData();
    // The HEAD answer announces the length the GET's body has.
    const qsizetype bodyStart = received.indexOf("\r\n\r\n", headEnd) + 4;
    const QByteArray announced = "Content-Length: " + QByteArray::number(received.size() - bodyStart);
    EXPECT_TRUE(headAnswer.contains(announced)) << headAnswer.constData();
}

TEST_F(LanRelayPeers, APageGuessingPasswordsNeverDelaysTheViewer)
{
    startServer();
    // The page runs in a browser on the viewer's own computer, so both come
    // from one address; it posts a guess before every try of the viewer.
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const RawReply page =
            call("POST", "/session/trust", guessTrustBody, "Origin: http://attacker.example\r\n");
        EXPECT_EQ(page.status, 403);
        // Answered with the clock standing still: never held.
        const RawReply viewer = call("POST", "/session/trust", goodTrustBody);
        EXPECT_EQ(viewer.status, 200);
        clock.advance(150);
    }
    EXPECT_EQ(host->passwordReads, 10);
}

} // namespace
} // namespace tessivo::test
