/*
 * Tests SessionControlCalls, which sends input, quality, action, clipboard and display requests to
 * a session endpoint and reduces each reply to a bool, an optional or a list. The fixture starts a
 * loopback server with a fake endpoint and issues a session token. It builds a target whose relay
 * endpoint carries a device id, a relay token and an extra query pair. The tests check clamping,
 * query parameters and bodies, refusal without any request on bad input, and how status and body
 * decide success.
 */
#include "platform/qt_http_client_factory.h"
#include "services/session_control_calls.h"
#include "support/async_test_helpers.h"
#include "support/fake_session_endpoint.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace tessivo {
namespace {

using test::runTask;

class SessionControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen()) << server.errorString().toStdString();
        token = endpoint.issueToken();
        // The extra region value holds a space, to check that query values are encoded and read
        // back intact.
        target = SessionControlTarget{
            endpoint.relayEndpoint(u"123456789"_s, u"relay-token"_s, {{u"region"_s, u"a b"_s}}),
            token};
    }

    qsizetype requestCount() const { return server.requests().size(); }

    test::LoopbackServer server;
    test::FakeSessionEndpoint endpoint{server};
    QtHttpClientFactory http;
    // calls keeps a reference to *client, so client must be declared before calls; members are
    // built in declaration order.
    std::unique_ptr<HttpClient> client = http.create();
    SessionControlCalls calls{*client};
    QString token;
    std::optional<SessionControlTarget> target;
};

TEST_F(SessionControlTest, InputIsClampedAndCarriesTheTokenBesideTheEndpointsQuery)
{
    // Coordinates are clamped to 0..1: x 1.3 becomes 1.0 and y -0.2 becomes 0.0.
    EXPECT_TRUE(runTask(calls.sendRemoteTap(target, 1.3, -0.2)));
    EXPECT_EQ(endpoint.lastJsonBody(u"/input/tap"_s),
              (nlohmann::ordered_json{{"x", 1.0}, {"y", 0.0}}));
    const auto request = endpoint.requestsTo(u"/input/tap"_s).last();
    EXPECT_EQ(request.queryValue(u"device_id"_s), u"123456789"_s);
    EXPECT_EQ(request.queryValue(u"token"_s), u"relay-token"_s);
    EXPECT_EQ(request.queryValue(u"region"_s), u"a b"_s);
    // The session token travels as its own query parameter beside those already in the endpoint's
    // query.
    EXPECT_EQ(request.queryValue(u"session_token"_s), token);

    // Start y 2.0 is clamped to 1.0 and end x -1.0 to 0.0; values already in range pass unchanged.
    EXPECT_TRUE(runTask(calls.sendRemoteDrag(target, 0.25, 2.0, -1.0, 0.5)));
    EXPECT_EQ(
        endpoint.lastJsonBody(u"/input/drag"_s),
        (nlohmann::ordered_json{{"startX", 0.25}, {"startY", 1.0}, {"endX", 0.0}, {"endY", 0.5}}));
    EXPECT_TRUE(runTask(calls.sendRemoteLongPress(target, 0.5, 0.5)));
    EXPECT_TRUE(runTask(calls.sendRemoteQuality(target, 30, 0.75)));
    EXPECT_EQ(endpoint.lastJsonBody(u"/settings/quality"_s),
              (nlohmann::ordered_json{{"quality", 0.75}, {"fps", 30}}));
    EXPECT_DOUBLE_EQ(endpoint.quality(), 0.75);
    EXPECT_TRUE(runTask(calls.sendRemoteAction(target, u"switch_monitor_1"_s)));
    EXPECT_TRUE(runTask(calls.sendRemoteTextInput(target, u"你好 & bye"_s)));
    EXPECT_EQ(endpoint.lastJsonBody(u"/input/text"_s),
              (nlohmann::ordered_json{{"text", "你好 & bye"}}));

    // Refused without a request: no target, or a coordinate that is no number.
    const qsizetype before = requestCount();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A missing target, NaN or infinity is rejected before anything is sent, which the unchanged
    // request count below confirms.
    EXPECT_FALSE(runTask(calls.sendRemoteTap(std::nullopt, 0.5, 0.5)));
    EXPECT_FALSE(runTask(calls.sendRemoteTap(target, nan, 0.5)));
    EXPECT_FALSE(
        runTask(calls.sendRemoteDrag(target, 0, 0, std::numeric_limits<double>::infinity(), 0)));
    EXPECT_FALSE(runTask(calls.sendRemoteQuality(target, 30, nan)));
    EXPECT_FALSE(runTask(calls.sendRemoteClipboard(std::nullopt, u"x"_s)));
    EXPECT_EQ(requestCount(), before);

    // The endpoint refuses a viewer without its token.
    EXPECT_FALSE(
        runTask(calls.sendRemoteTap(SessionControlTarget{target->endpoint, {}}, 0.5, 0.5)));
}

TEST_F(SessionControlTest, OkTable)
{
    // Only status 200 can succeed. An empty body, an object without ok, or a non-bool ok passes.
    // Only ok:false fails among objects, and a body that is not JSON or not an object fails too.
    const struct {
        const char* name;
        int status;
        QByteArray body;
        bool ok;
    } cases[] = {
        {"ok true", 200, R"({"ok":true})", true},
        {"ok false", 200, R"({"ok":false})", false},
        {"ok not a flag", 200, R"({"ok":"no"})", true},
        {"no ok", 200, R"({"quality":0.8})", true},
        {"empty", 200, "", true},
        {"not an object", 200, "[false]", false},
        {"not json", 200, "fine", false},
        {"server error", 500, R"({"ok":true})", false},
        {"created is not ok", 201, "", false},
    };
    for (const auto& c : cases) {
        endpoint.script(u"/input/action"_s, c.status, c.body);
        EXPECT_EQ(runTask(calls.sendRemoteAction(target, u"home"_s)), c.ok) << c.name;
    }
    // A dropped connection yields false rather than an exception.
    endpoint.dropOn(u"/input/action"_s);
    EXPECT_FALSE(runTask(calls.sendRemoteAction(target, u"home"_s)));
}

TEST_F(SessionControlTest, ClipboardAndDisplays)
{
    EXPECT_EQ(runTask(calls.fetchRemoteClipboard(target)), std::nullopt); // null text
    EXPECT_TRUE(runTask(calls.sendRemoteClipboard(target, u"剪贴板"_s)));
    EXPECT_EQ(runTask(calls.fetchRemoteClipboard(target)), u"剪贴板"_s);
    // A non-200 status gives nullopt even though the body holds text.
    endpoint.script(u"/clipboard/get"_s, 503, R"({"text":"stale"})");
    EXPECT_EQ(runTask(calls.fetchRemoteClipboard(target)), std::nullopt);

    // The fake endpoint's default display list comes back by name.
    EXPECT_EQ(runTask(calls.fetchRemoteDisplays(target)),
              (QStringList{u"内建显示器"_s, u"DELL U2720Q"_s}));
    endpoint.setDisplays(nlohmann::ordered_json::array({{{"id", 1}}, {{"name", "B"}}}));
    // A display without a name gets the generic label shown, while named ones keep their names.
    EXPECT_EQ(runTask(calls.fetchRemoteDisplays(target)), (QStringList{u"显示器"_s, u"B"_s}));
    // Error status, a body that is not a list, or no target all return this single default entry.
    const QStringList fallback{u"主显示器"_s};
    endpoint.script(u"/displays"_s, 500);
    EXPECT_EQ(runTask(calls.fetchRemoteDisplays(target)), fallback);
    endpoint.script(u"/displays"_s, 200, R"({"name":"not a list"})");
    EXPECT_EQ(runTask(calls.fetchRemoteDisplays(target)), fallback);
    EXPECT_EQ(runTask(calls.fetchRemoteDisplays(std::nullopt)), fallback);
}

} // namespace
} // namespace tessivo
