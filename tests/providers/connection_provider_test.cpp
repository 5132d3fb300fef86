// The outgoing-connection holder over a real bridge, the fake server and a
// fake session endpoint.
#include "providers/connection_fixture.h"

#include "providers/connection_provider.h"
#include "services/bridge_keys.h"

#include <QSignalSpy>

#include <functional>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

// These texts are compared whole against errorMessage() and the newest record's failureReason, so
// a change to any message on the provider side has to be made here as well.
const QString kWrongId = u"设备ID必须是9位数字"_s;
const QString kNotFound = u"未找到在线设备，请确认对方已启动共享服务"_s;
const QString kWrongPassword = u"连接密码错误"_s;
const QString kRejected = u"对方拒绝了连接请求或未在规定时间内响应"_s;
const QString kAuthFailed = u"认证失败：密码错误或远程设备拒绝连接"_s;
const QString kNotRunning = u"远程设备未启动共享服务"_s;

// Each test gets a fresh holder, but within one test the bridge, the fake resolve service and the
// fake endpoint keep their state from one table row to the next.
class ConnectionProviderTest : public ConnectTest {
protected:
    void SetUp() override
    {
        // The base services have to be up first, because the holder is built from a reference to
        // the bridge they create.
        ConnectTest::SetUp();
        // The holder works through the bridge, so every request it makes reaches the fake server
        // and endpoint that the base SetUp started.
        holder = std::make_unique<ConnectionProvider>(*bridge);
    }

    std::unique_ptr<ConnectionProvider> holder;
};

TEST_F(ConnectionProviderTest, ConnectTable)
{
    // Each row picks the transport (a typed LAN address or a resolved peer id), what is typed, a
    // setup hook and the expected outcome. It also gives the resolve and trust requests the row
    // may add, which are checked as differences so that earlier rows do not count.
    const struct {
        const char* name;
        bool direct;
        QString target; ///< empty: the LAN endpoint's address
        QString code;
        std::function<void()> arrange;
        std::optional<QString> message; ///< none: success
        int resolves;                   ///< resolve requests sent
        int trusts;                     ///< trust requests sent
    } cases[] = {
        {"eight digits", false, u"12345678"_s, {}, [] {}, kWrongId, 0, 0},
        {"not found", false, u"987654321"_s, u"123456"_s, [] {}, kNotFound, 1, 0},
        {"wrong code", false, kPeerId, u"654321"_s,
         [&] { resolve->addPeer(kPeerId, peer(false)); }, kWrongPassword, 1, 0},
        {"refused without a code", false, kPeerId, {},
         [&] { resolve->addPeer(kPeerId, peer(false)); }, kRejected, 1, 0},
        {"admitted", false, kPeerId, u"123456"_s,
         [&] {
             // peer(false) refuses a request that has no code, so this row can only succeed
             // through the code "123456".
             resolve->addPeer(kPeerId, peer(false));
             // Two trusted peers are stored one second apart, with the other peer stored last, so
             // the later check that kPeerId comes first shows that the connect moved the used peer
             // to the front.
             run(bridge->rememberTrustedPeer(kPeerId, u"Studio Mac"_s, u"123456"_s, u"macos"_s));
             clock.advance(1000);
             run(bridge->rememberTrustedPeer(u"555555555"_s, u"Other"_s, u"1"_s, u"linux"_s));
         },
         std::nullopt, 1, 1},
        {"LAN address, right code", true, {}, kLanCode,
         [&] { endpoint.setRequiredPassword(kLanCode); }, std::nullopt, 0, 1},
        {"LAN host without a token", true, {}, kLanCode,
         [&] { endpoint.script(u"/session/trust"_s, 200, R"({"ok":true})"); }, kAuthFailed, 0, 1},
        {"host not running", true, {}, kLanCode, [&] { endpoint.setRunning(false); }, kNotRunning,
         0, 0},
    };
    // Every row first undoes what earlier rows may have changed. The endpoint runs again, asks for
    // no password and has no scripted trust reply, and the trusted list is emptied. The 1 s step
    // gives each row its own connectedAt and its own session id.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock.advance(1000);
        endpoint.setRunning(true);
        endpoint.setRequiredPassword(std::nullopt);
        endpoint.clearScript(u"/session/trust"_s);
        run(bridge->clearTrustedPeers());
        c.arrange();
        const QString target = c.target.isEmpty() ? lanAddress() : c.target;
        const qsizetype resolvesBefore = resolve->resolveCalls().size();
        const qsizetype trustsBefore = endpoint.requestsTo(u"/session/trust"_s).size();
        // The spy is created after arrange(), so setup signals are not counted. Exactly two are
        // expected for every row, including the eight-digit one that sends nothing.
        QSignalSpy changes(holder.get(), &ConnectionProvider::changed);

        // run() drives the coroutine to its end; nullopt is the failure result, a string is the
        // new session id.
        const std::optional<QString> id = run(c.direct ? holder->connectDirectIp(target, c.code)
                                                       : holder->connect(target, c.code));

        EXPECT_EQ(resolve->resolveCalls().size() - resolvesBefore, c.resolves);
        EXPECT_EQ(endpoint.requestsTo(u"/session/trust"_s).size() - trustsBefore, c.trusts);
        EXPECT_EQ(changes.size(), 2) << "connecting, then the outcome";
        // Every row leaves a record, even a typed id that fails before any request is sent.
        const QList<ConnectionRecord> history = holder->recentConnections();
        ASSERT_FALSE(history.isEmpty());
        const ConnectionRecord& first = history.first();
        EXPECT_EQ(first.peerId, target) << "logged under what was typed";
        EXPECT_EQ(first.connectionType,
                  c.direct ? ConnectionRecord::kDirectIp : ConnectionRecord::kPreviewRegistry);
        // The fake clock does not move while run() drives the connect, so the record's time equals
        // now().
        EXPECT_EQ(first.connectedAt, clock.now());
        if (c.message) {
            EXPECT_EQ(id, std::nullopt);
            EXPECT_EQ(holder->state(), SessionState::error);
            EXPECT_EQ(holder->errorMessage(), c.message);
            EXPECT_FALSE(first.isSuccess());
            EXPECT_EQ(first.failureReason, c.message);
            continue;
        }
        const QString prefix = c.direct ? u"direct-"_s : u"session-"_s;
        // The id is the prefix plus the wall clock in milliseconds: with wallMs() at 5000, a
        // resolved connect yields "session-5000" and a LAN one yields "direct-5000".
        EXPECT_EQ(id, prefix + QString::number(clock.wallMs()));
        EXPECT_EQ(holder->state(), SessionState::active);
        EXPECT_EQ(holder->errorMessage(), std::nullopt);
        EXPECT_TRUE(first.isSuccess());
        EXPECT_TRUE(bridge->sessionToken(*id).has_value());
        // Only the resolved path reorders the trusted-peer list, so only it is checked here.
        if (!c.direct) {
            EXPECT_EQ(run(bridge->listTrustedPeers()).first().deviceId, kPeerId)
                << "the used peer moves to the front";
        }
    }
}

// While one connect is still waiting on a held resolve, any further connect of either kind returns
// nullopt at once. It sends no signal, makes no request and writes no history record.
TEST_F(ConnectionProviderTest, SecondConnectDuringAHeldResolveIsRefusedSilently)
{
    resolve->addPeer(kPeerId, peer());
    resolve->holdResolves(kPeerId);
    auto first = holder->connect(kPeerId, QString());
    // The event loop is spun until the fake service holds the request, so the first connect really
    // is in flight when the others are tried.
    ASSERT_TRUE(QTest::qWaitFor([&] { return resolve->heldCount() == 1; }, 5000));
    EXPECT_EQ(holder->state(), SessionState::connecting);

    QSignalSpy changes(holder.get(), &ConnectionProvider::changed);
    EXPECT_EQ(run(holder->connect(u"987654321"_s, QString())), std::nullopt);
    EXPECT_EQ(run(holder->connectDirectIp(lanAddress(), QString())), std::nullopt);
    EXPECT_EQ(changes.size(), 0);
    EXPECT_EQ(resolve->resolveCalls().size(), 1);
    EXPECT_TRUE(peerServer.requests().isEmpty());
    // Refused attempts are not logged, unlike the failed connects in the table.
    EXPECT_TRUE(run(bridge->listConnectionHistory()).isEmpty());

    // disconnect of some other session keeps the guard up.
    run(holder->disconnect(u"session-1"_s));
    EXPECT_EQ(holder->state(), SessionState::connecting);

    resolve->releaseHeld();
    // The first task, moved into run(), can only finish once the held resolve has been released.
    const std::optional<QString> id = run(std::move(first));
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(holder->state(), SessionState::active);

    run(holder->disconnect(*id));
    EXPECT_EQ(holder->state(), SessionState::idle);
    const auto closes = endpoint.requestsTo(u"/session/close"_s);
    ASSERT_EQ(closes.size(), 1);
    // Disconnecting closes the session at the endpoint with the last token that the endpoint
    // issued.
    EXPECT_EQ(closes.first().queryValue(u"session_token"_s), endpoint.tokensIssued().last());
}

// The trusted-peer and log stores hold malformed JSON. The connect still returns its id, and the
// later wrong-code connect keeps its own error text rather than a store error.
TEST_F(ConnectionProviderTest, CorruptStoresNeverTurnTheOutcomeAround)
{
    resolve->addPeer(kPeerId, peer(false));
    prefs.setString(bridge_keys::trustedPeers, u"{not a list"_s);
    prefs.setString(bridge_keys::connectionLogs, u"[1, 2"_s);

    const std::optional<QString> id = run(holder->connect(kPeerId, u"123456"_s));
    ASSERT_TRUE(id.has_value()) << "the session is open, so its id comes back";
    EXPECT_EQ(holder->state(), SessionState::active);
    EXPECT_EQ(holder->errorMessage(), std::nullopt);
    EXPECT_TRUE(bridge->sessionToken(*id).has_value());

    EXPECT_EQ(run(holder->connect(kPeerId, u"000000"_s)), std::nullopt);
    EXPECT_EQ(holder->state(), SessionState::error);
    EXPECT_EQ(holder->errorMessage(), kWrongPassword) << "the connect's own text stays";
}

// The first part checks that initialize reads the identity, the temporary code and the history
// with a single changed signal. The second part checks that a broken log store puts a new holder
// into error, while it keeps what was read before the failure.
TEST_F(ConnectionProviderTest, InitializeReadsIdentityCodeAndHistoryAndKeepsWhatItRead)
{
    run(bridge->recordConnectionFailure(kRejected, kPeerId));
    QSignalSpy changes(holder.get(), &ConnectionProvider::changed);
    run(holder->initialize());
    EXPECT_EQ(changes.size(), 1);
    EXPECT_EQ(holder->localDevice(), run(bridge->getLocalDeviceInfo()));
    EXPECT_EQ(holder->temporaryPassword(), run(bridge->getTemporaryPassword()));
    // The temporary code has six characters.
    EXPECT_EQ(holder->temporaryPassword().size(), 6);
    ASSERT_EQ(holder->recentConnections().size(), 1);
    EXPECT_EQ(holder->state(), SessionState::idle);

    run(holder->refreshPassword());
    EXPECT_EQ(holder->temporaryPassword(), run(bridge->getTemporaryPassword()));

    prefs.setString(bridge_keys::connectionLogs, u"[1, 2"_s);
    // A second holder is needed, because the first one already holds the history it read.
    ConnectionProvider fresh(*bridge);
    run(fresh.initialize());
    EXPECT_EQ(fresh.state(), SessionState::error);
    EXPECT_TRUE(fresh.errorMessage().has_value());
    EXPECT_TRUE(fresh.localDevice().has_value()) << "read before the failure";
    EXPECT_TRUE(fresh.recentConnections().isEmpty());
}

// The id is given out exactly once; only preparing it notifies.
TEST_F(ConnectionProviderTest, QuickConnectIdIsHandedOutOnce)
{
    QSignalSpy changes(holder.get(), &ConnectionProvider::changed);
    holder->prepareQuickConnect(kPeerId);
    EXPECT_EQ(changes.size(), 1);
    EXPECT_EQ(holder->consumeQuickConnectPeerId(), kPeerId);
    EXPECT_EQ(holder->consumeQuickConnectPeerId(), std::nullopt);
    EXPECT_EQ(changes.size(), 1) << "consuming does not notify";
}

} // namespace
} // namespace tessivo::test
