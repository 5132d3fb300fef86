/*
 * Implements an in-memory wake service that answers HTTP requests under /api/wake/ on a loopback
 * server, plus a rig that connects it to a WakeApi. The constructor routes every wake path to
 * handle(), which checks scripted answers first, then the bearer token, then the JSON body, and
 * then dispatches on the path segments to targets, agents or requests. All state is kept as
 * ordered JSON objects in lists, and ids come from one counter shared by all three kinds. Test
 * helpers change the same lists directly. FakeWakeRig::start() must succeed before `base` holds a
 * URL.
 */
#include "support/fake_wake_service.h"

#include <QDateTime>
#include <QRandomGenerator>

using namespace Qt::StringLiterals;

namespace tessivo::test {

namespace {

// Sent with every answer, including scripted ones, errors and 204s.
const LoopbackServer::Headers kWakeJson{{"Content-Type"_ba, "application/json; charset=utf-8"_ba}};

// Converts text for the nlohmann JSON constructors, which take std::string.
std::string s(const QString& text)
{
    return text.toStdString();
}

// Gives an empty string when the key is missing or not a string, so {"id": 5} never matches a
// non-empty id.
QString wakeText(const FakeWakeService::Json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                 : QString();
}

// Returns the first match as a pointer into `list`; it stays valid only until that list is
// changed.
FakeWakeService::Json* findById(QList<FakeWakeService::Json>& list, const QString& id)
{
    for (auto& item : list) {
        if (wakeText(item, "id") == id) {
            return &item;
        }
    }
    return nullptr;
}

// Builds the error body shape {"code": ..., "message": ...} used by every failure answer below.
QByteArray error(const char* code, const char* message)
{
    return FakeWakeService::body({{"code", code}, {"message", message}});
}

} // namespace

FakeWakeService::FakeWakeService(LoopbackServer& server) : m_server(server)
{
    // Every path below /api/wake/ reaches handle(); which answer is sent is decided there.
    m_server.route(u"/api/wake/*"_s, [this](const LoopbackRequest& request, LoopbackResponder r) {
        handle(request, r);
    });
}

QByteArray FakeWakeService::body(const Json& value)
{
    return QByteArray::fromStdString(value.dump());
}

void FakeWakeService::acceptToken(const QString& token)
{
    m_tokens.insert(token);
}

QString FakeWakeService::addTarget(Json target)
{
    // The counter is shared with agents and requests, so after one target and one agent the next
    // request id is "req-3".
    Json full{{"id", "target-" + std::to_string(m_nextId++)},
              {"name", "书房电脑"},
              {"device_id", "123456789"},
              {"mac", "AA:BB:CC:DD:EE:01"},
              {"agent_id", ""},
              {"online", false},
              {"agent_online", false},
              {"setup_complete", true},
              {"revision", 1}};
    // Each given key overwrites its default, "id" included, so a test can choose its own id; for
    // example, addTarget({{"online", true}}) first gives "target-1" with online true.
    for (auto it = target.begin(); it != target.end(); ++it) {
        full[it.key()] = it.value();
    }
    m_targets.append(full);
    return wakeText(full, "id");
}

QString FakeWakeService::addAgent(Json agent)
{
    Json full{{"id", "agent-" + std::to_string(m_nextId++)},
              {"name", "家中助手"},
              {"online", false},
              {"enabled", true}};
    for (auto it = agent.begin(); it != agent.end(); ++it) {
        full[it.key()] = it.value();
    }
    m_agents.append(full);
    return wakeText(full, "id");
}

QString FakeWakeService::addRequest(const QString& targetId, const QString& phase,
                                    qint64 createdAtMs)
{
    const QString id = u"req-"_s + QString::number(m_nextId++);
    // Prepending keeps m_requests newest first, and requestsOf() keeps that order.
    m_requests.prepend(Json{{"id", s(id)},
                            {"target_id", s(targetId)},
                            {"phase", s(phase)},
                            {"created_at_ms", createdAtMs}});
    return id;
}

void FakeWakeService::setRequestPhase(const QString& requestId, const QString& phase)
{
    if (Json* r = findById(m_requests, requestId)) {
        (*r)["phase"] = s(phase);
    }
}

void FakeWakeService::setTarget(const QString& id, const char* key, Json value)
{
    if (Json* t = findById(m_targets, id)) {
        (*t)[key] = std::move(value);
    }
}

// Does nothing when no target has that id.
void FakeWakeService::moveTargetFirst(const QString& id)
{
    for (qsizetype i = 0; i < m_targets.size(); ++i) {
        if (wakeText(m_targets[i], "id") == id) {
            m_targets.move(i, 0);
            return;
        }
    }
}

void FakeWakeService::dropTarget(const QString& id)
{
    // Removes every target with that id, not just the first.
    m_targets.removeIf([&](const Json& t) { return wakeText(t, "id") == id; });
}

void FakeWakeService::setAgent(const QString& id, const char* key, Json value)
{
    if (Json* a = findById(m_agents, id)) {
        (*a)[key] = std::move(value);
    }
}

// Once the agent is removed from the list, findById fails and every agent route answers 404
// agent_not_found.
void FakeWakeService::revokeAgent(const QString& id)
{
    m_revoked.insert(id);
    m_agents.removeIf([&](const Json& a) { return wakeText(a, "id") == id; });
}

// Returns a copy; changing it does not touch the service.
std::optional<FakeWakeService::Json> FakeWakeService::target(const QString& id) const
{
    for (const Json& t : m_targets) {
        if (wakeText(t, "id") == id) {
            return t;
        }
    }
    return std::nullopt;
}

std::optional<FakeWakeService::Json> FakeWakeService::agent(const QString& id) const
{
    for (const Json& a : m_agents) {
        if (wakeText(a, "id") == id) {
            return a;
        }
    }
    return std::nullopt;
}

QList<FakeWakeService::Json> FakeWakeService::requestsOf(const QString& targetId) const
{
    QList<Json> out;
    for (const Json& r : m_requests) {
        if (wakeText(r, "target_id") == targetId) {
            out.append(r);
        }
    }
    return out;
}

// An empty method gives the key " path", which handle() matches for any method; for example,
// script("/api/wake/targets", 500, "x") stores " /api/wake/targets".
void FakeWakeService::script(const QString& path, int status, const QByteArray& raw,
                             const QByteArray& method)
{
    m_scripts.insert(QString::fromLatin1(method) + u' ' + path, {status, raw});
}

void FakeWakeService::clearScript(const QString& path, const QByteArray& method)
{
    m_scripts.remove(QString::fromLatin1(method) + u' ' + path);
}

// Filters the server's own log, so scripted, unauthorized and unknown-path requests are all
// included.
QList<LoopbackRequest> FakeWakeService::calls() const
{
    QList<LoopbackRequest> out;
    for (const LoopbackRequest& r : m_server.requests()) {
        if (r.path.startsWith(u"/api/wake/"_s)) {
            out.append(r);
        }
    }
    return out;
}

QStringList FakeWakeService::callLines() const
{
    QStringList out;
    for (const LoopbackRequest& r : calls()) {
        out.append(QString::fromLatin1(r.method) + u' ' + r.path);
    }
    return out;
}

// Four 64-bit random numbers in hex, each padded to 16 digits, give a 64-character token. It is
// only recorded and not added to m_tokens, so it does not authenticate wake calls.
QString FakeWakeService::newToken()
{
    QString token;
    for (int i = 0; i < 4; ++i) {
        token += QString::number(QRandomGenerator::global()->generate64(), 16)
                     .rightJustified(16, u'0');
    }
    m_agentTokens.append(token);
    return token;
}

// The request is not used; every answer carries the JSON content type.
void FakeWakeService::reply(LoopbackResponder& responder, const LoopbackRequest&, int status,
                            const QByteArray& raw)
{
    responder.reply(status, raw, kWakeJson);
}

void FakeWakeService::handle(const LoopbackRequest& request, LoopbackResponder r)
{
    // The exact "METHOD path" key is tried before the any-method " path" key. Scripted answers
    // come before the token check, so they answer even without a token.
    for (const QString& key : {QString::fromLatin1(request.method) + u' ' + request.path,
                               u" "_s + request.path}) {
        if (const auto it = m_scripts.constFind(key); it != m_scripts.constEnd()) {
            reply(r, request, it->status, it->body);
            return;
        }
    }
    const QByteArray auth = request.header("authorization");
    // The token is whatever follows the seven characters "Bearer ". A missing header or an unknown
    // token both give 401.
    if (!auth.startsWith("Bearer ") || !m_tokens.contains(QString::fromUtf8(auth.mid(7)))) {
        reply(r, request, 401, error("unauthorized", "登录状态已失效，请重新登录"));
        return;
    }
    // An empty body counts as an empty object. Parsing without exceptions turns bad JSON into a
    // discarded value, and that, like an array, fails the object check with 422.
    Json in = Json::object();
    if (!request.body.isEmpty()) {
        in = Json::parse(request.body.toStdString(), nullptr, false);
        if (!in.is_object()) {
            reply(r, request, 422, error("invalid_request", "请求格式错误"));
            return;
        }
    }
    const QString path = request.path;
    const QByteArray& method = request.method;
    // For example, "/api/wake/agents/agent-2/enable" gives kind "agents", id "agent-2" and action
    // "enable"; missing segments are empty.
    const QStringList parts = path.mid(u"/api/wake/"_s.size()).split(u'/');
    const QString kind = parts.value(0);
    const QString id = parts.value(1);
    const QString action = parts.value(2);

    if (kind == u"targets"_s && parts.size() == 1 && method == "GET") {
        Json list = Json::array();
        for (const Json& t : m_targets) {
            list.push_back(t);
        }
        reply(r, request, 200, body({{"targets", list}}));
        return;
    }
    // An unknown id answers 404 target_not_found for any method. A known id with a method other
    // than PUT or DELETE falls through to the final 404 not_found.
    if (kind == u"targets"_s && parts.size() == 2) {
        Json* t = findById(m_targets, id);
        if (!t) {
            reply(r, request, 404, error("target_not_found", "开机目标不存在"));
            return;
        }
        if (method == "PUT") {
            // Only these three keys are taken from the body; anything else sent is ignored.
            for (const char* key : {"name", "mac", "agent_id"}) {
                if (in.contains(key)) {
                    (*t)[key] = in[key];
                }
            }
            (*t)["revision"] = (*t)["revision"].get<int>() + 1;
            reply(r, request, 200, body(*t));
            return;
        }
        if (method == "DELETE") {
            m_targets.removeIf([&](const Json& x) { return wakeText(x, "id") == id; });
            reply(r, request, 204, {});
            return;
        }
    }
    if (kind == u"agents"_s && parts.size() == 1) {
        if (method == "GET") {
            Json list = Json::array();
            for (const Json& a : m_agents) {
                list.push_back(a);
            }
            reply(r, request, 200, body({{"agents", list}}));
            return;
        }
        // The new agent's name comes from the body, or is empty when it is absent. The answer
        // pairs the new id with a fresh enrollment token.
        if (method == "POST") {
            const QString agentId = addAgent({{"name", in.value("name", "")}});
            reply(r, request, 201, body({{"id", s(agentId)}, {"token", s(newToken())}}));
            return;
        }
    }
    // This also covers action paths. An unknown or revoked agent answers 404 before the method or
    // action is looked at.
    if (kind == u"agents"_s && parts.size() >= 2) {
        Json* a = findById(m_agents, id);
        if (!a) {
            reply(r, request, 404, error("agent_not_found", "开机助手不存在"));
            return;
        }
        if (method == "POST" && action == u"enable"_s) {
            (*a)["enabled"] = true;
            if (in.contains("name")) {
                (*a)["name"] = in["name"];
            }
            reply(r, request, 200, body({{"id", s(id)}, {"token", s(newToken())}}));
            return;
        }
        if (method == "POST" && action == u"stop"_s) {
            (*a)["enabled"] = false;
            (*a)["online"] = false;
            reply(r, request, 200, "{}");
            return;
        }
        // DELETE only works on the bare agent path; "DELETE .../agents/x/stop" ends at the final
        // 404.
        if (method == "DELETE" && parts.size() == 2) {
            revokeAgent(id);
            reply(r, request, 204, {});
            return;
        }
    }
    if (kind == u"requests"_s && parts.size() == 1) {
        if (method == "GET") {
            // Lists only the requests whose target_id equals the query value, newest first.
            const QString target = request.queryValue(u"target_id"_s);
            Json list = Json::array();
            for (const Json& x : requestsOf(target)) {
                list.push_back(x);
            }
            reply(r, request, 200, body({{"requests", list}}));
            return;
        }
        if (method == "POST") {
            const QString target = in.is_object() ? QString::fromStdString(in.value("target_id", ""))
                                                  : QString();
            if (!findById(m_targets, target)) {
                reply(r, request, 404, error("target_not_found", "开机目标不存在"));
                return;
            }
            // The request is stamped with the current wall-clock time and starts queued.
            const QString requestId =
                addRequest(target, u"queued"_s, QDateTime::currentMSecsSinceEpoch());
            // addRequest prepends, so the first of this target's requests is the one just created.
            reply(r, request, 201, body(requestsOf(target).first()));
            return;
        }
    }
    // Every combination not handled above ends here.
    reply(r, request, 404, error("not_found", "接口不存在"));
}

bool FakeWakeRig::start()
{
    // `base` stays empty unless listening succeeds.
    if (!server.listen()) {
        return false;
    }
    base = server.url(QString());
    service.acceptToken(kAccountToken);
    return true;
}

namespace {

// Plain coroutines: their frames hold what they read, unlike a lambda's.
template <typename T> QCoro::Task<T> current(const T* value)
{
    co_return *value;
}

} // namespace

// The lambda keeps `this`, so the rig must outlive every provider and API made from it. Each call
// reads `base` as it is at that moment, so a test can change it later.
WakeApi::EndpointProvider FakeWakeRig::endpointProvider()
{
    return [this] { return current(&base); };
}

WakeApi::TokenProvider FakeWakeRig::tokenProvider()
{
    // Yields whatever `token` holds when called, including an empty optional after a test clears
    // it.
    return [this] { return current(&token); };
}

std::unique_ptr<WakeApi> FakeWakeRig::makeApi(WakeApiLimits limits)
{
    // Every API made here shares the rig's HTTP factory, which trusts the loopback server's CA.
    return std::make_unique<WakeApi>(endpointProvider(), tokenProvider(), http, limits);
}

} // namespace tessivo::test
