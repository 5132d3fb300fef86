// Connecting to a peer (by device id and by LAN address), refresh and end,
// and the live session calls, against the fake server and a fake endpoint.
#include "peer_connect_fixture.h"

#include "services/frame_stream.h"
#include "support/fake_resolve_service.h"
#include "support/fake_session_endpoint.h"
#include "support/test_frames.h"
#include "utils/debug_log.h"

#include <QCryptographicHash>

#include <functional>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

using Json = nlohmann::ordered_json;

const QString kPeer = u"123456789"_s;
// SHA-256 of "123456".
const QString kHash123456 = u"8d969eef6ecad3c29a3a629280e686cf0c3f5d5a86aff3ca12020c923adc6c92"_s;

const QString kWrongId = u"设备ID必须是9位数字"_s;
const QString kNotFound = u"未找到在线设备，请确认对方已启动共享服务"_s;
const QString kWrongPassword = u"连接密码错误"_s;
const QString kRejected = u"对方拒绝了连接请求或未在规定时间内响应"_s;
const QString kIos = u"当前 iPhone/iPad 端仅支持发起连接，不支持被远程控制"_s;
const QString kAuthFailed = u"认证失败：密码错误或远程设备拒绝连接"_s;

Json jsonOf(const QByteArray& body)
{
    return Json::parse(body.begin(), body.end(), nullptr, false);
}

class BridgeConnectTest : public PeerConnectTest {
protected:
    void SetUp() override { startPeerServices(std::chrono::milliseconds(1000)); }

    /// A peer that takes "123456" or, when `open`, no password at all.
    FakeResolveService::Peer peer(const QString& endpointText, bool open = true)
    {
        FakeResolveService::Peer p;
        p.passwordHash = kHash123456;
        p.acceptsWithoutPassword = open;
        p.endpoint = endpointText;
        return p;
    }

    /// The endpoint as a server may send it: no scheme, no path.
    QString bareEndpoint() const { return u"127.0.0.1:"_s + QString::number(peerServer.port()); }
    QString peerAuthority() const { return u"127.0.0.1:"_s + QString::number(peerServer.port()); }
    QString relayText(const QString& token) const
    {
        return endpoint.relayEndpoint(kPeer, token).toString(QUrl::FullyEncoded);
    }

    QString connect(const QString& id, const QString& password)
    {
        return run(bridge->connectToPeer(id, password));
    }
};

TEST_F(BridgeConnectTest, RefusalsAndWhetherTheServerWasAsked)
{
    resolve->addPeer(kPeer, peer(bareEndpoint(), false));
    FakeResolveService::Peer ipad = peer(bareEndpoint());
    ipad.platform = u"iOS 17.2 (iPad)"_s;
    resolve->addPeer(u"234567891"_s, ipad);
    FakeResolveService::Peer iphone = peer(bareEndpoint());
    iphone.platform = u"IPHONE"_s;
    resolve->addPeer(u"345678912"_s, iphone);

    const struct {
        const char* name;
        QString id;
        QString password;
        QString message;
        bool asksServer;
    } cases[] = {
        {"eight digits", u"12345678"_s, {}, kWrongId, false},
        {"a letter", u"12345678a"_s, {}, kWrongId, false},
        {"a path in the id", u"1/../abc"_s, {}, kWrongId, false},
        {"leading zero", u"012345678"_s, {}, kWrongId, false},
        {"full-width digits", u"１２３４５６７８９"_s, {}, kWrongId, false},
        {"unknown device", u"987654321"_s, u"123456"_s, kNotFound, true},
        {"wrong password", kPeer, u"654321"_s, kWrongPassword, true},
        {"no password, host declined", kPeer, {}, kRejected, true},
        {"system name with ios", u"234567891"_s, u"123456"_s, kIos, true},
        {"iphone", u"345678912"_s, {}, kIos, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = resolve->resolveCalls().size();
        EXPECT_EQ(failure(bridge->connectToPeer(c.id, c.password)), c.message);
        EXPECT_EQ(resolve->resolveCalls().size(), before + (c.asksServer ? 1 : 0));
    }
    EXPECT_TRUE(endpoint.requestsTo(u"/session/trust"_s).isEmpty());
    EXPECT_TRUE(run(bridge->listConnectionHistory()).isEmpty()) << "the caller logs failures";
    EXPECT_TRUE(run(bridge->listTrustedPeers()).isEmpty());
}

TEST_F(BridgeConnectTest, AdmittedConnectFillsTheSessionRemembersAndLogs)
{
    AccountSession account;
    account.token = u"account-token-1"_s;
    account.userId = u"7"_s;
    account.username = u"lin"_s;
    account.displayName = u"Lin"_s;
    run(bridge->saveAccountSession(account));
    const QString me = run(bridge->getLocalDeviceInfo()).deviceId;
    const QString scope = server->url(QString()).toString(QUrl::RemovePath);

    const struct {
        const char* name;
        QString password;
        bool remember;
        bool withEndpoint;
        std::optional<QString> hostname;
        std::optional<QString> platform;
        bool trusted;
        QString shownHost;
        QString loggedOs;
        QString storedOs;
    } cases[] = {
        {"password, remembering on", u"123456"_s, true, true, u"Studio Mac"_s, u"macos"_s, true,
         u"Studio Mac"_s, u"macos"_s, u"macos"_s},
        {"no password, remembering on", {}, true, true, u"Studio Mac"_s, u"macos"_s, false,
         u"Studio Mac"_s, u"macos"_s, u"macos"_s},
        {"password, remembering off", u"123456"_s, false, true, u"Studio Mac"_s, u"macos"_s, false,
         u"Studio Mac"_s, u"macos"_s, u"macos"_s},
        {"no endpoint, bare answer", u"123456"_s, true, false, std::nullopt, std::nullopt, true,
         u"远程设备 123456789"_s, u"android-preview"_s, u"unknown"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock.advance(1000);
        run(bridge->clearTrustedPeers());
        BridgeSettingsUpdate update;
        update.rememberTrustedPeers = c.remember;
        run(bridge->saveSettings(update));
        FakeResolveService::Peer p = peer(c.withEndpoint ? bareEndpoint() : QString());
        p.hostname = c.hostname;
        p.platform = c.platform;
        resolve->addPeer(kPeer, p);
        const qsizetype trusts = endpoint.requestsTo(u"/session/trust"_s).size();

        const QString id = connect(kPeer, c.password);

        EXPECT_EQ(id, u"session-"_s + QString::number(clock.wallMs()));
        const Json body = resolve->resolveCalls().last().body;
        EXPECT_EQ(resolve->resolveCalls().last().rawTarget, "/api/preview/resolve/123456789");
        EXPECT_EQ(body["password_hash"], c.password.isEmpty() ? Json(nullptr) : Json(kHash123456.toStdString()));
        EXPECT_EQ(body["requester_id"], me.toStdString());
        EXPECT_EQ(body["auth_token"], "account-token-1");
        EXPECT_TRUE(body["requester_hostname"].is_null() && body["requester_peer_os"].is_null());

        EXPECT_EQ(bridge->peerPlatformForSession(id), c.storedOs);
        EXPECT_FALSE(bridge->isSessionTerminated(id));
        if (c.withEndpoint) {
            EXPECT_EQ(bridge->sessionEndpoint(id),
                      QUrl(u"http://"_s + peerAuthority() + u"/frame.jpg"_s));
            const auto trust = endpoint.requestsTo(u"/session/trust"_s);
            ASSERT_EQ(trust.size(), trusts + 1);
            const Json trustBody = jsonOf(trust.last().body);
            EXPECT_EQ(trustBody, (Json{{"deviceId", me.toStdString()},
                                       {"hostname", "Studio Mac"},
                                       {"peerOs", test::thisPlatform()}}))
                << "no password key when connecting by id";
            EXPECT_EQ(bridge->sessionToken(id), endpoint.tokensIssued().last());
        } else {
            EXPECT_EQ(bridge->sessionEndpoint(id), std::nullopt);
            EXPECT_EQ(bridge->sessionToken(id), std::nullopt);
            EXPECT_EQ(endpoint.requestsTo(u"/session/trust"_s).size(), trusts);
        }

        const QList<TrustedPeer> trusted = run(bridge->listTrustedPeers());
        if (c.trusted) {
            ASSERT_EQ(trusted.size(), 1);
            EXPECT_EQ(trusted.first().hostname, c.shownHost);
            EXPECT_EQ(trusted.first().peerOs, c.loggedOs);
            EXPECT_EQ(run(bridge->getTrustedPeerPassword(kPeer)), u"123456"_s);
        } else {
            EXPECT_TRUE(trusted.isEmpty());
        }

        const ConnectionRecord record = run(bridge->listConnectionHistory()).first();
        EXPECT_EQ(record.peerId, kPeer);
        EXPECT_EQ(record.endpointScope, scope);
        EXPECT_EQ(record.peerHostname, c.shownHost);
        EXPECT_EQ(record.peerOs, c.loggedOs);
        EXPECT_EQ(record.connectedAt, clock.now());
        EXPECT_EQ(record.connectionType, ConnectionRecord::kPreviewRegistry);
        EXPECT_TRUE(record.isSuccess());
    }
}

TEST_F(BridgeConnectTest, BookkeepingFailuresDoNotUndoAnAdmittedConnect)
{
    resolve->addPeer(kPeer, peer(bareEndpoint()));
    prefs.setString(bridge_keys::trustedPeers, u"{not a list"_s);
    prefs.setString(bridge_keys::connectionLogs, u"[1, 2"_s);
    const QString id = connect(kPeer, u"123456"_s);
    EXPECT_TRUE(bridge->sessionEndpoint(id).has_value());
    EXPECT_TRUE(bridge->sessionToken(id).has_value());
    EXPECT_EQ(prefs.getString(bridge_keys::connectionLogs), u"[1, 2"_s) << "left for the user to see";
}

TEST_F(BridgeConnectTest, ResolveTransportFailures)
{
    const QString resolvePath = u"/api/preview/resolve/"_s + kPeer;
    const QString base = server->url(QString()).toString(QUrl::RemovePath);
    const struct {
        const char* name;
        std::function<void()> arrange;
        QString message; ///< a prefix
    } cases[] = {
        {"no answer", [&] { resolve->holdResolves(kPeer); },
         u"连接超时：服务器未及时响应，请检查网络或稍后重试"_s},
        {"connection dropped", [&] { resolve->dropOn(resolvePath); },
         u"无法连接服务器，请确认服务器地址和端口可访问。当前地址: "_s + base},
        {"status 500", [&] { resolve->script(resolvePath, 500, R"({"found":true})"); }, kNotFound},
        {"not json", [&] { resolve->script(resolvePath, 200, "<html>"); }, kNotFound},
        {"found as text", [&] {
             resolve->script(resolvePath, 200, R"({"found":"true","authorized":true})");
         }, kNotFound},
        {"endpoint as a number", [&] {
             resolve->script(resolvePath, 200, R"({"found":true,"authorized":true,"endpoint":5})");
         }, kNotFound},
        {"platform as an object", [&] {
             resolve->script(resolvePath, 200,
                             R"({"found":true,"authorized":true,"endpoint":"127.0.0.1:1","platform":{}})");
         }, kNotFound},
        {"hostname as a list", [&] {
             resolve->script(resolvePath, 200,
                             R"({"found":true,"authorized":true,"endpoint":"127.0.0.1:1","hostname":[]})");
         }, kNotFound},
        {"endpoint that does not parse", [&] {
             resolve->script(resolvePath, 200,
                             R"({"found":true,"authorized":true,"endpoint":"http://[::1"})");
         }, kNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resolve->addPeer(kPeer, peer(bareEndpoint()));
        c.arrange();
        const QString message = failure(bridge->connectToPeer(kPeer, u"123456"_s));
        EXPECT_TRUE(message.startsWith(c.message)) << message.toStdString();
        resolve->clearScript(resolvePath);
        resolve->releaseHeld();
    }

    // A certificate nobody trusts.
    LoopbackServer tls(LoopbackServer::Security::Tls);
    ASSERT_TRUE(tls.listen());
    prefs.setString(bridge_keys::signalingServer, tls.url(QString()).toString());
    const QString untrusted = failure(bridge->connectToPeer(kPeer, QString()));
    EXPECT_TRUE(untrusted.startsWith(u"无法建立安全连接，请检查服务器地址或 HTTPS 证书 ("_s))
        << untrusted.toStdString();
}

TEST_F(BridgeConnectTest, WithoutPasswordTheHostUserHasLongerThanThePasswordLimit)
{
    resolve->addPeer(kPeer, peer(bareEndpoint()));
    resolve->holdResolves(kPeer);
    auto pending = bridge->connectToPeer(kPeer, QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return resolve->heldCount() == 1; }, 5000));
    QTest::qWait(1500); // past the password limit, well inside the longer one
    resolve->releaseHeld();
    const QString id = run(std::move(pending));
    EXPECT_TRUE(bridge->sessionEndpoint(id).has_value());
}

TEST_F(BridgeConnectTest, DirectConnectOutcomes)
{
    endpoint.setRequiredPassword(u"246810"_s);
    endpoint.setPlatform(u"linux"_s);
    const QString address = peerAuthority();
    const QString shown = address;
    const struct {
        const char* name;
        std::function<void()> arrange;
        QString password;
        QString message; ///< a prefix; empty for success
    } cases[] = {
        {"running host, right password", [] {}, u"246810"_s, {}},
        {"health 500", [&] { endpoint.script(u"/health"_s, 500, "boom"); }, u"246810"_s,
         u"无法连接到 "_s + shown + u"（HTTP 500）"_s},
        {"not running", [&] { endpoint.setRunning(false); }, u"246810"_s,
         u"远程设备未启动共享服务"_s},
        {"health not json", [&] { endpoint.script(u"/health"_s, 200, "ok"); }, u"246810"_s,
         u"服务器响应格式错误"_s},
        {"health stalls", [&] { endpoint.stallOn(u"/health"_s); }, u"246810"_s,
         u"连接超时：无法连接到 "_s + shown + u"，请检查 IP 和端口"_s},
        {"health dropped", [&] { endpoint.dropOn(u"/health"_s); }, u"246810"_s,
         u"无法连接到 "_s + shown + u"（"_s},
        {"wrong password", [] {}, u"1"_s, kAuthFailed},
        {"empty password", [] {}, QString(), kAuthFailed},
        {"trust answer without token", [&] {
             endpoint.script(u"/session/trust"_s, 200, R"({"ok":true})");
         }, u"246810"_s, kAuthFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock.advance(1000);
        for (const QString& path : {u"/health"_s, u"/session/trust"_s}) {
            endpoint.clearScript(path);
        }
        endpoint.setRunning(true);
        c.arrange();
        const QString id = u"direct-"_s + QString::number(clock.wallMs());
        const qsizetype trusts = endpoint.requestsTo(u"/session/trust"_s).size();

        if (!c.message.isEmpty()) {
            const QString message = failure(bridge->connectDirectIp(address, c.password));
            EXPECT_TRUE(message.startsWith(c.message)) << message.toStdString();
            EXPECT_EQ(bridge->sessionEndpoint(id), std::nullopt) << "nothing left behind";
            EXPECT_EQ(bridge->peerPlatformForSession(id), std::nullopt);
            if (c.message == kAuthFailed) {
                const auto trust = endpoint.requestsTo(u"/session/trust"_s);
                ASSERT_EQ(trust.size(), trusts + 1);
                EXPECT_EQ(jsonOf(trust.last().body)["password"], c.password.toStdString())
                    << "the typed password goes along, also when empty";
            }
            continue;
        }
        EXPECT_EQ(run(bridge->connectDirectIp(address, c.password)), id);
        EXPECT_EQ(bridge->sessionEndpoint(id), QUrl(u"http://"_s + address + u"/frame.jpg"_s));
        EXPECT_EQ(bridge->sessionToken(id), endpoint.tokensIssued().last());
        EXPECT_EQ(bridge->peerPlatformForSession(id), u"linux"_s);
        const ConnectionRecord record = run(bridge->listConnectionHistory()).first();
        EXPECT_EQ(record.peerId, address);
        EXPECT_EQ(record.peerHostname, u"直连 "_s + address);
        EXPECT_EQ(record.peerOs, u"linux"_s);
        EXPECT_EQ(record.connectionType, ConnectionRecord::kDirectIp);
    }

    // The caller logs a failed direct connect; its record is a direct one.
    run(bridge->recordConnectionFailure(kAuthFailed, address));
    EXPECT_EQ(run(bridge->listConnectionHistory()).first().connectionType,
              ConnectionRecord::kDirectIp);
}

TEST_F(BridgeConnectTest, DirectAddressPortsAndRefusedAddresses)
{
    QStringList lines;
    // No collapsing: the same probe line comes several times in a row.
    DebugLogCapture capture([&](const QString& line) { lines << line; },
                            DebugThrottle{.maxLinesPerSecond = 1000,
                                          .collapseWindow = std::chrono::milliseconds(0),
                                          .repeatForgetAfter = std::chrono::milliseconds(0)});
    const QString port = QString::number(peerServer.port());
    const struct {
        QString address;
        std::optional<QString> probe; ///< nothing: refused without a request
    } cases[] = {
        {u"127.0.0.1"_s, u"http://127.0.0.1:21116/health"_s},
        {u"127.0.0.1:"_s, u"http://127.0.0.1:21116/health"_s},
        {u"127.0.0.1:x80"_s, u"http://127.0.0.1:21116/health"_s},
        {u"127.0.0.1:"_s + port, u"http://127.0.0.1:"_s + port + u"/health"_s},
        {u"999.1.1.1"_s, std::nullopt},
        {u"localhost:80"_s, std::nullopt},
        {u"127.0.0.1:0"_s, std::nullopt},
        {u"127.0.0.1:70000"_s, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        lines.clear();
        try {
            run(bridge->connectDirectIp(c.address, u"246810"_s));
        } catch (const AppError& error) {
            if (!c.probe) {
                EXPECT_TRUE(error.message().endsWith(u"（地址无效）"_s)) << error.what();
            }
        }
        const bool probed = lines.join(u'\n').contains(u"connectDirectIp: probing "_s +
                                                       c.probe.value_or(u"http"_s));
        EXPECT_EQ(probed, c.probe.has_value()) << lines.join(u'\n').toStdString();
    }
}

TEST_F(BridgeConnectTest, RefreshMovesTheSessionAndDisconnectEndsIt)
{
    resolve->addPeer(kPeer, peer(relayText(u"relay-a"_s)));
    const QString id = connect(kPeer, QString());
    const QString token = *bridge->sessionToken(id);
    bridge->setSocketFailureSince(id, 5);

    // A new endpoint: the old one hears the viewer left (its own query, no token).
    resolve->addPeer(kPeer, peer(relayText(u"relay-b"_s)));
    const PreviewResolveResult moved = run(bridge->refreshSessionEndpoint(id, kPeer, QString()));
    EXPECT_TRUE(moved.found && moved.authorized);
    EXPECT_EQ(bridge->sessionEndpoint(id), endpoint.relayEndpoint(kPeer, u"relay-b"_s));
    EXPECT_EQ(bridge->socketFailureSince(id), std::nullopt);
    EXPECT_EQ(bridge->sessionToken(id), token) << "the token is not renewed";
    auto closes = endpoint.requestsTo(u"/session/close"_s);
    ASSERT_EQ(closes.size(), 1);
    EXPECT_EQ(closes.first().queryValue(u"token"_s), u"relay-a"_s);
    EXPECT_TRUE(closes.first().queryValue(u"session_token"_s).isEmpty());

    // Same endpoint again: nobody is told anything.
    run(bridge->refreshSessionEndpoint(id, kPeer, QString()));
    EXPECT_EQ(endpoint.requestsTo(u"/session/close"_s).size(), 1);

    // Not admitted this time: the answer says so, the session keeps its endpoint.
    resolve->addPeer(kPeer, peer(relayText(u"relay-c"_s), false));
    const PreviewResolveResult refused = run(bridge->refreshSessionEndpoint(id, kPeer, QString()));
    EXPECT_TRUE(refused.found && !refused.authorized);
    EXPECT_EQ(bridge->sessionEndpoint(id), endpoint.relayEndpoint(kPeer, u"relay-b"_s));

    run(bridge->disconnect(id));
    closes = endpoint.requestsTo(u"/session/close"_s);
    ASSERT_EQ(closes.size(), 2);
    EXPECT_EQ(closes.last().queryValue(u"session_token"_s), token);
    EXPECT_EQ(closes.last().queryValue(u"token"_s), u"relay-b"_s);
    EXPECT_FALSE(endpoint.tokenValid(token));
    EXPECT_TRUE(bridge->isSessionTerminated(id));
    EXPECT_EQ(bridge->sessionEndpoint(id), std::nullopt);
    EXPECT_EQ(bridge->sessionToken(id), std::nullopt);
    EXPECT_EQ(bridge->peerPlatformForSession(id), std::nullopt);

    const qsizetype resolves = resolve->resolveCalls().size();
    EXPECT_EQ(run(bridge->refreshSessionEndpoint(id, kPeer, QString())),
              PreviewResolveResult::negative());
    EXPECT_EQ(resolve->resolveCalls().size(), resolves) << "a terminated session asks nobody";

    const qsizetype requests = peerServer.requests().size();
    run(bridge->disconnect(u"session-1"_s));
    EXPECT_TRUE(bridge->isSessionTerminated(u"session-1"_s));
    EXPECT_EQ(peerServer.requests().size(), requests);

    const qsizetype asked = resolve->resolveCalls().size();
    EXPECT_EQ(run(bridge->refreshSessionEndpoint(u"direct-2"_s, u"127.0.0.1"_s, QString())),
              PreviewResolveResult::negative())
        << "a direct session's address is never sent to the server";
    EXPECT_EQ(resolve->resolveCalls().size(), asked);
}

TEST_F(BridgeConnectTest, DisconnectDuringRefreshReleasesTheNewEndpoint)
{
    resolve->addPeer(kPeer, peer(relayText(u"relay-a"_s)));
    const QString id = connect(kPeer, QString());
    resolve->addPeer(kPeer, peer(relayText(u"relay-b"_s)));
    resolve->holdResolves(kPeer);
    auto refresh = bridge->refreshSessionEndpoint(id, kPeer, QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return resolve->heldCount() == 1; }, 5000));
    run(bridge->disconnect(id));
    resolve->releaseHeld();

    EXPECT_EQ(run(std::move(refresh)), PreviewResolveResult::negative());
    EXPECT_EQ(bridge->sessionEndpoint(id), std::nullopt) << "not revived by the late answer";
    const auto closes = endpoint.requestsTo(u"/session/close"_s);
    ASSERT_EQ(closes.size(), 2);
    EXPECT_EQ(closes.last().queryValue(u"token"_s), u"relay-b"_s);
}

TEST_F(BridgeConnectTest, StopScreenViewingTellsTheEndpointAndNeverFails)
{
    resolve->addPeer(kPeer, peer(bareEndpoint()));
    const QString id = connect(kPeer, QString());
    run(bridge->stopScreenViewing(id));
    const auto stops = endpoint.requestsTo(u"/session/screen/stop"_s);
    ASSERT_EQ(stops.size(), 1);
    EXPECT_EQ(stops.first().method, "POST");
    EXPECT_EQ(stops.first().queryValue(u"session_token"_s), *bridge->sessionToken(id));

    endpoint.dropOn(u"/session/screen/stop"_s);
    run(bridge->stopScreenViewing(id));
    endpoint.stallOn(u"/session/screen/stop"_s);
    run(bridge->stopScreenViewing(id));
    const qsizetype requests = peerServer.requests().size();
    run(bridge->stopScreenViewing(u"session-unknown"_s));
    EXPECT_EQ(peerServer.requests().size(), requests);
    EXPECT_FALSE(bridge->isSessionTerminated(id));
}

TEST_F(BridgeConnectTest, FramesFlowThroughTheBridgesStream)
{
    endpoint.setRelayCredentials(kPeer, u"relay-a"_s);
    endpoint.setPacketsOnConnect({tsf1Packet(1920, 1080, solidJpeg(32, 18))});
    resolve->addPeer(kPeer, peer(relayText(u"relay-a"_s)));
    const QString id = connect(kPeer, QString());

    std::unique_ptr<FrameStream> stream = bridge->watchSessionFrames(id, kPeer);
    QList<std::optional<RemoteFrameData>> items;
    QObject::connect(stream.get(), &FrameStream::frameReceived,
                     [&](const std::optional<RemoteFrameData>& f) { items.append(f); });
    stream->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !items.isEmpty(); }, 5000));
    ASSERT_TRUE(items.first().has_value());
    EXPECT_EQ(items.first()->width, 1920);
    EXPECT_EQ(items.first()->height, 1080);
    EXPECT_EQ(endpoint.webSocketAttempts(), 1);
}

TEST_F(BridgeConnectTest, ForbiddenFrameEndsTheSessionButKeepsTokenAndPlatform)
{
    endpoint.setRequiredPassword(u"246810"_s);
    const QString id = run(bridge->connectDirectIp(peerAuthority(), u"246810"_s));
    endpoint.script(u"/frame.jpg"_s, 403, "forbidden");

    std::unique_ptr<FrameStream> stream = bridge->watchSessionFrames(id, peerAuthority());
    QList<std::optional<RemoteFrameData>> items;
    int ends = 0;
    QObject::connect(stream.get(), &FrameStream::frameReceived,
                     [&](const std::optional<RemoteFrameData>& f) { items.append(f); });
    QObject::connect(stream.get(), &FrameStream::ended, [&] { ++ends; });
    stream->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ends > 0; }, 5000));
    ASSERT_EQ(items.size(), 1);
    EXPECT_FALSE(items.first().has_value());
    EXPECT_EQ(endpoint.requestsTo(u"/frame.jpg"_s).first().queryValue(u"session_token"_s),
              *bridge->sessionToken(id));
    EXPECT_TRUE(bridge->isSessionTerminated(id));
    EXPECT_EQ(bridge->sessionEndpoint(id), std::nullopt);
    EXPECT_TRUE(bridge->sessionToken(id).has_value());
    EXPECT_EQ(bridge->peerPlatformForSession(id), u"macos"_s);
}

TEST_F(BridgeConnectTest, ARefusalFromAnEndpointARefreshLeftBehindDoesNotEndTheSession)
{
    // The relay may hand out a new endpoint at each resolve; the old one
    // refuses what was still on its way once it heard the viewer left.
    endpoint.setRelayCredentials(kPeer, u"no-push"_s);
    std::optional<LoopbackResponder> held;
    peerServer.route(QByteArray("GET"), u"/frame.jpg"_s,
                     [&](const LoopbackRequest& request, LoopbackResponder responder) {
                         if (request.queryValue(u"token"_s) == u"relay-a"_s) {
                             held = responder;
                             return;
                         }
                         responder.reply(200, solidJpeg(32, 18), {{"Content-Type", "image/jpeg"}});
                     });
    for (const int status : {401, 403}) {
        SCOPED_TRACE(status);
        held.reset();
        clock.advance(1000);
        resolve->addPeer(kPeer, peer(relayText(u"relay-a"_s)));
        const QString id = connect(kPeer, QString());
        std::unique_ptr<FrameStream> stream = bridge->watchSessionFrames(id, kPeer);
        bool framed = false;
        int ends = 0;
        QObject::connect(stream.get(), &FrameStream::frameReceived,
                         [&](const std::optional<RemoteFrameData>& f) { framed |= f.has_value(); });
        QObject::connect(stream.get(), &FrameStream::ended, [&] { ++ends; });
        stream->start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return held.has_value(); }, 5000));

        resolve->addPeer(kPeer, peer(relayText(u"relay-b"_s)));
        run(bridge->refreshSessionEndpoint(id, kPeer, QString()));
        ASSERT_EQ(bridge->sessionEndpoint(id), endpoint.relayEndpoint(kPeer, u"relay-b"_s));
        held->reply(status, "unauthorized");

        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                clock.advance(100);
                return framed || ends > 0;
            },
            5000));
        EXPECT_TRUE(framed) << "the new endpoint's frames come through";
        EXPECT_EQ(ends, 0);
        EXPECT_FALSE(bridge->isSessionTerminated(id));
        EXPECT_EQ(bridge->sessionEndpoint(id), endpoint.relayEndpoint(kPeer, u"relay-b"_s));
        stream.reset();
        run(bridge->disconnect(id));
    }
}

TEST_F(BridgeConnectTest, ControlCallsCarryTheSessionTokenBesideTheEndpointsQuery)
{
    resolve->addPeer(kPeer, peer(relayText(u"relay-a"_s)));
    const QString id = connect(kPeer, QString());
    const QString token = *bridge->sessionToken(id);

    EXPECT_TRUE(run(bridge->sendRemoteTap(id, 1.3, -0.2)));
    const LoopbackRequest tap = endpoint.requestsTo(u"/input/tap"_s).last();
    EXPECT_EQ(tap.queryValue(u"session_token"_s), token);
    EXPECT_EQ(tap.queryValue(u"device_id"_s), kPeer);
    EXPECT_EQ(tap.queryValue(u"token"_s), u"relay-a"_s);
    EXPECT_EQ(jsonOf(tap.body), (Json{{"x", 1.0}, {"y", 0.0}}));
    EXPECT_EQ(run(bridge->fetchRemoteDisplays(id)), (QStringList{u"内建显示器"_s, u"DELL U2720Q"_s}));

    const qsizetype requests = peerServer.requests().size();
    EXPECT_FALSE(run(bridge->sendRemoteTap(u"session-unknown"_s, 0.5, 0.5)));
    EXPECT_FALSE(run(bridge->sendRemoteAction(u"session-unknown"_s, u"home"_s)));
    EXPECT_EQ(run(bridge->fetchRemoteDisplays(u"session-unknown"_s)), QStringList{u"主显示器"_s});
    EXPECT_EQ(peerServer.requests().size(), requests);
}

TEST_F(BridgeConnectTest, JsonBodiesNameTheirCharset)
{
    resolve->setFileCredentials(kPeer, u"relay-a"_s);
    resolve->setListing(u"/"_s, Json::array());
    resolve->addPeer(kPeer, peer(relayText(u"relay-a"_s)));
    const QString id = connect(kPeer, QString());
    struct Case {
        const char* name;
        std::function<void()> call;
        std::function<QList<LoopbackRequest>()> sent;
    };
    const Case cases[] = {
        {"control call", [&] { run(bridge->sendRemoteTap(id, 0.5, 0.5)); },
         [&] { return endpoint.requestsTo(u"/input/tap"_s); }},
        {"folder listing", [&] { run(bridge->listRemoteDirectory(id, u"/"_s)); },
         [&] { return server->requestsTo(u"/api/file/list"_s); }},
        {"end of the session", [&] { run(bridge->disconnect(id)); },
         [&] { return endpoint.requestsTo(u"/session/close"_s); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.call();
        const QList<LoopbackRequest> sent = c.sent();
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent.first().header("content-type"), "application/json; charset=utf-8");
    }
}

} // namespace
} // namespace tessivo::test
