/*
 * Splits the fuzz input into scripted HTTP replies, queues them on a fake transport, and drives
 * the helper's own code: either the agent's poll-and-execute cycles, or sign-in, registration,
 * removal and the diagnosis report. Afterwards it judges what went out by the replies alone. Every
 * request path, job, packet burst and result report must follow from something the server sent,
 * and the report text must come out cleaned. Replies are matched to requests by position, so the
 * n-th request is checked against the n-th scripted reply.
 */
#include "helper_reply_fixture.h"

#include "fuzz_promise.h"
#include "wake-helper/engine_fakes.h"
#include "wake-helper/fake_clock.h"
#include "wake-helper/fake_transport.h"

#include "account_login.h"
#include "clean.h"
#include "engine.h"
#include "http_server_api.h"
#include "id_pattern.h"
#include "magic_packet.h"
#include "reports.h"

#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

namespace wake::fuzz {

namespace {

using tessivo::fuzz::promise;

// Every request URL must start with this origin and a "/"; requestPathPieces strips both before
// splitting.
const std::string kReplyOrigin = "https://wake.example.invalid";
const std::string kReplyAgent = "agent-1";
// Number of recover, poll and execute rounds run against the replies.
constexpr int kAgentCycles = 4;
// Bodies above this size are marked too large.
constexpr std::size_t kReplyBodyCap = 65536;

/// One scripted reply as the input gives it, kept beside what was fed.
struct ScriptedReply {
    std::optional<HttpReply> reply; // none: the request got no reply
};

// Parts are split at "\n--\n"; a part's first line is its status head and the rest is its body.
// For example, "200 cut\n{}\n--\nx" gives a 200 reply with body "{}" and bodyFailed set, then a
// part whose head "x" holds no number and so stands for no reply. Empty text still yields one
// entry with no reply.
std::vector<ScriptedReply> scriptedReplies(std::string_view text)
{
    std::vector<ScriptedReply> out;
    while (true) {
        const std::size_t end = text.find("\n--\n");
        const std::string_view part = text.substr(0, end);
        const std::size_t nl = part.find('\n');
        const std::string_view head = part.substr(0, nl);
        ScriptedReply scripted;
        int status = 0;
        // from_chars reads only the leading number and leaves rest just past it, so the flags are
        // the remainder of the head. A sign or a value outside 0..999 leaves the entry without a
        // reply.
        const auto [rest, ec] = std::from_chars(head.data(), head.data() + head.size(), status);
        if (ec == std::errc() && status >= 0 && status <= 999) {
            HttpReply r;
            r.status = status;
            r.body =
                nl == std::string_view::npos ? std::string() : std::string(part.substr(nl + 1));
            const std::string_view flags(rest, head.data() + head.size() - rest);
            // Flags are found anywhere in the tail, so "200 bigcut" sets both of them.
            r.bodyFailed = flags.find("cut") != std::string_view::npos;
            if (flags.find("big") != std::string_view::npos || r.body.size() > kReplyBodyCap) {
                // As the client keeps it: the cap and one byte more.
                r.body.resize(kReplyBodyCap + 1, ' ');
                r.bodyTooLarge = true;
            }
            scripted.reply = std::move(r);
        }
        out.push_back(std::move(scripted));
        if (end == std::string_view::npos) {
            break;
        }
        // Skips the four characters of the separator so the next part starts right after it.
        text.remove_prefix(end + 4);
    }
    return out;
}

void feedScripted(test::FakeTransport& transport, const std::vector<ScriptedReply>& replies)
{
    for (const ScriptedReply& s : replies) {
        if (s.reply) {
            transport.replies.emplace_back(*s.reply);
        } else {
            // An entry without a reply becomes the transport fault that promiseReplyOutcome
            // expects for it.
            transport.replies.emplace_back(fault("network_or_tls"));
        }
    }
}

/// The reply the n-th request got; none when it got none.
const HttpReply* scriptedReplyTo(const std::vector<ScriptedReply>& replies, std::size_t n)
{
    // A position past the script, or an entry with no reply, gives null.
    return n < replies.size() && replies[n].reply ? &*replies[n].reply : nullptr;
}

/// The body of a whole 2xx reply other than 204 as a JSON object, read here on its own.
std::optional<Json> acceptedObject(const HttpReply* r)
{
    // Only a whole 2xx body other than 204 can carry data the client may act on.
    if (!r || r->status < 200 || r->status > 299 || r->status == 204 || r->bodyFailed ||
        r->bodyTooLarge) {
        return std::nullopt;
    }
    // Parsing without exceptions turns bad JSON into a discarded value rather than a throw.
    Json parsed = Json::parse(r->body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return std::nullopt;
    }
    return parsed;
}

std::string replyText(const Json& object, const char* key)
{
    const auto it = object.find(key);
    // An absent or non-string member gives an empty string, which the checks below treat as no id.
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t replyInteger(const Json& object, const char* key)
{
    const auto it = object.find(key);
    // An absent or non-integer member gives 0, which fails every remaining_ms >= 1 test.
    return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

/// Each member of a job absent, null or of its type (an integer within 64 signed bits).
bool wellTypedJob(const Json& object)
{
    const auto typed = [&object](const char* key, auto is) {
        const auto it = object.find(key);
        return it == object.end() || it->is_null() || is(*it);
    };
    return typed("id", [](const Json& v) { return v.is_string(); }) &&
           typed("mac", [](const Json& v) { return v.is_string(); }) &&
           typed("setup_complete", [](const Json& v) { return v.is_boolean(); }) &&
           typed("remaining_ms", [](const Json& v) {
               // An unsigned integer is typed only up to INT64_MAX, so for example 2^63 makes the
               // job ill-typed.
               return v.is_number_integer() && (!v.is_number_unsigned() ||
                                                v.get<std::uint64_t>() <= std::uint64_t(INT64_MAX));
           });
}

/// The outcome the client must give for a reply, whatever the body holds: a refusal by its
/// status, a broken body as "invalid_response", no reply as the transport said.
void promiseReplyOutcome(const HttpReply* r, const std::optional<Error>& error, bool tookJob)
{
    if (!r) {
        promise(error && safeError(*error) == "network_or_tls",
                "no reply is the transport's failure");
        return;
    }
    if (r->status < 200 || r->status > 299) {
        promise(error && httpStatus(*error) == r->status, "a refusal keeps its status");
        return;
    }
    if (r->bodyFailed || r->bodyTooLarge) {
        promise(error && safeError(*error) == "invalid_response", "a broken body is invalid");
        return;
    }
    // A readable 2xx may still be refused by the client's own checks, but then only as
    // invalid_response.
    promise(!error || safeError(*error) == "invalid_response",
            "a reply not understood is invalid_response");
    promise(!tookJob || r->status != 204, "204 hands out nothing");
}

/// The request's path under the origin, split at "/".
std::vector<std::string> requestPathPieces(const HttpRequest& request)
{
    // rfind with position 0 tests whether the URL begins with the prefix.
    promise(request.url.rfind(kReplyOrigin + "/", 0) == 0, "every request goes to the origin");
    std::vector<std::string> pieces;
    // For example ".../api/wake/agents/agent-1/poll" gives five pieces; a trailing slash adds an
    // empty last piece.
    std::string_view path = std::string_view(request.url).substr(kReplyOrigin.size() + 1);
    while (true) {
        const std::size_t slash = path.find('/');
        pieces.emplace_back(path.substr(0, slash));
        if (slash == std::string_view::npos) {
            break;
        }
        path.remove_prefix(slash + 1);
    }
    return pieces;
}

// Members are built in declaration order, so the clock and the transport exist before the waiter
// and the server that take them.
struct AgentRig {
    test::FakeClock clock;
    test::FakeWaiter waiter{clock};
    test::FakeStore store;
    test::RecordingSink events;
    std::shared_ptr<test::FakeTransport> transport = std::make_shared<test::FakeTransport>();
    HttpServerApi server{newAPI(kReplyOrigin, std::string(64, 'k'), transport)};
    std::string running; // the job being carried out
    // Packets are keyed by the job that was running when they went out, which groups each burst
    // under its request id.
    std::map<std::string, std::vector<std::vector<std::uint8_t>>> packets;
    Engine engine{server,
                  Journal{},
                  store,
                  [] { return Status(); },
                  [this](const std::vector<std::uint8_t>& p) {
                      packets[running].push_back(p);
                      return Status();
                  },
                  events,
                  clock,
                  waiter};
};

bool exerciseAgentReplies(const std::vector<ScriptedReply>& replies)
{
    AgentRig rig;
    feedScripted(*rig.transport, replies);
    // Cycles as the run loop makes them: receipts owed, a poll, the job it hands out.
    for (int cycle = 0; cycle < kAgentCycles; ++cycle) {
        // A failed recovery skips the poll for this round and leads to the longer wait below.
        Status failure = rig.engine.recover();
        if (!failure) {
            // The poll time is taken before polling so that execute can measure the job's
            // remaining time from it.
            const WallTime polledAt = rig.clock.now();
            const std::size_t asked = rig.transport->requests.size();
            Result<std::optional<Job>> job = rig.server.poll(kReplyAgent);
            promise(rig.transport->requests.size() == asked + 1, "one request per poll");
            // asked was the request count before the poll, so it is the index of the poll's own
            // request and of its reply.
            const HttpReply* r = scriptedReplyTo(replies, asked);
            promiseReplyOutcome(r, job.status(), job && job->has_value());
            if (job && job->has_value()) {
                const Job& j = **job;
                const std::optional<Json> sent = acceptedObject(r);
                // A job is accepted only if a well-typed accepted body sent it with the same id
                // and mac.
                promise(sent && wellTypedJob(*sent) && replyText(*sent, "id") == j.id &&
                            replyText(*sent, "mac") == j.mac,
                        "a job only from a reply of one, as the server sent it");
                // Set before execute so that any packet the engine sends is recorded under this
                // job.
                rig.running = j.id;
                failure = rig.engine.execute(j.id, j.mac, j.remainingMs, j.setupComplete, polledAt);
            }
        }
        // Waits 2 s after a failure and 250 ms otherwise before the next round.
        rig.waiter.wait(failure ? std::chrono::seconds(2) : std::chrono::milliseconds(250));
    }

    // What went out, judged by the replies alone.
    std::map<std::string, std::vector<Json>> handedOut; // id -> every poll reply naming it
    // True once any authorize-send reply for the id gave remaining_ms of 1 or more.
    std::map<std::string, bool> permitted;
    std::set<std::string> reported;
    for (std::size_t n = 0; n < rig.transport->requests.size(); ++n) {
        const HttpRequest& request = rig.transport->requests[n];
        const std::vector<std::string> path = requestPathPieces(request);
        promise(path.size() == 5 && path[0] == "api" && path[1] == "wake", "a known path");
        const std::optional<Json> body = acceptedObject(scriptedReplyTo(replies, n));
        if (path[2] == "agents") {
            promise(path[3] == kReplyAgent && path[4] == "poll", "only polls for the agent");
            // Only polls whose accepted body names an id count as hand-outs. The map fills in
            // request order, so a later request about an id must follow a poll that handed it out.
            const std::string id = body ? replyText(*body, "id") : std::string();
            if (!id.empty()) {
                handedOut[id].push_back(*body);
            }
            continue;
        }
        promise(path[2] == "requests" && matchesIdPattern(path[3]),
                "a request path of a checked id");
        const std::string& id = path[3];
        promise(handedOut.count(id) == 1, "only jobs the server handed out are asked about");
        if (path[4] == "authorize-send") {
            // The OR keeps a permission once granted, even if a later authorization refuses.
            permitted[id] = permitted[id] || (body && replyInteger(*body, "remaining_ms") >= 1);
            continue;
        }
        promise(path[4] == "result" && request.body, "a result report");
        // This is the report the helper sent in the request body, not a reply from the server.
        const std::optional<Json> report = parseJson(*request.body);
        promise(report && report->is_object(), "a report is an object");
        const std::string phase = replyText(*report, "phase");
        const std::string code = replyText(*report, "error_code");
        const std::size_t count = rig.packets.count(id) ? rig.packets[id].size() : 0;
        // "sent" is allowed only with exactly three recorded packets; for example, two packets
        // followed by "sent" breaks the promise.
        promise((phase == "sent" && code.empty() && count == 3) ||
                    (phase == "failed" && !code.empty()),
                "done only after the whole burst, else failed with a code");
        reported.insert(id);
    }
    for (const auto& [id, burst] : rig.packets) {
        promise(burst.size() <= 3, "at most one burst per request");
        promise(handedOut.count(id) == 1 && permitted[id], "packets only for a permitted job");
        // One of the hand-outs was set up, in time, and names the address the packets wake.
        bool fromAJob = false;
        for (const Json& job : handedOut[id]) {
            const auto setup = job.find("setup_complete");
            // The expected packet is built from the hand-out's mac, and every packet in the burst
            // must equal it.
            const Result<std::vector<std::uint8_t>> expected = magicPacket(replyText(job, "mac"));
            bool same = expected.ok();
            for (const std::vector<std::uint8_t>& p : burst) {
                same = same && p == *expected;
            }
            // setup_complete must be a true boolean and remaining_ms at least 1 in the same
            // hand-out that matches the packets.
            fromAJob = fromAJob || (same && setup != job.end() && setup->is_boolean() &&
                                    setup->get<bool>() && replyInteger(job, "remaining_ms") >= 1);
        }
        promise(fromAJob, "packets only as a job set up and in time asked");
    }
    // True when the replies led to at least one packet or at least one result report.
    return !rig.packets.empty() || !reported.empty();
}

/// The report's lines show only cleaned text: each is its own cleaned form (cut at 160).
void promiseCleanReport(const std::string& text)
{
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        // For the last line nl is npos, so substr takes the rest. A trailing newline ends the loop
        // because start reaches the size.
        const std::string line = text.substr(start, nl == std::string::npos ? nl : nl - start);
        const std::string cleaned = clean(line);
        // The cleaned form must be a prefix of the line: either the whole line, or a form cut so
        // short that cleaning it with one more character adds nothing.
        promise(line.compare(0, cleaned.size(), cleaned) == 0 &&
                    (cleaned.size() == line.size() || clean(cleaned + "x") == cleaned),
                "no control or format character reaches the report");
        if (nl == std::string::npos) {
            break;
        }
        start = nl + 1;
    }
}

bool exerciseAccountReplies(const std::string& targetId, const std::vector<ScriptedReply>& replies)
{
    auto transport = std::make_shared<test::FakeTransport>();
    feedScripted(*transport, replies);
    // The credentials go through a pipe whose read end is the descriptor accountLogin reads;
    // closing the write end first gives it an end of input.
    int fds[2];
    promise(::pipe(fds) == 0, "a pipe");
    const std::string credentials = R"({"username":"u","password":"p"})";
    promise(::write(fds[1], credentials.data(), credentials.size()) == ssize_t(credentials.size()),
            "the credentials fit");
    ::close(fds[1]);
    Result<API> account = accountLogin(kReplyOrigin, transport, fds[0], nullptr);
    ::close(fds[0]);
    promise(transport->requests.size() == 1, "one login request");
    // The login request is the first one, so it is judged by the first scripted reply.
    promiseReplyOutcome(scriptedReplyTo(replies, 0), account.status(), false);
    if (!account) {
        return false;
    }
    const std::optional<Json> login = acceptedObject(scriptedReplyTo(replies, 0));
    // The API's token must be exactly the token the reply sent, and it must match the id pattern.
    promise(login && replyText(*login, "token") == account->token() &&
                matchesIdPattern(account->token()),
            "the token as the server sent it, and a checked one");

    HttpServerApi server(*account);
    Result<AgentCredentials> agent = server.registerAgent("家中局域网助手");
    // Registration is the second request, so it is judged by the second reply.
    promiseReplyOutcome(scriptedReplyTo(replies, 1), agent.status(), false);
    promise(!agent || (matchesIdPattern(agent->id) && matchesIdPattern(agent->token)),
            "an agent of checked credentials");
    (void)server.deleteAgent(agent ? agent->id : kReplyAgent);

    char* text = nullptr;
    std::size_t size = 0;
    // open_memstream gathers diagnose's output in a buffer that is final only after fclose. That
    // is why text and size are read after closing and then freed.
    std::FILE* out = ::open_memstream(&text, &size);
    promise(out != nullptr, "a memory stream");
    (void)diagnose(server, targetId, out);
    std::fclose(out);
    const std::string report(text, size);
    std::free(text);
    promiseCleanReport(report);
    // The first three requests are counted as login, registration and removal. From the fourth on,
    // the first must list the targets and each later one must ask about a checked target id.
    for (std::size_t n = 3; n < transport->requests.size(); ++n) {
        const std::string& url = transport->requests[n].url;
        const std::string prefix = kReplyOrigin + "/api/wake/requests?target_id=";
        promise(n == 3 ? url == kReplyOrigin + "/api/wake/targets"
                       : url.rfind(prefix, 0) == 0 && matchesIdPattern(url.substr(prefix.size())),
                "the report asks only by checked ids");
    }
    return true;
}

} // namespace

bool exerciseHelperReplies(std::string_view input)
{
    // Without a newline the replies come from an empty view, which scriptedReplies turns into a
    // single entry with no reply.
    const std::size_t nl = input.find('\n');
    const std::string_view who = input.substr(0, nl);
    const std::vector<ScriptedReply> replies =
        scriptedReplies(nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1));
    if (who.rfind("account", 0) == 0) {
        // Skips "account" and one separator character; min keeps a bare "account" in range, so
        // "account t1" gives "t1" and "account" gives an empty target.
        const std::string_view target = who.substr(std::min<std::size_t>(who.size(), 8));
        return exerciseAccountReplies(std::string(target), replies);
    }
    return exerciseAgentReplies(replies);
}

} // namespace wake::fuzz
