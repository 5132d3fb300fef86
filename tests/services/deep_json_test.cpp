// Bodies nested far deeper than any record, through the readers that take
// them from outside: a LAN route, the account server's replies and the
// remote folder listing. Each is refused as a malformed body, and the app
// goes on serving.
#include "platform/qt_http_client_factory.h"
#include "services/bridge_test_fixture.h"
#include "services/lan_relay_fixture.h"
#include "services/session_file_calls.h"
#include "support/fake_session_endpoint.h"

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

/// 100,000 arrays inside one another (195 KiB), then a second member, as
/// `{"x": [[[…]]], "quality": 0.8}`: growing the object copies its first
/// member, and a copy recurses once per level.
QByteArray deepMember(const QByteArray& head = "{", const QByteArray& tail = "}")
{
    constexpr int levels = 100'000;
    return head + "\"x\":" + QByteArray(levels, '[') + QByteArray(levels, ']') + ",\"quality\":0.8" +
           tail;
}

TEST_F(LanRelayServerFixture, DeeplyNestedBodyIsA400AndTheServerGoesOn)
{
    startServer();
    const QByteArray query = "?session_token=" + trust().toUtf8().toPercentEncoding();
    const RawReply deep = call("POST", "/settings/quality" + query, deepMember());
    EXPECT_EQ(deep.status, 400);
    EXPECT_TRUE(deep.body.isEmpty());

    EXPECT_EQ(call("POST", "/settings/quality" + query, R"({"quality":0.8})").status, 200);
    EXPECT_EQ(call("GET", "/health").status, 200);
}

class DeepServerReply : public BridgeTest {
protected:
    void SetUp() override { startAccounts(); }
};

TEST_F(DeepServerReply, IsAMalformedReply)
{
    const QString malformed = u"服务器响应格式错误"_s;
    const AccountSession session{u"tok"_s, u"u1"_s, u"ann"_s, u"ann"_s};
    struct Case {
        const char* name;
        QString path;
        int status;
        std::function<QCoro::Task<>()> call;
        QString message;
    };
    const Case cases[] = {
        {"login", u"/api/account/login"_s, 200,
         [&]() -> QCoro::Task<> { co_await bridge->loginAccount(u"ann"_s, u"pw"_s); }, malformed},
        {"devices", u"/api/account/devices"_s, 200,
         [&]() -> QCoro::Task<> { co_await bridge->listAccountDevices(accounts->baseUrl(), session); },
         malformed},
        {"error body", u"/api/account/login"_s, 401,
         [&]() -> QCoro::Task<> { co_await bridge->loginAccount(u"ann"_s, u"pw"_s); },
         u"请求失败"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        accounts->script(c.path, c.status, deepMember(R"({"token":"t","user_id":"u1","username":"ann",)"));
        EXPECT_EQ(failure(c.call()), c.message);
    }
}

TEST(DeepFolderListing, FailsAsAListingThatDoesNotRead)
{
    LoopbackServer server;
    ASSERT_TRUE(server.listen()) << server.errorString().toStdString();
    FakeSessionEndpoint endpoint{server};
    QtHttpClientFactory http;
    FakeClock clock;
    SessionFileCalls calls(
        http, clock, [&]() -> QCoro::Task<QUrl> { co_return server.url(QString()); }, {});
    const std::optional<SessionControlTarget> relay = SessionControlTarget{
        endpoint.relayEndpoint(u"123456789"_s, u"relay-token"_s, {}), endpoint.issueToken()};

    const Json deepFiles = {{"files", "[" + deepMember().toStdString() + "]"}};
    const struct {
        const char* name;
        QByteArray reply;
        QString message;
    } cases[] = {
        {"the reply", deepMember(R"({"files":"[]",)"), u"远程目录读取失败：回复不是 JSON 对象"_s},
        {"the listing inside it", QByteArray::fromStdString(deepFiles.dump()),
         u"远程目录读取失败：文件列表不是 JSON 数组"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.answer(u"/api/file/list"_s, 200, c.reply);
        const auto error = runTaskExpectingError<AppError>(calls.listRemoteDirectory(relay, u"/"_s));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message(), c.message);
    }
}

} // namespace
} // namespace tessivo::test
