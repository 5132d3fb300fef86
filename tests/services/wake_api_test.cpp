// The wake service client against the fake wake service over TLS on loopback.
#include "models/wake_format_error.h"
#include "services/wake_api_exception.h"
#include "support/async_test_helpers.h"
#include "support/fake_wake_service.h"

#include <QTcpServer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tessivo;
using namespace tessivo::test;
using Json = nlohmann::ordered_json;

namespace {

// Every test starts with a running rig; the failure table makes its own rig per case and uses this
// one only at the end.
class WakeApiTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig.start()) << rig.server.errorString().toStdString(); }

    FakeWakeRig rig;
};

// Code, message and HTTP status of one failed call; status 0 marks a failure with no HTTP reply.
struct Failure {
    QString code;
    QString message;
    int status;
    bool operator==(const Failure&) const = default;
};

// Lets GoogleTest print a mismatched Failure readably.
void PrintTo(const Failure& f, std::ostream* out)
{
    *out << f.code.toStdString() << " / " << f.message.toStdString() << " / " << f.status;
}

// Runs the task to its end. A WakeApiException gives its own three fields; any other
// std::exception gives "other" with status -1; success gives "none".
template <typename T> Failure failureOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const WakeApiException& e) {
        return {e.code(), e.message(), e.statusCode()};
    } catch (const std::exception& e) {
        return {u"other"_s, QString::fromUtf8(e.what()), -1};
    }
    return {u"none"_s, {}, -1};
}

// Binds an ephemeral loopback port and closes it again, so a connect to that port is refused.
quint16 refusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Builds a JSON object exactly `size` bytes long. The head is 21 bytes and the tail 2, so 262144
// gives 262121 x's. `size` must be at least 23.
QByteArray objectOfSize(qsizetype size)
{
    const QByteArray head = R"({"targets":[],"pad":")";
    const QByteArray tail = R"("})";
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

// Each case gets a fresh rig, so one case's setup never leaks into the next. `sends` says whether
// the request reaches the server: a bad scheme, user information, a missing token or a refused
// port are caught before anything is recorded.
TEST_F(WakeApiTest, FailureTable)
{
    const QString targets = u"/api/wake/targets"_s;
    const struct Case {
        const char* name;
        std::function<void(FakeWakeRig&)> setup;
        Failure expected;
        bool sends;
    } cases[] = {
        {"plain http", [](FakeWakeRig& r) { r.base.setScheme(u"http"_s); },
         {u"https_required"_s, u"远程开机需要有效的 HTTPS 服务器地址"_s, 0}, false},
        {"user information", [](FakeWakeRig& r) { r.base.setUserInfo(u"li:pw"_s); },
         {u"https_required"_s, u"远程开机需要有效的 HTTPS 服务器地址"_s, 0}, false},
        {"no token", [](FakeWakeRig& r) { r.token.reset(); },
         {u"unauthorized"_s, u"请先登录账号"_s, 401}, false},
        {"empty token", [](FakeWakeRig& r) { r.token = QString(); },
         {u"unauthorized"_s, u"请先登录账号"_s, 401}, false},
        {"body over the cap",
         [&](FakeWakeRig& r) { r.service.script(targets, 200, objectOfSize(262'145)); },
         {u"invalid_response"_s, u"服务器响应过大"_s, 0}, true},
        {"2xx that is no object", [&](FakeWakeRig& r) { r.service.script(targets, 200, "[1,2]"); },
         {u"invalid_response"_s, u"服务器响应格式不正确"_s, 0}, true},
        {"2xx that is no JSON", [&](FakeWakeRig& r) { r.service.script(targets, 201, "<p>ok"); },
         {u"invalid_response"_s, u"服务器响应格式不正确"_s, 0}, true},
        {"404 with code and message",
         [&](FakeWakeRig& r) {
             r.service.script(targets, 404, R"({"code":"target_gone","message":"目标已删除"})");
         },
         {u"target_gone"_s, u"目标已删除"_s, 404}, true},
        {"404 empty", [&](FakeWakeRig& r) { r.service.script(targets, 404, {}); },
         {u"unsupported"_s, u"服务器暂不支持远程开机"_s, 404}, true},
        {"409 with code only",
         [&](FakeWakeRig& r) { r.service.script(targets, 409, R"({"code":"busy","message":7})"); },
         {u"busy"_s, u"开机请求失败，请重试"_s, 409}, true},
        {"500 html",
         [&](FakeWakeRig& r) { r.service.script(targets, 500, "<html><body>oops</body></html>"); },
         {u"request_failed"_s, u"开机请求失败，请重试"_s, 500}, true},
        {"302 not followed",
         [&](FakeWakeRig& r) { r.server.redirect(targets, r.server.url(u"/elsewhere"_s)); },
         {u"request_failed"_s, u"开机请求失败，请重试"_s, 302}, true},
        {"stall past the limit", [&](FakeWakeRig& r) { r.server.stall(targets); },
         {u"timeout"_s, u"请求超时，请检查网络"_s, 0}, true},
        {"refused port", [](FakeWakeRig& r) { r.base.setPort(refusedPort()); },
         {u"network"_s, u"无法连接开机服务，请检查网络与证书"_s, 0}, false},
    };
    for (const Case& c : cases) {
        FakeWakeRig rig;
        ASSERT_TRUE(rig.start());
        c.setup(rig);
        // Only the stall waits out its (shortened) limit; the others must not.
        const bool stall = std::string_view(c.name) == "stall past the limit";
        // Only the stall shortens the total limit, to 300 ms; the other cases must fail well
        // inside 10 s.
        const auto api = rig.makeApi({.connect = 5s, .total = stall ? 300ms : 10s});
        EXPECT_EQ(failureOf(api->targets()), c.expected) << c.name;
        // A request recorded by the server shows the call got as far as sending.
        EXPECT_EQ(!rig.server.requests().isEmpty(), c.sends) << c.name;
    }

    // A certificate nobody trusts.
    QtHttpClientFactory untrusting;
    // A default factory does not trust the fake's certificate, so the call fails as a network
    // error with no HTTP status.
    WakeApi api(rig.endpointProvider(), rig.tokenProvider(), untrusting);
    EXPECT_EQ(failureOf(api.agents()),
              (Failure{u"network"_s, u"无法连接开机服务，请检查网络与证书"_s, 0}));

    // Exactly the cap is a reply.
    rig.service.script(targets, 200, objectOfSize(262'144));
    EXPECT_TRUE(runTask(rig.makeApi()->targets()).isEmpty());
}

TEST_F(WakeApiTest, RequestShapes)
{
    // The base's path, query and fragment are dropped.
    rig.base = rig.server.url(u"/tessivo/base?x=1#frag"_s);
    rig.service.addTarget({{"id", "t1"}});
    const auto api = rig.makeApi();

    const struct {
        const char* name;
        std::function<QCoro::Task<>()> call;
        QByteArray method;
        QByteArray target;
        QByteArray body;
    } cases[] = {
        {"targets", [&]() -> QCoro::Task<> { co_await api->targets(); }, "GET", "/api/wake/targets", ""},
        {"agents", [&]() -> QCoro::Task<> { co_await api->agents(); }, "GET", "/api/wake/agents", ""},
        {"history", [&]() -> QCoro::Task<> { co_await api->history(u"t 1&x=2"_s); }, "GET",
         "/api/wake/requests?target_id=t%201%26x%3D2", ""},
        {"requestWake", [&]() -> QCoro::Task<> { co_await api->requestWake(u"t1"_s); }, "POST",
         "/api/wake/requests", R"({"target_id":"t1"})"},
        {"updateTarget",
         [&]() -> QCoro::Task<> {
             // The arguments come in the order target, agent, mac, name, while the body keys are
             // name, mac, agent_id.
             co_await api->updateTarget(u"t1"_s, u"agent-9"_s, u"AA:BB:CC:DD:EE:01"_s, u"书房"_s);
         },
         "PUT", "/api/wake/targets/t1",
         R"({"name":"书房","mac":"AA:BB:CC:DD:EE:01","agent_id":"agent-9"})"},
        {"createAgent", [&]() -> QCoro::Task<> { co_await api->createAgent(u"家中 Mac"_s); }, "POST",
         "/api/wake/agents", R"({"name":"家中 Mac"})"},
        {"enableAgent",
         [&]() -> QCoro::Task<> { co_await api->enableAgent(u"agent-2"_s, u"家中 Mac"_s); }, "POST",
         "/api/wake/agents/agent-2/enable", R"({"name":"家中 Mac"})"},
        {"stopAgent", [&]() -> QCoro::Task<> { co_await api->stopAgent(u"agent-2"_s); }, "POST",
         "/api/wake/agents/agent-2/stop", "{}"},
        {"revokeAgent", [&]() -> QCoro::Task<> { co_await api->revokeAgent(u"agent-2"_s); },
         "DELETE", "/api/wake/agents/agent-2", ""},
        {"deleteTarget", [&]() -> QCoro::Task<> { co_await api->deleteTarget(u"t1"_s); }, "DELETE",
         "/api/wake/targets/t1", ""},
    };
    // GET and DELETE send an empty body and stopAgent sends "{}", yet every request carries the
    // JSON content type and the bearer token.
    for (const auto& c : cases) {
        const qsizetype before = rig.server.requests().size();
        try {
            runTask(c.call());
        } catch (const WakeApiException&) {
            // Shapes only: an agent the fake does not know answers 404.
        }
        ASSERT_EQ(rig.server.requests().size(), before + 1) << c.name;
        const LoopbackRequest& r = rig.server.requests().last();
        EXPECT_EQ(r.method, c.method) << c.name;
        EXPECT_EQ(r.target, c.target) << c.name;
        EXPECT_EQ(r.body, c.body) << c.name;
        EXPECT_EQ(r.header("authorization"), "Bearer "_ba + FakeWakeRig::kAccountToken.toUtf8());
        EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8") << c.name;
    }

    // An id from a reply is one segment, and never climbs the path.
    try {
        runTask(api->deleteTarget(u"a/b?c&d"_s));
    } catch (const WakeApiException&) {
    }
    EXPECT_EQ(rig.server.requests().last().target, "/api/wake/targets/a%2Fb%3Fc%26d");
    const qsizetype sent = rig.server.requests().size();
    for (const QString& id : {u"."_s, u".."_s, QString()}) {
        // ".", ".." and the empty id are refused as invalid_id before any request, so the server's
        // count stays at `sent`.
        EXPECT_EQ(failureOf(api->enableAgent(id, u"x"_s)).code, u"invalid_id"_s);
        EXPECT_EQ(failureOf(api->deleteTarget(id)).code, u"invalid_id"_s);
    }
    EXPECT_EQ(rig.server.requests().size(), sent);
}

TEST_F(WakeApiTest, RecordsAsTheAppReadsThem)
{
    // online as 1 and last_seen_ms as 12.9 check the strictness of boolean reading and the
    // truncation to 12.
    rig.service.addTarget({{"id", "t1"}, {"online", 1}, {"last_seen_ms", 12.9}});
    Json second{{"id", "t2"}, {"name", "n"}, {"device_id", "d"}, {"mac", "m"}, {"agent_id", "a"},
                {"revision", 3}, {"online", true}, {"agent_online", true}};
    // The targets reply is scripted as t1 as stored followed by the fully filled second record.
    rig.service.script(u"/api/wake/targets"_s, 200,
                       FakeWakeService::body({{"targets", {Json(*rig.service.target(u"t1"_s)), second}}}));
    const auto api = rig.makeApi();
    const QList<WakeTarget> targets = runTask(api->targets());
    ASSERT_EQ(targets.size(), 2);
    EXPECT_FALSE(targets[0].online) << "1 is not the literal true";
    EXPECT_EQ(targets[0].lastSeenMs, 12);
    EXPECT_TRUE(targets[1].online);
    EXPECT_TRUE(targets[1].agentOnline);
    EXPECT_TRUE(targets[1].setupComplete) << "a missing setup_complete reads complete";
    EXPECT_EQ(targets[1].lastSeenMs, std::nullopt);

    // Puts a valid record first and the bad one second, then tells apart a typed JSON error
    // ("format"), a WakeFormatError message, and acceptance.
    const auto listFails = [&](Json bad) {
        rig.service.script(u"/api/wake/targets"_s, 200,
                           FakeWakeService::body({{"targets", {second, bad}}}));
        try {
            runTask(api->targets());
        } catch (const WakeFormatError& e) {
            return e.message();
        } catch (const JsonFormatError&) {
            return u"format"_s;
        }
        return u"accepted"_s;
    };
    Json noRevision = second;
    noRevision.erase("revision");
    Json textRevision = second;
    textRevision["revision"] = "3";
    Json noId = second;
    noId.erase("id");
    Json emptyId = second;
    emptyId["id"] = "";
    Json falseSetup = second;
    falseSetup["setup_complete"] = false;
    EXPECT_EQ(listFails(noRevision), u"format"_s);
    EXPECT_EQ(listFails(textRevision), u"format"_s);
    EXPECT_EQ(listFails(noId), u"开机数据缺少标识"_s);
    EXPECT_EQ(listFails(emptyId), u"开机数据缺少标识"_s);
    EXPECT_EQ(listFails(falseSetup), u"accepted"_s);
    // The falseSetup reply is still scripted, so its record now reads setupComplete as false.
    EXPECT_FALSE(runTask(api->targets())[1].setupComplete);

    rig.service.addRequest(u"t1"_s, u"queued"_s, 10);
    rig.service.addRequest(u"t1"_s, u"rebooting"_s, 20);
    // The entry added with 20 comes first; its phase name "rebooting" is unknown, so it maps to
    // WakePhase::unknown.
    const QList<WakeRequest> history = runTask(api->history(u"t1"_s));
    ASSERT_EQ(history.size(), 2);
    EXPECT_EQ(history[0].phase, WakePhase::unknown);
    EXPECT_EQ(history[1].phase, WakePhase::queued);
    EXPECT_TRUE(history[1].inFlight());
    rig.service.script(u"/api/wake/requests"_s, 200,
                       R"({"requests":[{"id":"r","target_id":"t1","phase":"sent","created_at_ms":5,"sent_at_ms":"soon"}]})");
    // A timestamp given as text makes the whole history read fail with JsonFormatError.
    EXPECT_THROW(runTask(api->history(u"t1"_s)), JsonFormatError);

    const WakeEnrollment enrollment = runTask(api->createAgent(u"家中 Mac"_s));
    // The enrollment token is the last one the fake issued, and its agent id names an agent the
    // fake now holds.
    EXPECT_EQ(enrollment.token, rig.service.agentTokens().last());
    EXPECT_TRUE(rig.service.agent(enrollment.agentId).has_value());
}

TEST_F(WakeApiTest, PhasesInDeclarationOrder)
{
    const QStringList names{u"queued"_s,  u"claimed"_s, u"sent"_s,      u"online"_s,
                            u"unconfirmed"_s, u"expired"_s, u"failed"_s, u"cancelled"_s,
                            u"interrupted"_s, u"unknown"_s};
    // The enum's declaration order must match this list; only the first three, queued, claimed and
    // sent, count as in flight.
    for (int i = 0; i < names.size(); ++i) {
        const auto phase = static_cast<WakePhase>(i);
        EXPECT_EQ(wakePhaseName(phase), names[i]);
        EXPECT_EQ(wakePhaseFromName(names[i]), phase);
        EXPECT_EQ(isWakeInFlight(phase), i < 3) << names[i].toStdString();
    }
    // Name lookup is case-sensitive; an unknown name gives unknown.
    EXPECT_EQ(wakePhaseFromName(u"Queued"_s), WakePhase::unknown);
}

TEST_F(WakeApiTest, ScopedCopyKeepsItsServerAndTokenAndClosesItsOwnClient)
{
    rig.service.addTarget({{"id", "t1"}});
    const auto api = rig.makeApi();
    EXPECT_EQ(runTask(api->endpoint()), rig.base);
    // The copy reads the endpoint and token once, when it is made.
    const auto copy = runTask(api->scoped());

    // The providers change mid-operation: the copy keeps what it read.
    LoopbackServer other(LoopbackServer::Security::Tls);
    ASSERT_TRUE(other.listen());
    const QUrl first = rig.base;
    rig.base = other.url(QString());
    rig.token = u"someone-else"_s;
    // The copy still reaches the first server with the original token, and the other server sees
    // nothing.
    EXPECT_EQ(runTask(copy->targets()).size(), 1);
    EXPECT_EQ(runTask(copy->endpoint()), first);
    EXPECT_EQ(rig.server.requests().last().header("authorization"),
              "Bearer "_ba + FakeWakeRig::kAccountToken.toUtf8());
    EXPECT_TRUE(other.requests().isEmpty());

    // Closing the copy cuts its open call; the original is untouched.
    rig.base = first;
    rig.token = FakeWakeRig::kAccountToken;
    rig.server.stall(u"/api/wake/agents"_s);
    bool ended = false;
    const int before = static_cast<int>(rig.server.requests().size());
    auto stalled = [&]() -> QCoro::Task<> {
        try {
            co_await copy->agents();
        } catch (...) {
        }
        ended = true;
    };
    // Holding the task keeps the stalled call running until close ends it.
    auto running = stalled();
    // Waiting until the request has arrived makes close cut a call that is really in flight.
    ASSERT_TRUE(rig.server.waitForRequests(before + 1, 2s));
    copy->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended; }, 2000));
    // Closing the copy leaves the original able to call.
    EXPECT_EQ(runTask(api->targets()).size(), 1);
}

TEST_F(WakeApiTest, ClosingTheOriginalCutsTheCallsOfItsCopies)
{
    // A holder closes its client when it goes; an operation of it still in
    // flight on a scoped copy must not keep its connection (and its task)
    // until the call's own limits end it.
    auto api = rig.makeApi({.connect = 5s, .total = 60s});
    auto copy = runTask(api->scoped());
    rig.server.stall(u"/api/wake/targets"_s);
    std::optional<QString> failure;
    auto stalled = [&]() -> QCoro::Task<> {
        try {
            co_await copy->targets();
            failure = u"answered"_s;
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
    };
    auto running = stalled();
    ASSERT_TRUE(rig.server.waitForRequests(1, 2s));
    api->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return failure.has_value(); }, 2000));
    EXPECT_NE(failure, u"answered"_s);
    // The stalled call's connection must be dropped, not just its result.
    EXPECT_TRUE(QTest::qWaitFor([&] { return rig.server.openConnections() == 0; }, 2000));

    // Either may go first.
    api.reset();
    copy->close();
    copy.reset();
    api = rig.makeApi();
    copy = runTask(api->scoped());
    copy.reset();
    api->close();
}

} // namespace
