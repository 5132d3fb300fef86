// The LAN relay server's input routes: pointer, text, action and clipboard
// requests carried out on the desktop host.
#include "services/lan_relay_server.h"

#include "models/json_read.h"
#include "services/desktop_host_service.h"
#include "services/lan_relay_bodies.h"
#include "services/lan_relay_host.h"
#include "utils/debug_log.h"
#include "utils/lan_request_guard.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tessivo {

using lan_relay_bodies::optionalNumber;

namespace {

// Every input route answers with this one-field object, for example {"ok":false} when the desktop
// host reports that the input was not carried out.
QByteArray okBody(bool ok)
{
    return json::dumpUtf8(Json{{"ok", ok}});
}

} // namespace

// Only the five /input/ paths and POST /clipboard/set reach this, so the final else is the
// clipboard write. Each branch checks its fields before awaiting the desktop host. After the
// await, the server may be destroyed or hosting may be on a newer generation, which is checked
// before answering.
QCoro::Task<> LanRelayServer::answerInput(std::shared_ptr<LanHttpExchange> exchange, int generation)
{
    QPointer<LanRelayServer> self(this);
    LanHttpExchange& answer = *exchange;
    const QString& path = answer.request().path;
    // A malformed or non-object body throws here, before any branch. So does a field of the wrong
    // type in optionalNumber. Either exception leaves this handler and reaches the guardLanRequest
    // call in onRequest.
    const Json body = json::parseObject(answer.request().body, "请求体");
    DesktopHostService& desktop = m_host.desktopHost();
    // A missing field answers 400 and closes without calling the desktop host.
    const auto missing = [&](const QString& text) {
        answer.setText(400, text);
        answer.close();
    };
    bool ok = false;
    if (path == u"/input/tap"_s || path == u"/input/long_press"_s) {
        const std::optional<double> x = optionalNumber(body, "x");
        const std::optional<double> y = optionalNumber(body, "y");
        if (!x || !y) {
            missing(u"missing coordinates"_s);
            co_return;
        }
        if (path == u"/input/tap"_s) {
            ok = co_await desktop.performRemoteTap(*x, *y);
        } else {
            ok = co_await desktop.performRemoteLongPress(*x, *y);
        }
    } else if (path == u"/input/drag"_s) {
        const std::optional<double> startX = optionalNumber(body, "startX");
        const std::optional<double> startY = optionalNumber(body, "startY");
        const std::optional<double> endX = optionalNumber(body, "endX");
        const std::optional<double> endY = optionalNumber(body, "endY");
        if (!startX || !startY || !endX || !endY) {
            missing(u"missing drag coordinates"_s);
            co_return;
        }
        ok = co_await desktop.performRemoteDrag(*startX, *startY, *endX, *endY);
    } else if (path == u"/input/action"_s) {
        const std::optional<QString> action = json::optionalString(body, "action");
        // An empty action is refused like a missing one. Text and clipboard text, by contrast,
        // accept an empty string.
        if (!action || action->isEmpty()) {
            missing(u"missing action"_s);
            co_return;
        }
        // Only the log-safe form reaches the log; the desktop receives the action unchanged.
        const QString shown = logSafeText(*action);
        debugPrint(tags::app, u"LAN remote action received: "_s + shown);
        ok = co_await desktop.performRemoteAction(*action);
        debugPrint(tags::app, u"LAN remote action completed: "_s + shown + u" ok="_s +
                                  (ok ? u"true"_s : u"false"_s));
    } else if (path == u"/input/text"_s) {
        const std::optional<QString> text = json::optionalString(body, "text");
        if (!text) {
            missing(u"missing text"_s);
            co_return;
        }
        ok = co_await desktop.performRemoteTextInput(*text);
    } else {
        const std::optional<QString> text = json::optionalString(body, "text");
        if (!text) {
            missing(u"missing clipboard text"_s);
            co_return;
        }
        ok = co_await desktop.setClipboardText(*text);
    }
    // The exchange is still valid here because this coroutine holds its shared_ptr. The server
    // itself is checked through self.
    if (!self || stale(generation)) {
        answer.setStatus(503);
        answer.close();
        co_return;
    }
    answer.setJson(200, okBody(ok));
    answer.close();
}

} // namespace tessivo
