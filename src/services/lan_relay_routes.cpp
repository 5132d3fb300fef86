// The LAN relay server's desktop route table: every request is checked for
// its hosting generation and session token here, then answered or handed to
// the trust, frame or input answer.
#include "services/lan_relay_server.h"

#include "models/json_read.h"
#include "services/desktop_host_service.h"
#include "services/lan_peer_policy.h"
#include "services/lan_relay_bodies.h"
#include "services/lan_relay_host.h"
#include "utils/lan_request_guard.h"
#include "utils/platform_capabilities.h"
#include "utils/spawn.h"

#include <QPointer>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

using namespace Qt::StringLiterals;

namespace tessivo {

using lan_relay_bodies::notFoundText;
using lan_relay_bodies::optionalNumber;
using lan_relay_bodies::unauthorizedText;
using lan_relay_bodies::variantToJson;

// Runs each request in a spawned coroutine, so the HTTP server's callback returns at once. The
// exchange is captured by shared_ptr, and method and path are copied for the guard. The exchange
// is closed once the guard has finished.
void LanRelayServer::onRequest(const std::shared_ptr<LanHttpExchange>& exchange, int generation)
{
    const QString method = exchange->request().method;
    const QString path = exchange->request().path;
    spawn(
        [this, exchange, generation, method, path]() -> QCoro::Task<> {
            LanHttpExchange& answer = *exchange;
            std::function<QCoro::Task<>()> handler = [this, exchange, generation] {
                return handle(exchange, generation);
            };
            co_await guardLanRequest(method, path, answer, std::move(handler));
            answer.close();
        },
        u"LAN request"_s);
}

// The checks run in a fixed order: peer policy, then hosting generation, then the two routes that
// need no token (/health with any method, and POST /session/trust), then the session token, and
// only then the route table. A refused page therefore never reaches a route, and trust can be
// requested before any token exists.
QCoro::Task<> LanRelayServer::handle(std::shared_ptr<LanHttpExchange> exchange, int generation)
{
    LanHttpExchange& answer = *exchange;
    const LanHttpRequest& request = answer.request();
    // This is set before any answer, so every reply from here, refusals included, carries it.
    answer.setHeader("Cache-Control", "no-store");
    // The constructor always fills hostNames, so dereferencing it is valid.
    if (const std::optional<LanRefusal> refusal = lanPeerRefusal(request, *m_options.hostNames)) {
        answer.setText(refusal->status, refusal->text);
        answer.close();
        co_return;
    }
    if (stale(generation)) {
        answer.setStatus(503);
        answer.close();
        co_return;
    }
    const QString& method = request.method;
    const QString& path = request.path;
    if (path == u"/health"_s) {
        if (m_mobile) {
            co_await answerMobileHealth(exchange);
        } else {
            co_await answerHealth(exchange, generation);
        }
        co_return;
    }
    if (method == u"POST"_s && path == u"/session/trust"_s) {
        co_await answerTrust(exchange, generation);
        co_return;
    }
    const QString token = sessionTokenOf(request);
    if (token.isEmpty() || !m_tokens.contains(token)) {
        answer.setText(401, unauthorizedText);
        answer.close();
        co_return;
    }
    // The mobile route set takes over once the token is known, and it gets no generation.
    if (m_mobile) {
        co_await answerMobileRoute(exchange, token);
        co_return;
    }
    const bool post = method == u"POST"_s;
    const bool get = method == u"GET"_s;
    // /session/screen/stop only ends the viewing window. /session/close also revokes the token,
    // drops its frame rate and releases its held frame request. That request then resumes, finds
    // the token gone in answerFrame and answers 401.
    if (post && (path == u"/session/close"_s || path == u"/session/screen/stop"_s)) {
        if (path == u"/session/close"_s) {
            m_tokens.remove(token);
            m_viewerRates.remove(token);
            releaseHolds(token, false);
        }
        m_viewers.remove(token);
        // The viewer has left m_viewers, which hasWatchingViewer and fastestViewerRate read, so
        // capture demand is re-evaluated.
        m_host.syncCaptureDemand();
        answer.setJson(200, json::dumpUtf8(Json{{"ok", true}}));
    } else if (get && path == u"/frame.jpg"_s) {
        co_await answerFrame(exchange, token, generation);
        co_return;
    } else if (get && path == u"/displays"_s) {
        QPointer<LanRelayServer> self(this);
        DesktopHostService& desktop = m_host.desktopHost();
        const QVariantList displays = co_await desktop.listDisplays();
        // listDisplays was awaited, so the server and its generation are checked again before
        // answering.
        if (!self || stale(generation)) {
            answer.setStatus(503);
            answer.close();
            co_return;
        }
        Json array = Json::array();
        for (const QVariant& display : displays) {
            array.push_back(variantToJson(display));
        }
        answer.setJson(200, json::dumpUtf8(array));
    } else if (get && path == u"/clipboard/get"_s) {
        QPointer<LanRelayServer> self(this);
        DesktopHostService& desktop = m_host.desktopHost();
        const std::optional<QString> text = co_await desktop.getClipboardText();
        if (!self || stale(generation)) {
            answer.setStatus(503);
            answer.close();
            co_return;
        }
        Json body = Json::object();
        // When no clipboard text comes back, the answer is {"text":null}.
        body["text"] = text ? Json(json::toStd(*text)) : Json(nullptr);
        answer.setJson(200, json::dumpUtf8(body));
    } else if (post && path == u"/settings/quality"_s) {
        const Json body = json::parseObject(request.body, "请求体");
        DesktopHostService& desktop = m_host.desktopHost();
        const std::optional<double> quality = optionalNumber(body, "quality");
        const std::optional<double> fps = optionalNumber(body, "fps");
        // The quality is passed on as given. The reply reports desktop.jpegQuality(), the value in
        // force afterwards.
        if (quality) {
            desktop.setJpegQuality(*quality);
        }
        if (fps) {
            // Whole frames per second, the fraction dropped.
            const double whole = std::trunc(std::clamp<double>(*fps, m_options.minFrameRate,
                                                               m_options.maxFrameRate));
            // The rate is kept per token; fastestViewerRate takes the highest rate among watching
            // viewers.
            m_viewerRates.insert(token, static_cast<int>(whole));
            m_host.syncCaptureDemand();
        }
        Json reply = Json::object();
        reply["ok"] = true;
        reply["quality"] = desktop.jpegQuality();
        answer.setJson(200, json::dumpUtf8(reply));
    } else if (post && path.startsWith(u"/input/"_s) &&
               (path == u"/input/tap"_s || path == u"/input/long_press"_s ||
                path == u"/input/drag"_s || path == u"/input/action"_s ||
                path == u"/input/text"_s)) {
        co_await answerInput(exchange, generation);
        co_return;
    } else if (post && path == u"/clipboard/set"_s) {
        // The clipboard write shares answerInput, whose last branch handles this path.
        co_await answerInput(exchange, generation);
        co_return;
    } else {
        // An unknown path, or a known path with the wrong method, ends here.
        answer.setText(404, notFoundText);
    }
    answer.close();
}

// Host fields are read only after the diagnostics await and the generation check, so they describe
// the state at answer time. "running" and "hostingEnabled" carry the same value. "endpoint" is
// null until ensureStarted publishes one and again after close.
QCoro::Task<> LanRelayServer::answerHealth(std::shared_ptr<LanHttpExchange> exchange,
                                           int generation)
{
    QPointer<LanRelayServer> self(this);
    DesktopHostService& desktop = m_host.desktopHost();
    const QVariantMap capture = co_await desktop.captureDiagnostics();
    if (!self || stale(generation)) {
        exchange->setStatus(503);
        exchange->close();
        co_return;
    }
    const std::optional<AndroidHostFrame> frame = m_host.latestFrame();
    Json body = Json::object();
    body["state"] = json::toStd(m_host.hostStateText());
    body["running"] = m_host.hostingEnabled();
    body["hostingEnabled"] = m_host.hostingEnabled();
    body["activeViewers"] = m_host.activeViewerCount();
    body["captureRunning"] = desktop.captureRunning();
    body["uploadedFrames"] = m_host.uploadedFrames();
    body["capture"] = variantToJson(capture);
    body["hasPermission"] = m_host.hasPermission();
    body["hasFrame"] = frame.has_value();
    body["endpoint"] = m_endpoint ? Json(json::toStd(*m_endpoint)) : Json(nullptr);
    // The host's platform as its peers know it (the same text it registers with).
    body["platform"] = PlatformCapabilities::current().platformName().toStdString();
    exchange->setJson(200, json::dumpUtf8(body));
    exchange->close();
}

} // namespace tessivo
