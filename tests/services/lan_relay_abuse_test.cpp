// The LAN server under a hostile peer of the same network: connection
// floods and password guessing must not shut out anybody else, and the
// password spacing must never turn the right password away.
#include "lan_relay_fixture.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <list>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

// Three distinct loopback sources, so the server sees separate peers reaching the same port.
const QHostAddress flooder(u"127.0.0.2"_s);
const QHostAddress bystander(u"127.0.0.3"_s);
const QHostAddress viewer(u"127.0.0.4"_s);

// Trust bodies that differ only in the password; the tests expect rightTrust to be granted and
// wrongTrust refused.
const QByteArray wrongTrust =
    R"({"deviceId":"d","hostname":"h","peerOs":"linux","password":"guess"})";
const QByteArray rightTrust =
    R"({"deviceId":"d","hostname":"h","peerOs":"linux","password":"Secret-42"})";
// Exact body of every refusal, whether or not the password was actually checked.
const QByteArray refusedBody = R"({"ok":false,"error":"invalid password"})";

class LanRelayAbuse : public LanRelayServerFixture {
protected:
    /// One request from `source`, on a fresh connection.
    RawReply callFrom(const QHostAddress& source, const QByteArray& request, int timeoutMs = 5000)
    {
        RawClient client;
        EXPECT_TRUE(client.connectTo(server->port(), source));
        client.send(request);
        // A missing reply becomes a default RawReply, so callers can compare its status without
        // checking for a value.
        return client.read(timeoutMs).value_or(RawReply{});
    }

    using Timed = HeldReply;

    Timed trustOn(RawClient& client, const QByteArray& body)
    {
        client.send(rawRequest("POST", "/session/trust", body));
        return readAdvancing(client);
    }

    Timed trustFrom(const QHostAddress& source, const QByteArray& body)
    {
        RawClient client;
        EXPECT_TRUE(client.connectTo(server->port(), source));
        return trustOn(client, body);
    }

    QString tokenFrom(const QHostAddress& source)
    {
        const Timed granted = trustFrom(source, rightTrust);
        EXPECT_TRUE(granted.reply && granted.reply->status == 200);
        // Parsed without exceptions, so malformed JSON, a non-object or a body lacking
        // session_token yields an empty token instead of throwing.
        const auto body = nlohmann::json::parse(
            granted.reply.value_or(RawReply{}).body.toStdString(), nullptr, false);
        return body.is_object() && body.contains("session_token")
                   ? QString::fromStdString(body["session_token"].get<std::string>())
                   : QString();
    }
};

TEST_F(LanRelayAbuse, AFloodFromOneAddressShutsOutNobodyElse)
{
    startServer();
    host->frame = AndroidHostFrame{QByteArray("\xff\xd8jpeg\xff\xd9"), 4, 2, 9};
    const QString token = tokenFrom(viewer);
    RawClient holder;
    ASSERT_TRUE(holder.connectTo(server->port(), viewer));

    // 200 connections, every other one stuck in the middle of its headers.
    std::list<RawClient> flood;
    // The first 16 connections from one address must succeed; later ones may already be refused at
    // connect.
    for (int i = 0; i < 200; ++i) {
        RawClient& client = flood.emplace_back();
        ASSERT_TRUE(client.connectTo(server->port(), flooder) || i >= 16) << i;
        // Odd connections leave a header line unfinished, holding a slot without completing a
        // request.
        if (i % 2 == 1) {
            client.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
        }
    }

    // A different address is answered within 1 s despite the 200 flooder connections.
    const RawReply health = callFrom(bystander, rawRequest("GET", "/health"), 1000);
    EXPECT_EQ(health.status, 200);
    // The viewer's connection, opened before the flood, still gets the current frame.
    holder.send(rawRequest("GET", "/frame.jpg?session_token=" + token.toLatin1()));
    const std::optional<RawReply> frame = holder.read();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->status, 200);
    EXPECT_EQ(frame->body, host->frame->bytes);

    // The flooder keeps its first share; everything after it was turned away.
    int index = 0;
    // The post-increment makes index one ahead inside the body, hence index - 1 in the messages.
    for (RawClient& client : flood) {
        if (index++ < 16) {
            EXPECT_TRUE(client.connected()) << index - 1;
        } else {
            EXPECT_TRUE(client.waitClosed(2000)) << index - 1;
        }
    }

    // Destroying the flooder's clients and asking the holder to close must bring the server down
    // to no connections.
    flood.clear();
    holder.send(rawRequest("GET", "/health", {}, "Connection: close\r\n"));
    ASSERT_TRUE(holder.read().has_value());
    EXPECT_TRUE(QTest::qWaitFor([&] { return server->connectionCount() == 0; }, 5000))
        << server->connectionCount();
}

TEST_F(LanRelayAbuse, AFullServerCutsTheLongestWaiterOfTheBiggestAddress)
{
    LanRelayOptions options = testOptions();
    // Six slots in all and three per address, so three flooder and three bystander connections
    // fill the server.
    options.http.maxConnections = 6;
    options.http.maxConnectionsPerSource = 3;
    startServer(options);
    const QString token = trust();
    // Clipboard answers wait 1000 ms of fake time, keeping the bystander's first connection busy
    // until the clock advances.
    input.slowClipboardClock = &clock;
    input.slowClipboardMs = 1000;

    std::list<RawClient> ofFlooder(3);
    std::list<RawClient> ofBystander(3);
    for (RawClient& client : ofFlooder) {
        ASSERT_TRUE(client.connectTo(server->port(), flooder));
    }
    for (RawClient& client : ofBystander) {
        ASSERT_TRUE(client.connectTo(server->port(), bystander));
    }
    // The bystander's oldest connection is busy with an answer: never cut.
    ofBystander.front().send(rawRequest("GET", "/clipboard/get?session_token=" + token.toLatin1()));
    // No answer within 100 ms confirms the request is still pending.
    EXPECT_FALSE(ofBystander.front().read(100).has_value());

    struct Step {
        const char* name;
        QHostAddress source;
        bool admitted;
        /// The connection that must be gone afterwards, if any.
        RawClient* cut;
    };
    // At the first step both addresses hold 3 and the flooder's first connection is the oldest, so
    // it is cut and the viewer takes its slot (flooder 2, bystander 3, viewer 1). The bystander's
    // fourth is refused. The flooder's newcomer then costs the bystander a connection, and because
    // the busy front one is kept, its second goes, leaving 3, 2 and 1.
    const Step steps[] = {
        {"a third address gets the flooder's oldest slot", viewer, true, &ofFlooder.front()},
        {"the bystander now holds the most: it is refused", bystander, false, nullptr},
        {"room for the flooder is the bystander's idle one, not its busy one", flooder, true,
         &*std::next(ofBystander.begin())},
    };
    std::list<RawClient> newcomers;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        RawClient& client = newcomers.emplace_back();
        ASSERT_TRUE(client.connectTo(server->port(), step.source));
        client.send(rawRequest("GET", "/health"));
        // An admitted connection is answered, while a refused one gets no reply within 2 s.
        const std::optional<RawReply> reply = client.read(2000);
        EXPECT_EQ(reply.has_value(), step.admitted);
        if (step.cut) {
            EXPECT_TRUE(step.cut->waitClosed(2000));
        }
    }
    // 3 flooder, 2 bystander and 1 viewer connection remain.
    EXPECT_EQ(server->connectionCount(), 6);
    // Releasing the held clipboard answer shows the busy connection survived every cut.
    clock.advance(1000);
    const std::optional<RawReply> clipboard = ofBystander.front().read();
    ASSERT_TRUE(clipboard.has_value());
    EXPECT_EQ(clipboard->status, 200);
}

TEST_F(LanRelayAbuse, TrickledHeadersMeetTheirOwnDeadline)
{
    LanRelayOptions options = testOptions();
    // Unfinished headers get 200 ms, far less than the 3000 ms allowed a connection that sends
    // nothing.
    options.http.headerTimeout = std::chrono::milliseconds(200);
    options.http.idleTimeout = std::chrono::milliseconds(3000);
    startServer(options);
    RawClient silent;
    RawClient trickle;
    ASSERT_TRUE(silent.connectTo(server->port()));
    ASSERT_TRUE(trickle.connectTo(server->port()));
    // Only the request line, never the blank line ending the headers.
    trickle.send("GET /health HTTP/1.1\r\n");
    const std::optional<RawReply> timeout = trickle.read();
    ASSERT_TRUE(timeout.has_value());
    // The header deadline answers with 408 before closing.
    EXPECT_EQ(timeout->status, 408);
    EXPECT_TRUE(trickle.waitClosed());
    // A silent connection only answers to the idle limit.
    EXPECT_TRUE(silent.connected());
    EXPECT_TRUE(silent.waitClosed());
}

TEST_F(LanRelayAbuse, WrongPasswordsNeverLockOutTheRightOne)
{
    startServer();
    // Every refusal here is held exactly this long, checked or not, so its timing reveals nothing.
    const qint64 holdLimit = LanRelayOptions().trust.hold.count();
    const qint64 ceiling = LanRelayOptions().trust.max.count();
    struct Case {
        const char* name;
        /// The guesser waits out each spacing (so every guess is checked)
        /// or fires them back to back.
        bool patient;
    };
    for (const Case c : {Case{"patient guesser", true}, Case{"hasty guesser", false}}) {
        SCOPED_TRACE(c.name);
        clock.advance(60 * 60 * 1000); // earlier rows forgotten
        for (int i = 0; i < 7; ++i) {
            // When no deadline is pending, the patient guesser moves the clock on by the ceiling
            // (nothing before the first guess), so each guess lands after the spacing and is
            // really checked.
            if (c.patient && clock.nextDeadline() < 0) {
                clock.advance(i == 0 ? 0 : ceiling);
            }
            const Timed wrong = trustFrom(flooder, wrongTrust);
            ASSERT_TRUE(wrong.reply.has_value()) << i;
            EXPECT_EQ(wrong.reply->status, 401);
            EXPECT_EQ(wrong.reply->body, refusedBody);
            // Checked or spaced, each wrong guess is held the same holdLimit.
            EXPECT_EQ(wrong.heldMs, holdLimit);
        }
        const qint64 lastWrong = clock.monotonicMs();

        // Another address is never slowed by these.
        const Timed other = trustFrom(bystander, rightTrust);
        ASSERT_TRUE(other.reply.has_value());
        EXPECT_EQ(other.reply->status, 200);
        // The bystander is answered at once, so the spacing is kept per address.
        EXPECT_EQ(other.heldMs, 0);

        // The user retries every 2 s; refusals come at the hold's end, unchecked.
        std::optional<qint64> acceptedAt;
        for (int attempt = 0; attempt < 20 && !acceptedAt; ++attempt) {
            clock.advance(2000);
            // Password checks so far; an unchanged count after a refusal shows it was issued
            // without checking.
            const int reads = host->passwordReads;
            const Timed retry = trustFrom(flooder, rightTrust);
            ASSERT_TRUE(retry.reply.has_value());
            EXPECT_LE(retry.heldMs, holdLimit);
            if (retry.reply->status == 200) {
                acceptedAt = clock.monotonicMs();
            } else {
                EXPECT_EQ(retry.reply->status, 401);
                EXPECT_EQ(retry.reply->body, refusedBody);
                EXPECT_EQ(retry.heldMs, holdLimit);
                // The spacing alone turned this retry away.
                EXPECT_EQ(host->passwordReads, reads);
            }
        }
        ASSERT_TRUE(acceptedAt.has_value());
        // The right password gets in no later than one ceiling after the last wrong guess, plus
        // one 2 s retry interval.
        EXPECT_LE(*acceptedAt - lastWrong, ceiling + 2000);
    }
}

TEST_F(LanRelayAbuse, AbandonedAttemptsCostNothing)
{
    LanRelayOptions options = testOptions();
    // A 5000 ms spacing after the one failure leaves room to see what the abandoned attempts do
    // meanwhile.
    options.trust.base = std::chrono::milliseconds(5000);
    startServer(options);
    const qint64 holdLimit = options.trust.hold.count();
    ASSERT_EQ(trustFrom(flooder, wrongTrust).reply.value_or(RawReply{}).status, 401);
    const int readsAfterWrong = host->passwordReads;

    // Two attempts waiting for the spacing whose clients give up.
    for (int i = 0; i < 2; ++i) {
        RawClient quitter;
        ASSERT_TRUE(quitter.connectTo(server->port(), flooder));
        quitter.send(rawRequest("POST", "/session/trust", wrongTrust));
        // The attempt waits for the spacing, so nothing comes back within 100 ms before the client
        // gives up.
        EXPECT_FALSE(quitter.read(100).has_value());
        quitter.close();
        // Lets the event loop see the closed connection before the fake clock moves on.
        QTest::qWait(50);
        clock.advance(100);
    }

    // The right password is checked when the one failure's 5 s are up, not
    // later for the quitters.
    clock.advance(5000 - holdLimit - 200 - 1000);
    RawClient patient;
    ASSERT_TRUE(patient.connectTo(server->port(), flooder));
    patient.send(rawRequest("POST", "/session/trust", rightTrust));
    EXPECT_FALSE(patient.read(100).has_value());
    clock.advance(999);
    EXPECT_FALSE(patient.read(100).has_value());
    clock.advance(1);
    const std::optional<RawReply> granted = patient.read();
    ASSERT_TRUE(granted.has_value());
    EXPECT_EQ(granted->status, 200);
    // Only the failed guess and the granted one read the password; the quitters never did.
    EXPECT_EQ(host->passwordReads, readsAfterWrong + 1);
}

TEST_F(LanRelayAbuse, PeersThatNeverReadAreHeldBackThenCut)
{
    LanRelayOptions options = testOptions();
    options.http.maxUnsentBytes = 64 * 1024;
    options.http.unsentTimeout = std::chrono::milliseconds(500);
    options.http.maxConnectionsOverUnsent = 2;
    startServer(options);
    // Memory allowed per connection: the unsent cap, two header buffers and 64 KiB of slack, that
    // is 128 KiB plus twice maxHeaderBytes here.
    const qint64 perConnection =
        options.http.maxUnsentBytes + 2 * options.http.maxHeaderBytes + 64 * 1024;

    // Three connections pipeline GET /health and never read a byte.
    std::list<QTcpSocket> pipeliners(3);
    for (QTcpSocket& socket : pipeliners) {
        ASSERT_TRUE(socket.bind(flooder, 0));
        // A 4096-byte socket buffer and a 1-byte Qt read buffer leave these sockets taking in
        // almost nothing, so the server's answers pile up unsent.
        socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        socket.setReadBufferSize(1);
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), server->port());
        ASSERT_TRUE(socket.waitForConnected(5000));
    }
    QByteArray burst;
    // 500 pipelined /health requests per write.
    for (int i = 0; i < 500; ++i) {
        burst += rawRequest("GET", "/health");
    }
    qint64 mostHeld = 0;
    bool bystanderServed = true;
    QElapsedTimer elapsed;
    elapsed.start();
    for (int round = 0; elapsed.elapsed() < 20000; ++round) {
        bool anyOpen = false;
        for (QTcpSocket& socket : pipeliners) {
            if (socket.state() == QAbstractSocket::ConnectedState) {
                anyOpen = true;
                // More is queued only while under 1 MiB waits locally, keeping the test's own
                // buffers bounded.
                if (socket.bytesToWrite() < 1024 * 1024) {
                    socket.write(burst);
                }
            }
        }
        QTest::qWait(5);
        mostHeld = std::max(mostHeld, server->heldBytes());
        // Every 50th round, starting with the first, another address must get a 200; after one
        // failure the flag stays false and no further calls are made.
        if (round % 50 == 0) {
            bystanderServed = bystanderServed &&
                              callFrom(bystander, rawRequest("GET", "/health")).status == 200;
        }
        // Stops once every pipeliner has been cut; otherwise the loop ends after 20 s of real
        // time.
        if (!anyOpen) {
            break;
        }
    }
    // Memory stayed within a few answers of the cap per connection, every
    // pipeliner was cut, and somebody else was served all along.
    EXPECT_LE(mostHeld, 3 * perConnection);
    for (QTcpSocket& socket : pipeliners) {
        EXPECT_NE(socket.state(), QAbstractSocket::ConnectedState);
    }
    EXPECT_TRUE(bystanderServed);
    EXPECT_EQ(callFrom(bystander, rawRequest("GET", "/health")).status, 200);
    EXPECT_TRUE(QTest::qWaitFor([&] { return server->connectionCount() == 0; }, 5000));
    // Closed connections release everything they held.
    EXPECT_EQ(server->heldBytes(), 0);
}

TEST_F(LanRelayAbuse, GuessesFromManyAddressesMeetOneCeilingAndTheOwnerGetsIn)
{
    startServer();
    const LanRelayOptions defaults;
    const qint64 holdLimit = defaults.trust.hold.count();
    struct Guesser {
        RawClient client;
        qint64 sentAt = 0;
    };
    // 40 addresses guess without pause; each sends again the moment it is refused.
    std::list<Guesser> guessers(40);
    int index = 0;
    const qint64 start = clock.monotonicMs();
    for (Guesser& guesser : guessers) {
        ASSERT_TRUE(guesser.client.connectTo(
            server->port(), QHostAddress(u"127.0.1."_s + QString::number(++index))));
        guesser.client.send(rawRequest("POST", "/session/trust", wrongTrust));
        guesser.sentAt = start;
    }
    // The owner tries a second after each refusal.
    RawClient owner;
    ASSERT_TRUE(owner.connectTo(server->port(), viewer));
    owner.send(rawRequest("POST", "/session/trust", rightTrust));
    // -1 means no owner retry is scheduled.
    qint64 ownerRetryAt = -1;
    std::optional<qint64> ownerInAt;
    int refusals = 0;
    for (int step = 0; step < 400 && !ownerInAt; ++step) {
        QTest::qWait(10);
        const qint64 now = clock.monotonicMs();
        for (Guesser& guesser : guessers) {
            // read(0) only collects a reply already waiting, so no single guesser blocks the loop.
            if (const std::optional<RawReply> reply = guesser.client.read(0)) {
                ++refusals;
                EXPECT_EQ(reply->status, 401);
                EXPECT_EQ(reply->body, refusedBody);
                // Read a step late at most, never early.
                EXPECT_GE(now - guesser.sentAt, holdLimit);
                guesser.client.send(rawRequest("POST", "/session/trust", wrongTrust));
                guesser.sentAt = now;
            }
        }
        if (const std::optional<RawReply> reply = owner.read(0)) {
            if (reply->status == 200) {
                ownerInAt = now;
                break;
            }
            EXPECT_EQ(reply->status, 401);
            // The owner's next try comes one second of fake time after the refusal.
            ownerRetryAt = now + 1000;
        }
        if (ownerRetryAt >= 0 && ownerRetryAt <= now) {
            owner.send(rawRequest("POST", "/session/trust", rightTrust));
            ownerRetryAt = -1;
        }
        // The server takes what was just sent before the clock moves on.
        QTest::qWait(10);
        // Jumps the fake clock to the earliest pending deadline or the owner's retry, whichever is
        // sooner; a negative value means none is pending.
        qint64 next = clock.nextDeadline();
        if (ownerRetryAt >= 0 && (next < 0 || ownerRetryAt < next)) {
            next = ownerRetryAt;
        }
        if (next > now) {
            clock.advance(next - now);
        }
    }
    ASSERT_TRUE(ownerInAt.has_value());
    // Each address gets a check before the owner at most once: 40 at 4 a second.
    EXPECT_LE(*ownerInAt - start, 40 * 1000 / 4 + holdLimit);
    // More than 40 refusals means some addresses were refused repeatedly before the owner got in.
    EXPECT_GT(refusals, 40);
    // All addresses together were checked no faster than the ceiling.
    const double seconds = double(*ownerInAt - start) / 1000.0;
    // Checks stay within the ceiling's burst plus its per-second rate times the elapsed seconds,
    // truncated, with one more allowed.
    EXPECT_LE(host->passwordReads,
              defaults.trust.ceilingBurst + 1 + int(seconds * defaults.trust.ceilingPerSecond));
}

} // namespace
} // namespace tessivo::test
