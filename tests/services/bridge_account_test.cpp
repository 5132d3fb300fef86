// Account calls against the fake account service, and the saved session.
#include "services/bridge_test_fixture.h"

#include <QTcpServer>

using namespace Qt::StringLiterals;
using namespace tessivo;
using namespace tessivo::test;


namespace {

class BridgeAccount : public BridgeTest {
protected:
    void SetUp() override { startAccounts(); }

    Json bodyOf(const LoopbackRequest& request)
    {
        return Json::parse(request.body.toStdString());
    }
};

TEST_F(BridgeAccount, RegisterLoginListDevicesAndDelete)
{
    AccountSession registered =
        run(bridge->registerAccount(u"  alice "_s, u" secret pw "_s, u" Alice W "_s));
    EXPECT_EQ(registered.username, u"alice"_s);
    EXPECT_EQ(registered.displayName, u"Alice W"_s);
    EXPECT_FALSE(registered.token.isEmpty());
    const LoopbackRequest reg = server->requestsTo(u"/api/account/register"_s).at(0);
    EXPECT_EQ(bodyOf(reg), (Json{{"username", "alice"}, {"password", " secret pw "}, {"display_name", "Alice W"}}));
    EXPECT_EQ(reg.header("content-type"), "application/json; charset=utf-8"_ba);

    accounts->addUser(u"bob"_s, u"pw"_s);
    const AccountSession bob = run(bridge->loginAccount(u"bob "_s, u"pw"_s));
    EXPECT_EQ(bob.displayName, u"bob"_s) << "no display name in the reply: the username";
    EXPECT_EQ(bodyOf(server->requestsTo(u"/api/account/login"_s).at(0)),
              (Json{{"username", "bob"}, {"password", "pw"}}));

    accounts->addDevice(u"alice"_s, Json{{"device_id", " 222333444 "}, {"hostname", "Office"},
                                         {"platform", "windows"}, {"updated_at_ms", 1700000000123.9}});
    accounts->addDevice(u"alice"_s, Json{{"hostname", "no id"}});
    random.append({4, 0, 0, 0, 0, 0, 0, 0, 7});
    const QList<AccountDevice> devices = run(bridge->listAccountDevices(accounts->baseUrl(), registered));
    const LoopbackRequest presence = server->requestsTo(u"/api/account/presence"_s).at(0);
    EXPECT_EQ(presence.header("authorization"), "Bearer "_ba + registered.token.toUtf8());
    EXPECT_EQ(presence.header("content-type"), "application/json; charset=utf-8"_ba);
    EXPECT_EQ(bodyOf(presence),
              (Json{{"device_id", "500000007"}, {"platform", test::thisPlatform()}, {"hostname", "Studio Mac"}}));
    ASSERT_EQ(devices.size(), 2) << "the entry without a device id is dropped";
    EXPECT_EQ(devices.at(0).deviceId, u"222333444"_s);
    EXPECT_EQ(devices.at(0).updatedAtMs, 1700000000123);
    EXPECT_EQ(devices.at(1).deviceId, u"500000007"_s);
    EXPECT_EQ(devices.at(1).platform, QString::fromStdString(test::thisPlatform()));
    EXPECT_EQ(server->requestsTo(u"/api/account/devices"_s).at(0).header("authorization"),
              "Bearer "_ba + registered.token.toUtf8());

    // Deleting needs the saved session; the session stays for the caller to clear.
    EXPECT_EQ(failure(bridge->deleteAccount(u"secret"_s)), u"登录状态已失效，请重新登录后再试"_s);
    EXPECT_TRUE(server->requestsTo(u"/api/account/delete"_s).isEmpty());
    run(bridge->saveAccountSession(registered));
    EXPECT_EQ(failure(bridge->deleteAccount(u"wrong"_s)), FakeAccountService::kWrongPassword);
    run(bridge->deleteAccount(u" secret pw "_s));
    EXPECT_EQ(server->requestsTo(u"/api/account/delete"_s).last().header("content-type"),
              "application/json; charset=utf-8"_ba);
    EXPECT_TRUE(accounts->user(u"alice"_s)->deleted);
    EXPECT_TRUE(run(bridge->getSavedAccountSession()).has_value());
}

TEST_F(BridgeAccount, FailureTexts)
{
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        QString expected;
    };
    const Case cases[] = {
        {"server message", 401, R"({"message":"用户名或密码错误"})", u"用户名或密码错误"_s},
        {"non-text message", 422, R"({"message":5})", u"请求失败"_s},
        {"error page", 502, "<html>bad gateway</html>", u"请求失败"_s},
        {"empty error", 500, "", u"请求失败"_s},
        {"non-JSON body", 200, "ok", u"服务器响应格式错误"_s},
        {"array body", 200, R"([{"token":"t"}])", u"服务器响应格式错误"_s},
        {"bad UTF-8", 200, "{\"token\":\"\xff\xfe\"}", u"服务器返回的内容不是有效的 UTF-8 文本"_s},
        {"empty body", 200, "", u"账号响应不完整"_s},
        {"no token", 200, R"({"user_id":"u1","username":"a"})", u"账号响应不完整"_s},
    };
    for (const Case& c : cases) {
        accounts->script(u"/api/account/login"_s, c.status, c.body);
        EXPECT_EQ(failure(bridge->loginAccount(u"a"_s, u"b"_s)), c.expected) << c.name;
    }
    accounts->script(u"/api/account/login"_s, 200, R"({"token":"t","user_id":7,"username":"a"})");
    EXPECT_TRUE(failure(bridge->loginAccount(u"a"_s, u"b"_s)).startsWith(u"数据格式不正确"_s))
        << "a numeric user id";

    // An expired login reaches the caller in the server's own words.
    const AccountSession session{accounts->issueToken(u"nobody"_s), u"u9"_s, u"nobody"_s, u"nobody"_s};
    accounts->expireTokens();
    EXPECT_EQ(failure(bridge->listAccountDevices(accounts->baseUrl(), session)),
              FakeAccountService::kExpiredMessage);
}

TEST_F(BridgeAccount, UnreachableServerTexts)
{
    // A refused port: a port that was free a moment ago.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    prefs.setString(bridge_keys::signalingServer, u"http://127.0.0.1:%1"_s.arg(port));
    const QString refused = failure(bridge->loginAccount(u"a"_s, u"b"_s));
    EXPECT_TRUE(refused.startsWith(
        u"无法连接服务器，请确认服务器地址和端口可访问。当前地址: http://127.0.0.1:%1（"_s.arg(port)))
        << refused.toStdString();
    EXPECT_TRUE(refused.contains(u"port=%1"_s.arg(port))) << refused.toStdString();

    // A certificate nobody trusts; the address is shown without user information.
    LoopbackServer tls(LoopbackServer::Security::Tls);
    ASSERT_TRUE(tls.listen());
    prefs.setString(bridge_keys::signalingServer, u"https://alice:hunter2@127.0.0.1:%1"_s.arg(tls.port()));
    const QString untrusted = failure(bridge->loginAccount(u"a"_s, u"b"_s));
    EXPECT_TRUE(untrusted.startsWith(u"无法建立安全连接，请检查服务器地址或 HTTPS 证书 ("_s))
        << untrusted.toStdString();
    EXPECT_TRUE(untrusted.endsWith(u")，当前地址: https://127.0.0.1:%1"_s.arg(tls.port())))
        << untrusted.toStdString();
    EXPECT_FALSE(untrusted.contains(u"hunter2"_s));
}

TEST_F(BridgeAccount, AddressWithoutSchemeGoesOutOverTls)
{
    LoopbackServer tls(LoopbackServer::Security::Tls);
    ASSERT_TRUE(tls.listen());
    FakeAccountService secureAccounts(tls);
    secureAccounts.addUser(u"carol"_s, u"pw"_s, u"Carol"_s);
    QtHttpClientFactory trusting(LoopbackServer::caCertificates());
    const auto trustingBridge = makeBridge(trusting);

    prefs.setString(bridge_keys::signalingServer, u"127.0.0.1:%1"_s.arg(tls.port()));
    const AccountSession carol = run(trustingBridge->loginAccount(u"carol"_s, u"pw"_s));
    EXPECT_EQ(carol.displayName, u"Carol"_s);
    EXPECT_EQ(tls.requestsTo(u"/api/account/login"_s).size(), 1);
}

TEST_F(BridgeAccount, SavedSessionKeepsTheTokenInTheSecureStoreOnly)
{
    EXPECT_FALSE(run(bridge->getSavedAccountSession()).has_value());
    EXPECT_FALSE(run(bridge->getAccountToken()).has_value());

    const AccountSession session{u"tok_0123456789abcdef"_s, u"u1"_s, u"dave"_s, u"Dave"_s};
    run(bridge->saveAccountSession(session));
    EXPECT_EQ(secure.values().value(bridge_keys::accountToken), session.token);
    for (const QString& key : prefs.keys()) {
        EXPECT_FALSE(prefs.getString(key).value_or(QString()).contains(session.token)) << key.toStdString();
    }
    const std::optional<AccountSession> saved = run(bridge->getSavedAccountSession());
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->token, session.token);
    EXPECT_EQ(saved->userId, u"u1"_s);
    EXPECT_EQ(saved->displayName, u"Dave"_s);
    EXPECT_EQ(run(bridge->getAccountToken()), session.token);

    prefs.remove(bridge_keys::accountDisplayName);
    EXPECT_EQ(run(bridge->getSavedAccountSession())->displayName, u"dave"_s);
    prefs.remove(bridge_keys::accountUserId);
    EXPECT_FALSE(run(bridge->getSavedAccountSession()).has_value()) << "no user id, no session";

    run(bridge->saveAccountSession(session));
    run(bridge->clearSavedAccountSession());
    EXPECT_FALSE(run(bridge->getSavedAccountSession()).has_value());
    EXPECT_FALSE(secure.values().contains(bridge_keys::accountToken));
    EXPECT_FALSE(prefs.contains(bridge_keys::accountUsername));
}

} // namespace
