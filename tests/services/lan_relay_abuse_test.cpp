// The LAN server under a hostile peer of the same network: connection
// floods and password guessing must not shut out anybody else, and the
// password spacing must never turn the right password away.
#include "lan_relay_fixture.h"

#include <QTest>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <list>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

const QHostAddress flooder(u"127.0.0.2"_s);
const QHostAddress bystander(u"127.0.0.3"_s);
const QHostAddress viewer(u"127.0.0.4"_s);

const QByteArray wrongTrust =
    R"({"deviceId":"d","hostname":"h","peerOs":"linux","password":"guess"})";
const QByteArray rightTrust =
    R"({"deviceId":"d","hostname":"h","peerOs":"linux","password":"Secret-42"})";
const QByteArray refusedBody = R"({"ok":false,"error":"invalid password"})";

class LanRelayAbuse : public LanRelayServerFixture {
protected:
    /// One request from `source`, on a fresh connection.
    RawReply callFrom(const QHostAddress& source, const QByteArray& request, int timeoutMs = 5000)
    {
        RawClient client;
        EXPECT_TRUE(client.connectTo(server->port(), source));
        client.send(request);
        return client.read(timeoutMs).value_or(RawReply{});
    }

    struct Timed {
        std::optional<RawReply> reply;
        /// Clock time the server held the answer.
        qint64 heldMs = 0;
    };

    /// Sends a trust request and moves the clock from one server deadline
    /// to the next until the answer comes.
    Timed trustOn(RawClient& client, const QByteArray& body)
    {
        const qint64 start = clock.monotonicMs();
        client.send(rawRequest("POST", "/session/trust", body));
        for (int step = 0; step < 10; ++step) {
            if (std::optional<RawReply> reply = client.read(step == 0 ? 300 : 3000)) {
                return {std::move(reply), clock.monotonicMs() - start};
            }
            if (clock.nextDeadline() < 0) {
                break;
            }
            clock.advance(clock.nextDeadline() - clock.monotonicMs());
        }
        return {std::nullopt, clock.monotonicMs() - start};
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
    for (int i = 0; i < 200; ++i) {
        RawClient& client = flood.emplace_back();
        ASSERT_TRUE(client.connectTo(server->port(), flooder) || i >= 16) << i;
        if (i % 2 == 1) {
            client.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
        }
    }

    const RawReply health = callFrom(bystander, rawRequest("GET", "/health"), 1000);
    EXPECT_EQ(health.status, 200);
    holder.send(rawRequest("GET", "/frame.jpg?session_token=" + token.toLatin1()));
    const std::optional<RawReply> frame = holder.read();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->status, 200);
    EXPECT_EQ(frame->body, host->frame->bytes);

    // The flooder keeps its first share; everything after it was turned away.
    int index = 0;
    for (RawClient& client : flood) {
        if (index++ < 16) {
            EXPECT_TRUE(client.connected()) << index - 1;
        } else {
            EXPECT_TRUE(client.waitClosed(2000)) << index - 1;
        }
    }

    flood.clear();
    holder.send(rawRequest("GET", "/health", {}, "Connection: close\r\n"));
    ASSERT_TRUE(holder.read().has_value());
    EXPECT_TRUE(QTest::qWaitFor([&] { return server->connectionCount() == 0; }, 5000))
        << server->connectionCount();
}

TEST_F(LanRelayAbuse, AFullServerCutsTheLongestWaiterOfTheBiggestAddress)
{
    LanRelayOptions options = testOptions();
    options.http.maxConnections = 6;
    options.http.maxConnectionsPerSource = 3;
    startServer(options);
    const QString token = trust();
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
    EXPECT_FALSE(ofBystander.front().read(100).has_value());

    struct Step {
        const char* name;
        QHostAddress source;
        bool admitted;
        /// The connection that must be gone afterwards, if any.
        RawClient* cut;
    };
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
        const std::optional<RawReply> reply = client.read(2000);
        EXPECT_EQ(reply.has_value(), step.admitted);
        if (step.cut) {
            EXPECT_TRUE(step.cut->waitClosed(2000));
        }
    }
    EXPECT_EQ(server->connectionCount(), 6);
    clock.advance(1000);
    const std::optional<RawReply> clipboard = ofBystander.front().read();
    ASSERT_TRUE(clipboard.has_value());
    EXPECT_EQ(clipboard->status, 200);
}

TEST_F(LanRelayAbuse, TrickledHeadersMeetTheirOwnDeadline)
{
    LanRelayOptions options = testOptions();
    options.http.headerTimeout = std::chrono::milliseconds(200);
    options.http.idleTimeout = std::chrono::milliseconds(3000);
    startServer(options);
    RawClient silent;
    RawClient trickle;
    ASSERT_TRUE(silent.connectTo(server->port()));
    ASSERT_TRUE(trickle.connectTo(server->port()));
    trickle.send("GET /health HTTP/1.1\r\n");
    const std::optional<RawReply> timeout = trickle.read();
    ASSERT_TRUE(timeout.has_value());
    EXPECT_EQ(timeout->status, 408);
    EXPECT_TRUE(trickle.waitClosed());
    // A silent connection only answers to the idle limit.
    EXPECT_TRUE(silent.connected());
    EXPECT_TRUE(silent.waitClosed());
}

TEST_F(LanRelayAbuse, WrongPasswordsNeverLockOutTheRightOne)
{
    startServer();
    const qint64 holdLimit = LanRelayOptions().throttleHold.count();
    const qint64 ceiling = LanRelayOptions().throttleMax.count();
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
            if (c.patient && clock.nextDeadline() < 0) {
                clock.advance(i == 0 ? 0 : ceiling);
            }
            const Timed wrong = trustFrom(flooder, wrongTrust);
            ASSERT_TRUE(wrong.reply.has_value()) << i;
            EXPECT_EQ(wrong.reply->status, 401);
            EXPECT_EQ(wrong.reply->body, refusedBody);
            EXPECT_LE(wrong.heldMs, holdLimit);
        }
        const qint64 lastWrong = clock.monotonicMs();

        // Another address is never slowed by these.
        const Timed other = trustFrom(bystander, rightTrust);
        ASSERT_TRUE(other.reply.has_value());
        EXPECT_EQ(other.reply->status, 200);
        EXPECT_EQ(other.heldMs, 0);

        // The user retries every 2 s; refusals come at once and unchecked.
        std::optional<qint64> acceptedAt;
        for (int attempt = 0; attempt < 20 && !acceptedAt; ++attempt) {
            clock.advance(2000);
            const int reads = host->passwordReads;
            const Timed retry = trustFrom(flooder, rightTrust);
            ASSERT_TRUE(retry.reply.has_value());
            EXPECT_LE(retry.heldMs, holdLimit);
            if (retry.reply->status == 200) {
                acceptedAt = clock.monotonicMs();
            } else {
                EXPECT_EQ(retry.reply->status, 401);
                EXPECT_EQ(retry.reply->body, refusedBody);
                EXPECT_EQ(retry.heldMs, 0);
                EXPECT_EQ(host->passwordReads, reads);
            }
        }
        ASSERT_TRUE(acceptedAt.has_value());
        EXPECT_LE(*acceptedAt - lastWrong, ceiling + 2000);
    }
}

TEST_F(LanRelayAbuse, AbandonedAndParallelAttemptsCostNothing)
{
    LanRelayOptions options = testOptions();
    options.throttleBase = std::chrono::milliseconds(1000);
    startServer(options);
    ASSERT_EQ(trustFrom(flooder, wrongTrust).reply.value_or(RawReply{}).status, 401);
    const int readsAfterWrong = host->passwordReads;

    // Two attempts held for the spacing whose clients give up.
    for (int i = 0; i < 2; ++i) {
        RawClient quitter;
        ASSERT_TRUE(quitter.connectTo(server->port(), flooder));
        quitter.send(rawRequest("POST", "/session/trust", wrongTrust));
        EXPECT_FALSE(quitter.read(100).has_value());
        quitter.close();
        QTest::qWait(50);
        clock.advance(100);
    }

    // Their place is free again: the next attempt is held, not refused, and
    // a parallel one meanwhile is refused at once without a check.
    RawClient patient;
    ASSERT_TRUE(patient.connectTo(server->port(), flooder));
    patient.send(rawRequest("POST", "/session/trust", rightTrust));
    EXPECT_FALSE(patient.read(100).has_value());
    const Timed parallel = trustFrom(flooder, rightTrust);
    ASSERT_TRUE(parallel.reply.has_value());
    EXPECT_EQ(parallel.reply->status, 401);
    EXPECT_EQ(parallel.reply->body, refusedBody);
    EXPECT_EQ(parallel.heldMs, 0);

    // The wait is still the one failure's 1 s, not lengthened.
    clock.advance(1000 - 200 - 1);
    EXPECT_FALSE(patient.read(100).has_value());
    clock.advance(1);
    const std::optional<RawReply> granted = patient.read();
    ASSERT_TRUE(granted.has_value());
    EXPECT_EQ(granted->status, 200);
    EXPECT_EQ(host->passwordReads, readsAfterWrong + 1);
}

} // namespace
} // namespace tessivo::test
