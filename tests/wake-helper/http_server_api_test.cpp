// What the helper makes of each reply of the wake service, fed through a scripted transport:
// the same client code as over HTTPS, without a network.
#include "account_login.h"
#include "http_server_api.h"

#include "fake_transport.h"

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

namespace wake {
namespace {

using test::FakeTransport;

// The origin every call is made with; the fake transport answers without a network.
const std::string kOrigin = "https://wake.example.invalid";

// The outcome text of a failed call, as safeError renders the error.
std::string failed(const Error& e)
{
    return safeError(e);
}

/// One call of the client, its outcome written as text.
using Call = std::function<std::string(std::shared_ptr<FakeTransport>)>;

// The credentials go in through a pipe because accountLogin reads them from a descriptor. The
// write end is closed first, so the reader sees end of input. A short write is reported only after
// the call, so both ends are closed on every path.
std::string login(std::shared_ptr<FakeTransport> transport)
{
    int fds[2];
    if (::pipe(fds) != 0) {
        return "no pipe";
    }
    const std::string credentials = R"({"username":"u","password":"p"})";
    const bool written =
        ::write(fds[1], credentials.data(), credentials.size()) == ssize_t(credentials.size());
    ::close(fds[1]);
    Result<API> api = accountLogin(kOrigin, transport, fds[0], nullptr);
    ::close(fds[0]);
    if (!written) {
        return "short write";
    }
    return api ? "token " + api->token() : failed(api.error());
}

// Registers agent n with an account token and prints the id and token that came back.
std::string agent(std::shared_ptr<FakeTransport> transport)
{
    Result<AgentCredentials> r =
        HttpServerApi(newAPI(kOrigin, "acct", transport)).registerAgent("n");
    return r ? "agent " + r->id + " " + r->token : failed(r.error());
}

// Prints none when there is no job, else the id, mac, remaining milliseconds and setup flag, so
// missing members show as empty text, 0 or false.
std::string poll(std::shared_ptr<FakeTransport> transport)
{
    Result<std::optional<Job>> r = HttpServerApi(newAPI(kOrigin, "agt", transport)).poll("a1");
    if (!r) {
        return failed(r.error());
    }
    if (!*r) {
        return "none";
    }
    const Job& j = **r;
    return "job " + j.id + " " + j.mac + " " + std::to_string(j.remainingMs) + " " +
           (j.setupComplete ? "true" : "false");
}

std::string permit(std::shared_ptr<FakeTransport> transport)
{
    Result<std::int64_t> r = HttpServerApi(newAPI(kOrigin, "agt", transport)).authorizeSend("r1");
    return r ? std::to_string(*r) : failed(r.error());
}

std::string result(std::shared_ptr<FakeTransport> transport)
{
    // A set Status holds the failure; an empty one prints ok.
    Status s = HttpServerApi(newAPI(kOrigin, "agt", transport)).postResult("r1", "sent", "");
    return s ? failed(*s) : "ok";
}

std::string targets(std::shared_ptr<FakeTransport> transport)
{
    Result<std::vector<TargetRecord>> r =
        HttpServerApi(newAPI(kOrigin, "acct", transport)).targets();
    if (!r) {
        return failed(r.error());
    }
    // Each target prints as id/name/online/agent online/last seen, and a list with no items prints
    // only the word targets.
    std::string out = "targets";
    for (const TargetRecord& t : *r) {
        out += " " + t.id + "/" + t.name + "/" + (t.online ? "on" : "off") + "/" +
               (t.agentOnline ? "on" : "off") + "/" + std::to_string(t.lastSeenMs);
    }
    return out;
}

std::string requests(std::shared_ptr<FakeTransport> transport)
{
    Result<std::vector<RequestRecord>> r =
        HttpServerApi(newAPI(kOrigin, "acct", transport)).requests("t1");
    if (!r) {
        return failed(r.error());
    }
    std::string out = "requests";
    for (const RequestRecord& q : *r) {
        // Each request prints its id, phase, error code and then its seven times in order, joined
        // by slashes.
        out += " " + q.id + "/" + q.phase + "/" + q.errorCode;
        for (std::int64_t ms : {q.createdAtMs, q.claimedAtMs, q.authorizedAtMs, q.sentAtMs,
                                q.onlineAtMs, q.expiresAtMs, q.observeUntilMs}) {
            out += "/" + std::to_string(ms);
        }
    }
    return out;
}

TEST(ServerReplies, EachCallReadsItsReplyOrFailsWithAClearCode)
{
    // whole sends the body as given, cut marks it as failed while being read, and tooLarge pads it
    // to 65537 bytes and flags it as over the cap.
    enum Body { whole, cut, tooLarge };
    struct Case {
        const char* what;
        Call call;
        int status;
        std::string body;
        std::string outcome;
        Body shape = whole;
    };
    const std::string job = R"({"id":"r1","mac":"02:11:22:33:44:55","remaining_ms":30000,)"
                            R"("setup_complete":true,"unknown":[1]})";
    // A non-2xx status gives http_<status> whatever the body, and keeps its status even when the
    // body is cut short. Wrong types, fractions, shapes, missing required members and
    // 9223372036854775808, one past the largest signed 64-bit value, give invalid_response.
    const std::vector<Case> cases = {
        {"poll: 204 is no job, whatever its body", poll, 204, job, "none"},
        {"poll: a job", poll, 200, job, "job r1 02:11:22:33:44:55 30000 true"},
        {"poll: missing members read empty", poll, 200, R"({"id":"r1","mac":null})",
         "job r1  0 false"},
        {"poll: a number as text", poll, 200, R"({"id":"r1","remaining_ms":"30000"})",
         "invalid_response"},
        {"poll: an id that is no text", poll, 200, R"({"id":7})", "invalid_response"},
        {"poll: beyond the signed range", poll, 200, R"({"remaining_ms":9223372036854775808})",
         "invalid_response"},
        {"poll: a list", poll, 200, "[" + job + "]", "invalid_response"},
        {"poll: no body", poll, 200, "", "invalid_response"},
        {"poll: a body cut short", poll, 200, job, "invalid_response", cut},
        {"poll: a body over the cap", poll, 200, job, "invalid_response", tooLarge},
        {"poll: a refusal with a job in it", poll, 401, job, "http_401"},
        {"poll: a redirect", poll, 302, job, "http_302"},
        {"poll: a refusal cut short keeps its status", poll, 503, "", "http_503", cut},
        {"permit: 204 is none", permit, 204, "", "0"},
        {"permit", permit, 200, R"({"remaining_ms":1500})", "1500"},
        {"permit: missing", permit, 200, "{}", "0"},
        {"permit: a fraction", permit, 200, R"({"remaining_ms":1.5})", "invalid_response"},
        {"permit: refused", permit, 409, "", "http_409"},
        {"result: its body is not read", result, 200, "not json", "ok"},
        {"result: gone", result, 410, "", "http_410"},
        {"agent", agent, 201, R"({"id":"a1","token":"t_1"})", "agent a1 t_1"},
        {"agent: an id that would reshape a path", agent, 201, R"({"id":"a/1","token":"t_1"})",
         "invalid_response"},
        {"agent: no token", agent, 201, R"({"id":"a1"})", "invalid_response"},
        {"login", login, 200, R"({"token":"tok_1"})", "token tok_1"},
        {"login: a token with a space", login, 200, R"({"token":"tok 1"})", "invalid_response"},
        {"login: refused", login, 401, R"({"token":"tok_1"})", "http_401"},
        {"targets: the member in any letter case", targets, 200,
         R"({"Targets":[{"id":"t1","name":"pc","online":true,"agent_online":false,)"
         R"("last_seen_ms":5}]})",
         "targets t1/pc/on/off/5"},
        {"targets: none", targets, 200, R"({"targets":null})", "targets"},
        {"targets: not a list", targets, 200, R"({"targets":{"id":"t1"}})", "invalid_response"},
        {"targets: one flag as text", targets, 200, R"({"targets":[{"id":"t1"},{"online":"yes"}]})",
         "invalid_response"},
        {"targets: an item that is no object", targets, 200, R"({"targets":[1]})",
         "invalid_response"},
        {"requests", requests, 200,
         R"({"requests":[{"id":"q1","phase":"failed","error_code":"send_failed",)"
         R"("created_at_ms":1,"claimed_at_ms":2,"authorized_at_ms":3,"sent_at_ms":4,)"
         R"("online_at_ms":5,"expires_at_ms":6,"observe_until_ms":7}]})",
         "requests q1/failed/send_failed/1/2/3/4/5/6/7"},
        {"requests: a time as text", requests, 200, R"({"requests":[{"sent_at_ms":"4"}]})",
         "invalid_response"},
    };
    for (const Case& c : cases) {
        auto transport = std::make_shared<FakeTransport>();
        HttpReply reply;
        reply.status = c.status;
        reply.body = c.body;
        reply.bodyFailed = c.shape == cut;
        if (c.shape == tooLarge) {
            // 65537 is one byte over 65536.
            reply.body.resize(65537, ' ');
            reply.bodyTooLarge = true;
        }
        transport->replies.emplace_back(reply);
        EXPECT_EQ(c.call(transport), c.outcome) << c.what;
        // Each call makes exactly one request whatever its outcome, so no call retries.
        EXPECT_EQ(transport->requests.size(), 1u) << c.what;
    }
}

TEST(ServerReplies, NoReplyIsTheTransportsFailure)
{
    // A fault code and a cancellation from the transport both come out as the poll's outcome,
    // unchanged.
    for (const Error& e : {Error(fault("network_or_tls")), Error(Cancelled{})}) {
        auto transport = std::make_shared<FakeTransport>();
        transport->replies.emplace_back(e);
        EXPECT_EQ(poll(transport), safeError(e));
    }
}

} // namespace
} // namespace wake
