/*
 * Tests the bridge's preview-host relay calls against a fake relay service served from a local
 * loopback server: host registration and unregistration, frame uploads, command long-polls and
 * results, and screen-demand polls. SetUp starts the server, points the signalingServer preference
 * at the fake relay and has it issue a host token for kDevice, so every bridge call in a test
 * reaches that relay. Each test then scripts replies per path, stalls or holds requests, and
 * checks both what the relay recorded and which error the bridge raised. Table-driven tests wrap
 * each case in SCOPED_TRACE and clear the scripted path before the next case, so one case's reply
 * cannot answer the next.
 */
#include "bridge_test_fixture.h"

#include "models/json_format_error.h"
#include "support/fake_relay_service.h"

#include <QCryptographicHash>

#include <functional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tessivo {
namespace {

using test::runTask;
using Json = nlohmann::ordered_json;

const QString kDevice = u"123456789"_s;

class BridgeHostRelay : public test::BridgeTest {
protected:
    // The server must be listening before the fake relay is built on it, and the preference must
    // be set before any bridge call so requests go to this relay; a failed listen stops the test
    // here.
    void SetUp() override
    {
        server = std::make_unique<test::LoopbackServer>();
        ASSERT_TRUE(server->listen()) << server->errorString().toStdString();
        relay = std::make_unique<test::FakeRelayService>(*server);
        prefs.setString(bridge_keys::signalingServer, relay->baseAddress());
        token = relay->issueToken(kDevice);
    }

    // A full first registration: previousHostToken is left unset, so the body carries host_token
    // null and relies on auth_token from the account instead.
    TessivoBridgeService::HostRegistration registration() const
    {
        TessivoBridgeService::HostRegistration r;
        r.accountToken = u"account-token"_s;
        r.autoAccept = true;
        r.deviceId = kDevice;
        r.endpoint = u"http://192.168.1.20:21116"_s;
        r.hostname = u"Studio Mac"_s;
        r.accessPassword = u"123456"_s;
        r.trustedViewerIds = {u"111111111"_s, u"222222222"_s};
        r.onDemandCapture = true;
        return r;
    }

    // The bytes only need JPEG start and end markers; the length is fixed, so frame(0).jpeg serves
    // later as the expected body. Without an epoch the upload carries no capture_epoch.
    TessivoBridgeService::HostFrameUpload frame(qint64 capturedAt,
                                                std::optional<qint64> epoch = std::nullopt) const
    {
        TessivoBridgeService::HostFrameUpload f;
        f.jpeg = "\xFF\xD8\xFF\xE0 jpeg bytes \xFF\xD9"_ba;
        f.deviceId = kDevice;
        f.width = 1920;
        f.height = 1080;
        f.hostToken = token;
        f.capturedAtMs = capturedAt;
        f.captureEpoch = epoch;
        return f;
    }

    std::unique_ptr<test::FakeRelayService> relay;
    QString token;
};

TEST_F(BridgeHostRelay, RegistrationSendsItsBodyInOrderAndKeepsTheTokenAcrossRenewals)
{
    const std::optional<QString> first = run(bridge->registerPreviewHost(registration()));
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(relay->tokenValid(*first));

    // The relay is expected to receive the hex SHA-256 of the access password, never the password
    // itself.
    const QByteArray hash = QCryptographicHash::hash("123456", QCryptographicHash::Sha256).toHex();
    const Json expected{{"device_id", "123456789"},
                        {"endpoint", "http://192.168.1.20:21116"},
                        {"platform", test::thisPlatform()},
                        {"hostname", "Studio Mac"},
                        {"password_hash", hash.toStdString()},
                        {"auto_accept", true},
                        {"trusted_viewers", Json::array({"111111111", "222222222"})},
                        {"auth_token", "account-token"},
                        {"host_token", nullptr},
                        {"on_demand_capture", true}};
    ASSERT_EQ(relay->registrations().size(), 1);
    // Compared as text so the key order counts.
    EXPECT_EQ(relay->registrations()[0].dump(), expected.dump());

    // A renewal swaps the account token for the previous host token; the relay answers with the
    // same token, so the host keeps it across renewals.
    auto renewal = registration();
    renewal.previousHostToken = first;
    renewal.accountToken.reset();
    renewal.onDemandCapture = false;
    EXPECT_EQ(run(bridge->registerPreviewHost(renewal)), first);
    const Json& second = relay->registrations()[1];
    EXPECT_EQ(second["host_token"], first->toStdString());
    EXPECT_TRUE(second["auth_token"].is_null());
    EXPECT_EQ(second["on_demand_capture"], false);

    // Unregistering sends only the device id and host token, after which the fake relay no longer
    // accepts that token.
    run(bridge->unregisterPreviewHost(kDevice, *first));
    EXPECT_EQ(relay->unregistrations().last().dump(),
              (Json{{"device_id", "123456789"}, {"host_token", first->toStdString()}}).dump());
    EXPECT_FALSE(relay->tokenValid(*first));
}

TEST_F(BridgeHostRelay, RegistrationRepliesWithoutAUsableToken)
{
    struct Case {
        const char* name;
        QByteArray body;
    };
    // Every reply without a usable token yields nullopt rather than an error.
    const Case cases[] = {
        {"empty body", ""},
        {"null token", R"({"host_token":null})"},
        {"no token key", R"({"ok":true})"},
        {"empty token", R"({"host_token":""})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        relay->setRegisterReply(c.body);
        EXPECT_EQ(run(bridge->registerPreviewHost(registration())), std::nullopt);
    }
    // A token of the wrong JSON type is treated differently from a missing one: it raises
    // JsonFormatError.
    relay->setRegisterReply(R"({"host_token":42})"_ba);
    EXPECT_TRUE(
        test::runTaskExpectingError<JsonFormatError>(bridge->registerPreviewHost(registration())));
}

// Every host call is forced to answer 500; the error must be a Status error naming the call, and
// its url must be only the relay base, not the path or the query that holds the host token.
TEST_F(BridgeHostRelay, StatusFailuresNameTheCallAndOnlyTheBase)
{
    const QUrl base = QUrl(relay->baseAddress());
    struct Case {
        QString path;
        // Each case holds a factory rather than a task, so calling it inside the loop starts a
        // fresh request after that case's script is in place.
        std::function<QCoro::Task<>()> call;
        QString message;
        QUrl address;
    };
    const QList<Case> cases = {
        {u"/api/preview/register"_s,
         [&]() -> QCoro::Task<> { co_await bridge->registerPreviewHost(registration()); },
         u"register failed: 500"_s, base},
        {u"/api/preview/unregister"_s,
         [&]() -> QCoro::Task<> { co_await bridge->unregisterPreviewHost(kDevice, token); },
         u"unregister failed: 500"_s, base},
        {u"/api/preview/host/frame"_s,
         [&]() -> QCoro::Task<> { co_await bridge->uploadRelayPreviewFrame(frame(1000)); },
         u"frame upload failed: 500"_s, base},
        {u"/api/preview/host/control/poll"_s,
         [&]() -> QCoro::Task<> { co_await bridge->pollHostedCommand(kDevice, token); },
         u"command poll failed: 500"_s, base},
        {u"/api/preview/host/control/result"_s,
         [&]() -> QCoro::Task<> {
             co_await bridge->submitHostedCommandResult(u"c1"_s, kDevice, token, true, u"ok"_s);
         },
         u"command result failed: 500"_s, base},
        {u"/api/preview/host/viewers"_s,
         [&]() -> QCoro::Task<> { co_await bridge->pollHostedScreenDemand(kDevice, token); },
         u"观看状态查询失败：500"_s, QUrl()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        relay->script(c.path, 500, R"({"error":"boom"})");
        const auto error = test::runTaskExpectingError<HttpError>(c.call());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), HttpError::Kind::Status);
        EXPECT_EQ(error->statusCode(), 500);
        EXPECT_EQ(error->message(), c.message);
        EXPECT_EQ(error->url(), c.address);
        relay->clearScript(c.path);
    }
}

TEST_F(BridgeHostRelay, StalledRepliesTimeOutWithoutTheTokenInTheAddress)
{
    TessivoBridgeService::Limits limits = test::testLimits();
    limits.hostReply = 150ms;
    limits.hostCommandPoll = 250ms;
    limits.hostResult = 150ms;
    limits.hostDemand = 150ms;
    // A separate service built on the same dependencies but with short limits, so each stalled
    // request times out in 150 to 250 ms, well inside the 3 s the helper waits.
    TessivoBridgeService quick({prefs, secure, clock, random, http, names},
                               test::testBuildSettings(), limits);
    const QUrl base = QUrl(relay->baseAddress());
    struct Case {
        QString path;
        std::function<QCoro::Task<>()> call;
        QUrl address;
    };
    const QList<Case> cases = {
        {u"/api/preview/register"_s,
         [&]() -> QCoro::Task<> { co_await quick.registerPreviewHost(registration()); }, base},
        {u"/api/preview/unregister"_s,
         [&]() -> QCoro::Task<> { co_await quick.unregisterPreviewHost(kDevice, token); }, base},
        {u"/api/preview/host/frame"_s,
         [&]() -> QCoro::Task<> { co_await quick.uploadRelayPreviewFrame(frame(1000)); }, base},
        {u"/api/preview/host/control/poll"_s,
         [&]() -> QCoro::Task<> { co_await quick.pollHostedCommand(kDevice, token); }, base},
        {u"/api/preview/host/control/result"_s,
         [&]() -> QCoro::Task<> {
             co_await quick.submitHostedCommandResult(u"c1"_s, kDevice, token, true, u"ok"_s);
         },
         base},
        {u"/api/preview/host/viewers"_s,
         [&]() -> QCoro::Task<> { co_await quick.pollHostedScreenDemand(kDevice, token); }, QUrl()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        relay->stallOn(c.path);
        const auto error = test::runTaskExpectingError<HttpError>(c.call(), 3s);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), HttpError::Kind::TimedOut);
        EXPECT_EQ(error->url(), c.address);
        // The timeout message must not carry the host token, which travels in the request address.
        EXPECT_FALSE(error->message().contains(token));
        relay->clearScript(c.path);
    }
}

TEST_F(BridgeHostRelay, FrameUploadCarriesItsFieldsAndMovesTheTimestampToTheServerClock)
{
    // Worked case: with the wall clock at 10000, capturedAt is 9960 and the relay reports 9700;
    // the first upload, sent before any offset is known, keeps 9960, and the second is sent as
    // 9660.
    const qint64 capturedAt = clock.wallMs() - 40;
    // The fake clock stands still, so the round trip reads 0 and the first
    // reply's server time sets the offset to exactly +300 ms.
    relay->setServerTimeMs(clock.wallMs() - 300);
    EXPECT_EQ(run(bridge->uploadRelayPreviewFrame(frame(capturedAt))), 0);
    relay->setServerTimeMs(std::nullopt);
    run(bridge->uploadRelayPreviewFrame(frame(capturedAt, 7)));

    ASSERT_EQ(relay->uploads().size(), 2);
    const auto& first = relay->uploads()[0];
    EXPECT_EQ(first.timestampMs, capturedAt) << "no offset known yet";
    EXPECT_EQ(first.captureEpoch, std::nullopt);
    EXPECT_EQ(first.deviceId, kDevice);
    EXPECT_EQ(first.hostToken, token);
    EXPECT_EQ(first.width, 1920);
    EXPECT_EQ(first.height, 1080);
    EXPECT_EQ(first.contentType, "image/jpeg");
    EXPECT_EQ(first.bytes, frame(0).jpeg);
    const auto& second = relay->uploads()[1];
    EXPECT_EQ(second.timestampMs, capturedAt - 300);
    EXPECT_EQ(second.captureEpoch, 7);
    const auto request = relay->requestsTo(u"/api/preview/host/frame"_s).last();
    // Content-Length equal to the JPEG size shows the body is the raw image bytes, while all
    // metadata rides in the query string.
    EXPECT_EQ(request.header("Content-Length"), QByteArray::number(frame(0).jpeg.size()));
    // Compared decoded and as one string, so both the parameter order and the values count.
    EXPECT_EQ(request.query.toString(QUrl::FullyDecoded),
              u"device_id=123456789&host_token=%1&width=1920&height=1080&timestamp_ms=%2"
              u"&capture_epoch=7"_s.arg(token)
                  .arg(capturedAt - 300));

    // Closing the host client forgets the offset with it.
    bridge->closeHostClient();
    // After closeHostClient, the same capture time goes out unshifted.
    run(bridge->uploadRelayPreviewFrame(frame(capturedAt)));
    EXPECT_EQ(relay->uploads().last().timestampMs, capturedAt);
}

TEST_F(BridgeHostRelay, CancellingTheSlotStopsUploads)
{
    // The slot is shared between the frame and the test, so cancelling it from here reaches the
    // upload that is already in flight.
    auto slot = std::make_shared<RelayFrameUpload>(http);
    auto withSlot = frame(1000);
    withSlot.upload = slot;

    // The relay holds the upload open; the wait gives it up to 5 s to arrive, so cancel hits a
    // request still in flight.
    relay->holdUploads(true);
    auto held = bridge->uploadRelayPreviewFrame(withSlot);
    ASSERT_TRUE(QTest::qWaitFor([&] { return relay->heldUploads() == 1; }, 5000));
    // A poll on the shared host client runs beside it and must survive.
    auto poll = bridge->pollHostedCommand(kDevice, token);
    ASSERT_TRUE(relay->waitForWaitingPolls(1));
    // Cancelling must fail the held upload with capture_stopped within 2 s while leaving the
    // parallel poll on the same client untouched.
    slot->cancel();
    const auto error = test::runTaskExpectingError<AppError>(std::move(held), 2s);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), u"capture_stopped"_s);
    EXPECT_EQ(error->message(), u"capture stopped"_s);

    relay->queueCommand(u"c1"_s, u"tap"_s);
    EXPECT_EQ(run(std::move(poll))->commandId, u"c1"_s);

    // A slot already cancelled sends nothing.
    const auto before = relay->uploads().size();
    // Reusing an already cancelled slot fails before any request reaches the relay, so the upload
    // count does not change.
    EXPECT_TRUE(test::runTaskExpectingError<AppError>(bridge->uploadRelayPreviewFrame(withSlot)));
    EXPECT_EQ(relay->uploads().size(), before);
}

TEST_F(BridgeHostRelay, CommandPollAnswers)
{
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        std::optional<HostedRelayCommand> expected;
    };
    // Both 204 and an empty 200 mean no command; a bare kind gives an empty command id and no
    // payload; a full reply carries the payload object through unchanged.
    const Case cases[] = {
        {"no command", 204, "", std::nullopt},
        {"empty 200", 200, "", std::nullopt},
        {"bare kind", 200, R"({"kind":"tap"})", HostedRelayCommand{QString(), u"tap"_s}},
        {"full", 200, R"({"command_id":"c9","kind":"text","payload":{"text":"你好"}})",
         HostedRelayCommand{u"c9"_s, u"text"_s, Json{{"text", "你好"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        relay->script(u"/api/preview/host/control/poll"_s, c.status, c.body);
        EXPECT_EQ(run(bridge->pollHostedCommand(kDevice, token)), c.expected);
    }
    // A JSON array is not a command object, so the poll raises JsonFormatError instead of
    // returning nothing.
    relay->script(u"/api/preview/host/control/poll"_s, 200, "[1,2]");
    EXPECT_TRUE(
        test::runTaskExpectingError<JsonFormatError>(bridge->pollHostedCommand(kDevice, token)));
}

TEST_F(BridgeHostRelay, LongPollWaitsForACommandAndOutlivesClosingTheHostClient)
{
    // The relay holds the poll for 300 ms and then answers 204, which comes back as no command.
    relay->setPollHold(300ms);
    EXPECT_EQ(run(bridge->pollHostedCommand(kDevice, token)), std::nullopt) << "held, then 204";

    relay->setPollHold(5s);
    auto poll = bridge->pollHostedCommand(kDevice, token);
    ASSERT_TRUE(relay->waitForWaitingPolls(1));
    // Connections are counted before the close, so the later result submission can be shown to
    // open a new one.
    const int connections = server->connectionsAccepted();
    // Closing the host client while the 5 s poll waits must not cut it: the command queued
    // afterwards is still delivered to it.
    bridge->closeHostClient();
    relay->queueCommand(u"c2"_s, u"key"_s, Json{{"key", "enter"}});
    const auto command = run(std::move(poll));
    ASSERT_TRUE(command);
    EXPECT_EQ(command->kind, u"key"_s);
    EXPECT_EQ(command->payload, (Json{{"key", "enter"}}));

    // A failed result carries ok false, the text and the host token through to the relay.
    run(bridge->submitHostedCommandResult(u"c2"_s, kDevice, token, false, u"no such key"_s));
    ASSERT_EQ(relay->results().size(), 1);
    EXPECT_EQ(relay->results()[0].commandId, u"c2"_s);
    EXPECT_FALSE(relay->results()[0].ok);
    EXPECT_EQ(relay->results()[0].text, u"no such key"_s);
    EXPECT_EQ(relay->results()[0].hostToken, token);
    EXPECT_GT(server->connectionsAccepted(), connections) << "a new client after the close";
}

TEST_F(BridgeHostRelay, DemandReplies)
{
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        std::optional<HostedScreenDemand> expected; ///< nothing: fails
        QString message;                            ///< a part of the failure text
    };
    // The fractional expiry 4999.9 is expected back as 4999; a reply without expires_in_ms fails
    // naming that field, a 404 fails with the update message and a 401 with the status message.
    const Case cases[] = {
        {"whole",
         200,
         R"({"capture_epoch":3,"viewers":2,"expires_in_ms":4999.9})",
         HostedScreenDemand{3, 2, 4999},
         {}},
        {"no expiry", 200, R"({"capture_epoch":3,"viewers":2})", std::nullopt, u"expires_in_ms"_s},
        {"old relay", 404, "", std::nullopt,
         u"中继服务器需更新以支持按需屏幕共享，局域网直连仍可用"_s},
        {"refused", 401, "", std::nullopt, u"观看状态查询失败：401"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        relay->script(u"/api/preview/host/viewers"_s, c.status, c.body);
        if (c.expected) {
            EXPECT_EQ(run(bridge->pollHostedScreenDemand(kDevice, token)), *c.expected);
        } else {
            const auto error = test::runTaskExpectingError<AppError>(
                bridge->pollHostedScreenDemand(kDevice, token));
            ASSERT_TRUE(error);
            EXPECT_TRUE(error->message().contains(c.message)) << error->message().toStdString();
        }
    }
    // With the script cleared, the reply comes from the demand state set on the fake relay.
    relay->clearScript(u"/api/preview/host/viewers"_s);
    relay->setDemand(5, 1, 20000);
    EXPECT_EQ(run(bridge->pollHostedScreenDemand(kDevice, token)),
              (HostedScreenDemand{5, 1, 20000}));
}

TEST_F(BridgeHostRelay, AChangedSignalingServerIsUsedAtOnce)
{
    // Fills the 30 s cache with the first server.
    run(bridge->uploadRelayPreviewFrame(frame(1000)));

    // A second relay on its own server, with its own token for the same device.
    test::LoopbackServer other;
    ASSERT_TRUE(other.listen());
    test::FakeRelayService otherRelay(other);
    const QString otherToken = otherRelay.issueToken(kDevice);
    TessivoBridgeService::SettingsUpdate update;
    update.signalingServer = otherRelay.baseAddress();
    // Saving the new server must take effect at once, even though the first server is still held
    // in the cache.
    run(bridge->saveSettings(update));

    EXPECT_TRUE(run(bridge->registerPreviewHost(registration())).has_value());
    auto next = frame(2000);
    // Frames sent to the new relay need the token that relay issued; the old relay keeps only the
    // first upload and receives no registration.
    next.hostToken = otherToken;
    run(bridge->uploadRelayPreviewFrame(next));
    EXPECT_EQ(otherRelay.registrations().size(), 1);
    EXPECT_EQ(otherRelay.uploads().size(), 1);
    EXPECT_EQ(relay->registrations().size(), 0);
    EXPECT_EQ(relay->uploads().size(), 1);
}

} // namespace
} // namespace tessivo
