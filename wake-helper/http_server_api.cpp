/*
 * Maps each wake-service operation onto one JSON call through the held API and turns the reply
 * into typed records. Every id that goes into a path or query is checked against the id pattern
 * first and refused with "invalid_request" without a call. Call failures pass through as the API's
 * own error. A reply missing a field or holding one of the wrong type becomes "invalid_response",
 * and 204 replies stand for "nothing" in poll and authorizeSend.
 */
#include "http_server_api.h"

#include "id_pattern.h"
#include "json_reader.h"

namespace wake {

namespace {

// Built once and returned by every method for replies that do not fit the expected shape.
const Status kInvalidResponse = fault("invalid_response");

// Ids shape request paths: one that fails the pattern never reaches a URL.
bool pathSafe(const std::string& id)
{
    return matchesIdPattern(id);
}

} // namespace

Result<AgentCredentials> HttpServerApi::registerAgent(const std::string& name)
{
    const Json body = {{"name", name}};
    Json reply;
    CallResult r = m_api.call("POST", "/api/wake/agents", &body, &reply);
    if (!r.ok()) {
        return *r.error;
    }
    AgentCredentials out;
    // The returned id and token must both pass the id pattern before the caller gets them, since
    // the id later shapes request paths such as delete and poll.
    if (!JsonReader(reply).text("id", out.id).text("token", out.token).ok() ||
        !matchesIdPattern(out.id) || !matchesIdPattern(out.token)) {
        return *kInvalidResponse;
    }
    return out;
}

Status HttpServerApi::deleteAgent(const std::string& agentId)
{
    if (!pathSafe(agentId)) {
        return fault("invalid_request");
    }
    // Only the error part is returned; an empty error means the agent was deleted.
    return m_api.call("DELETE", "/api/wake/agents/" + agentId, nullptr, nullptr).error;
}

Result<std::optional<Job>> HttpServerApi::poll(const std::string& agentId)
{
    if (!pathSafe(agentId)) {
        return fault("invalid_request");
    }
    const Json body = Json::object();
    Json reply;
    CallResult r = m_api.call("POST", "/api/wake/agents/" + agentId + "/poll", &body, &reply);
    if (!r.ok()) {
        return *r.error;
    }
    // 204 means no job is waiting: an empty optional, distinct from an error.
    if (r.status == 204) {
        return std::optional<Job>();
    }
    Job job;
    if (!JsonReader(reply)
             .text("id", job.id)
             .text("mac", job.mac)
             .integer("remaining_ms", job.remainingMs)
             .boolean("setup_complete", job.setupComplete)
             .ok()) {
        return *kInvalidResponse;
    }
    return std::optional<Job>(std::move(job));
}

Result<std::int64_t> HttpServerApi::authorizeSend(const std::string& requestId)
{
    if (!pathSafe(requestId)) {
        return fault("invalid_request");
    }
    const Json body = Json::object();
    Json reply;
    CallResult r =
        m_api.call("POST", "/api/wake/requests/" + requestId + "/authorize-send", &body, &reply);
    if (!r.ok()) {
        return *r.error;
    }
    std::int64_t remaining = 0;
    // A 204 gives 0 without reading any body; any other success must carry remaining_ms.
    if (r.status != 204 && !JsonReader(reply).integer("remaining_ms", remaining).ok()) {
        return *kInvalidResponse;
    }
    return remaining;
}

Status HttpServerApi::postResult(const std::string& requestId, const std::string& phase,
                                 const std::string& errorCode)
{
    if (!pathSafe(requestId)) {
        return fault("invalid_request");
    }
    // Both fields are always sent, errorCode even when empty.
    Json body;
    body["phase"] = phase;
    body["error_code"] = errorCode;
    return m_api.call("POST", "/api/wake/requests/" + requestId + "/result", &body, nullptr).error;
}

Result<std::vector<TargetRecord>> HttpServerApi::targets()
{
    Json reply;
    CallResult r = m_api.call("GET", "/api/wake/targets", nullptr, &reply);
    if (!r.ok()) {
        return *r.error;
    }
    std::vector<TargetRecord> out;
    JsonReader top(reply);
    if (!top.ok()) {
        return *kInvalidResponse;
    }
    const Json* list = top.member("targets", true);
    // An absent or null list reads as no targets; a non-array is refused.
    if (!list || list->is_null()) {
        return out;
    }
    if (!list->is_array()) {
        return *kInvalidResponse;
    }
    for (const Json& item : *list) {
        TargetRecord t;
        if (!JsonReader(item)
                 .text("id", t.id)
                 .text("name", t.name)
                 .boolean("online", t.online)
                 .boolean("agent_online", t.agentOnline)
                 .integer("last_seen_ms", t.lastSeenMs)
                 .ok()) {
            // One malformed item refuses the whole list rather than dropping it.
            return *kInvalidResponse;
        }
        out.push_back(std::move(t));
    }
    return out;
}

Result<std::vector<RequestRecord>> HttpServerApi::requests(const std::string& targetId)
{
    if (!pathSafe(targetId)) {
        return fault("invalid_request");
    }
    Json reply;
    // The id goes into the query unescaped, so the pattern check above keeps the URL's shape
    // intact: letters, digits, "_" and "-" need no escaping.
    CallResult r = m_api.call("GET", "/api/wake/requests?target_id=" + targetId, nullptr, &reply);
    if (!r.ok()) {
        return *r.error;
    }
    std::vector<RequestRecord> out;
    JsonReader top(reply);
    if (!top.ok()) {
        return *kInvalidResponse;
    }
    const Json* list = top.member("requests");
    if (!list || list->is_null()) {
        return out;
    }
    if (!list->is_array()) {
        return *kInvalidResponse;
    }
    for (const Json& item : *list) {
        RequestRecord q;
        if (!JsonReader(item)
                 .text("id", q.id)
                 .text("phase", q.phase)
                 .integer("created_at_ms", q.createdAtMs)
                 .integer("claimed_at_ms", q.claimedAtMs)
                 .integer("authorized_at_ms", q.authorizedAtMs)
                 .integer("sent_at_ms", q.sentAtMs)
                 .integer("online_at_ms", q.onlineAtMs)
                 .integer("expires_at_ms", q.expiresAtMs)
                 .integer("observe_until_ms", q.observeUntilMs)
                 .text("error_code", q.errorCode)
                 .ok()) {
            return *kInvalidResponse;
        }
        out.push_back(std::move(q));
    }
    return out;
}

} // namespace wake
