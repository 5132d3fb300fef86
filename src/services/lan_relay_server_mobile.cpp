// The LAN relay server's mobile route set: the same core (binding, trust,
// tokens, caps, frame answer, close delay) serving the mobile host holder.
#include "services/lan_relay_server.h"

#include "models/hosted_command_payload.h"
#include "models/json_read.h"
#include "services/android_host_service.h"
#include "services/lan_relay_host.h"
#include "services/lan_relay_mobile_host.h"
#include "utils/platform_capabilities.h"

#include <QPointer>

#include <functional>
#include <stdexcept>
#include <utility>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

using command_payload::optionalPoint;

/// What the core asks of its host, answered for a mobile holder: always
/// current (no hosting generation), no capture demand to sync, a screen
/// woken before each trust, and a trust granted even when the
/// registration after it fails.
class MobileCore final : public LanRelayHost {
public:
    explicit MobileCore(LanRelayMobileHost& host) : m_host(host) {}

    bool hostCurrent(int) const override { return true; }
    int hostGeneration() const override { return 0; }
    bool hostingEnabled() const override { return true; }
    QString hostStateText() const override { return m_host.hostState().state; }
    int activeViewerCount() const override { return 0; }
    int uploadedFrames() const override { return 0; }
    bool hasPermission() const override { return m_host.hostState().hasPermission; }
    std::optional<AndroidHostFrame> latestFrame() const override { return m_host.latestFrame(); }
    void syncCaptureDemand() override {}
    QCoro::Task<> registerPreviewHost() override
    {
        try {
            co_await m_host.registerPreviewHost();
        } catch (...) {
            // The password passed: the viewer gets its token, and the relay
            // learns of it with the next registration.
        }
    }
    QCoro::Task<QString> getActiveAccessPassword() override
    {
        co_return co_await m_host.getActiveAccessPassword();
    }
    QCoro::Task<> trustIncomingViewer(QString deviceId, QString hostname, QString peerOs) override
    {
        try {
            co_await m_host.mobileHost().wakeScreen();
        } catch (...) {
            // A dark screen does not stop the trust.
        }
        co_await m_host.trustIncomingViewer(deviceId, hostname, peerOs);
    }
    DesktopHostService& desktopHost() override
    {
        throw std::logic_error("the mobile LAN relay has no desktop host");
    }

private:
    LanRelayMobileHost& m_host;
};

} // namespace

LanRelayServer::LanRelayServer(LanRelayMobileHost& host, const Clock& clock, RandomSource& random,
                               Options options, QObject* parent)
    : LanRelayServer(std::make_unique<MobileCore>(host), &host, clock, random, std::move(options),
                     parent)
{
}

LanRelayServer::LanRelayServer(std::unique_ptr<LanRelayHost> core, LanRelayMobileHost* mobile,
                               const Clock& clock, RandomSource& random, Options options,
                               QObject* parent)
    : LanRelayServer(*core, clock, random, std::move(options), parent)
{
    m_mobile = mobile;
    m_mobileCore = std::move(core);
}

QCoro::Task<> LanRelayServer::answerMobileHealth(std::shared_ptr<LanHttpExchange> exchange)
{
    const AndroidHostState& state = m_mobile->hostState();
    Json body = Json::object();
    body["state"] = json::toStd(state.state);
    body["running"] = state.isRunning;
    body["hasPermission"] = state.hasPermission;
    body["accessibilityEnabled"] = state.accessibilityEnabled;
    body["overlayEnabled"] = state.overlayEnabled;
    body["notificationsEnabled"] = state.notificationsEnabled;
    body["batteryOptimizationIgnored"] = state.batteryOptimizationIgnored;
    body["hasFrame"] = m_mobile->latestFrame().has_value();
    body["endpoint"] = m_endpoint ? Json(json::toStd(*m_endpoint)) : Json(nullptr);
    body["platform"] = json::toStd(PlatformCapabilities::current().platformName());
    exchange->setJson(200, json::dumpUtf8(body));
    exchange->close();
    co_return;
}

QCoro::Task<> LanRelayServer::answerMobileRoute(std::shared_ptr<LanHttpExchange> exchange,
                                                QString token)
{
    QPointer<LanRelayServer> self(this);
    LanHttpExchange& answer = *exchange;
    const LanHttpRequest& request = answer.request();
    const QString& path = request.path;
    const bool post = request.method == u"POST"_s;
    LanRelayMobileHost& host = *m_mobile;
    AndroidHostService& native = host.mobileHost();
    // Not `auto`: a lambda's own type has no linkage, and this frame is compiled in a batch.
    const std::function<void(const QString&)> missing = [&](const QString& text) {
        answer.setText(400, text);
        answer.close();
    };
    const std::function<void(bool)> ok = [&](bool result) {
        if (self) {
            answer.setJson(200, json::dumpUtf8(Json{{"ok", result}}));
        }
        answer.close();
    };

    if (path == u"/frame.jpg"_s) {
        // The mobile host captures all the time and keeps no windows; it
        // answers every frame request at once (its viewers then pace themselves).
        refreshPicture();
        writeFrame(answer, m_host.latestFrame());
        answer.close();
        co_return;
    }
    if (request.method == u"GET"_s && path == u"/clipboard/get"_s) {
        const std::optional<QString> text = co_await native.getClipboardText();
        if (!self) {
            co_return;
        }
        host.inputArriving();
        Json body = Json::object();
        body["text"] = text ? Json(json::toStd(*text)) : Json(nullptr);
        answer.setJson(200, json::dumpUtf8(body));
        answer.close();
        co_return;
    }
    if (!post) {
        answer.setText(404, u"not found"_s);
        answer.close();
        co_return;
    }
    if (path == u"/input/tap"_s || path == u"/input/long_press"_s) {
        const Json body = json::parseObject(request.body, "请求体");
        const std::optional<QPointF> point = optionalPoint(body, "x", "y");
        if (!point) {
            missing(u"missing coordinates"_s);
            co_return;
        }
        host.inputArriving();
        bool result = false;
        if (path == u"/input/tap"_s) {
            result = co_await native.showRemoteTapIndicator(point->x(), point->y());
        } else {
            result = co_await native.performRemoteLongPress(point->x(), point->y());
        }
        ok(result);
    } else if (path == u"/input/drag"_s) {
        const Json body = json::parseObject(request.body, "请求体");
        const std::optional<QPointF> start = optionalPoint(body, "startX", "startY");
        const std::optional<QPointF> end = optionalPoint(body, "endX", "endY");
        if (!start || !end) {
            missing(u"missing drag coordinates"_s);
            co_return;
        }
        host.inputArriving();
        const bool result = co_await native.performRemoteDrag(*start, *end);
        ok(result);
    } else if (path == u"/input/drag_path"_s) {
        const Json body = json::parseObject(request.body, "请求体");
        const std::optional<QList<QPointF>> points = command_payload::optionalPoints(body, "points");
        if (!points || points->size() < 2) {
            missing(u"missing points"_s);
            co_return;
        }
        host.inputArriving();
        const bool result = co_await native.performRemoteDragPath(*points);
        ok(result);
    } else if (path == u"/input/action"_s) {
        const Json body = json::parseObject(request.body, "请求体");
        const std::optional<QString> action = json::optionalString(body, "action");
        if (!action || action->isEmpty()) {
            missing(u"missing action"_s);
            co_return;
        }
        host.inputArriving();
        bool result = false;
        if (*action == u"wake_screen"_s) {
            result = co_await native.wakeScreen();
        } else {
            result = co_await native.performRemoteAction(*action);
        }
        ok(result);
    } else if (path == u"/input/text"_s || path == u"/clipboard/set"_s) {
        const Json body = json::parseObject(request.body, "请求体");
        const std::optional<QString> text = json::optionalString(body, "text");
        const bool typing = path == u"/input/text"_s;
        if (!text) {
            missing(typing ? u"missing text"_s : u"missing clipboard text"_s);
            co_return;
        }
        host.inputArriving();
        bool result = false;
        if (typing) {
            result = co_await native.performRemoteTextInput(*text);
        } else {
            result = co_await native.setClipboardText(*text);
        }
        ok(result);
    } else if (path == u"/settings/quality"_s) {
        const bool result = co_await host.applyCaptureQualityPayload(json::parseObject(request.body, "请求体"));
        ok(result);
    } else {
        // "/session/close", "/session/screen/stop" and "/displays" included:
        // a mobile token lasts as long as the server.
        answer.setText(404, u"not found"_s);
        answer.close();
    }
}

} // namespace tessivo
