#include "services/lan_relay_server.h"
#include "utils/platform_capabilities.h"

#include "models/app_error.h"
#include "models/json_read.h"
#include "platform/clock.h"
#include "platform/random_source.h"
#include "services/desktop_host_service.h"
#include "services/lan_relay_host.h"
#include "services/lan_request_hold.h"
#include "utils/debug_log.h"
#include "utils/lan_request_guard.h"
#include "utils/spawn.h"

#include <QCryptographicHash>
#include <QNetworkInterface>
#include <QPointer>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

Json variantToJson(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return nullptr;
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return value.toULongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        return std::isfinite(number) ? Json(number) : Json(nullptr);
    }
    case QMetaType::QVariantMap: {
        Json object = Json::object();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            object[json::toStd(it.key())] = variantToJson(it.value());
        }
        return object;
    }
    case QMetaType::QVariantHash: {
        Json object = Json::object();
        const QVariantHash hash = value.toHash();
        for (auto it = hash.cbegin(); it != hash.cend(); ++it) {
            object[json::toStd(it.key())] = variantToJson(it.value());
        }
        return object;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        Json array = Json::array();
        for (const QVariant& item : value.toList()) {
            array.push_back(variantToJson(item));
        }
        return array;
    }
    default:
        if (value.canConvert<QString>()) {
            return json::toStd(value.toString());
        }
        return nullptr;
    }
}

/// A number (integer or real); absent gives none, another type throws.
std::optional<double> optionalNumber(const Json& object, const char* key)
{
    if (json::isAbsent(object, key)) {
        return std::nullopt;
    }
    const Json& value = object.at(key);
    if (!value.is_number()) {
        throw JsonFormatError(u"\""_s + QString::fromUtf8(key) + u"\" 应为数字"_s);
    }
    return value.get<double>();
}

/// Equal texts, in time that depends only on their hashes' length.
bool sameSecret(const QString& given, const QString& expected)
{
    const QByteArray a = QCryptographicHash::hash(given.toUtf8(), QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(expected.toUtf8(), QCryptographicHash::Sha256);
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

QByteArray okBody(bool ok)
{
    return json::dumpUtf8(Json{{"ok", ok}});
}

int score(const QString& interfaceName)
{
    const QString name = interfaceName.toLower();
    for (const auto& part : {u"en"_s, u"eth"_s, u"wlan"_s, u"wifi"_s}) {
        if (name.contains(part)) {
            return 0;
        }
    }
    for (const auto& part : {u"utun"_s, u"bridge"_s, u"lo"_s}) {
        if (name.contains(part)) {
            return 3;
        }
    }
    return 1;
}

int mobileScore(const QString& interfaceName)
{
    const QString name = interfaceName.toLower();
    for (const auto& part : {u"wlan"_s, u"wifi"_s, u"eth"_s, u"en"_s, u"ap"_s}) {
        if (name.contains(part)) {
            return 0;
        }
    }
    for (const auto& part : {u"rmnet"_s, u"ccmni"_s, u"pdp"_s, u"cell"_s, u"mobile"_s}) {
        if (name.contains(part)) {
            return 2;
        }
    }
    return 1;
}

const QString unauthorizedText = u"unauthorized"_s;
const QString notFoundText = u"not found"_s;

} // namespace

QList<LanNetworkInterface> systemLanInterfaces()
{
    QList<LanNetworkInterface> result;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        LanNetworkInterface entry{interface.name(), {}};
        for (const QNetworkAddressEntry& address : interface.addressEntries()) {
            const QHostAddress ip = address.ip();
            if (!ip.isLoopback() && !ip.isLinkLocal()) {
                entry.addresses.append(ip);
            }
        }
        result.append(entry);
    }
    return result;
}

std::optional<QString> resolveLocalIpv4(const LanInterfaceLister& interfaces,
                                        LanAddressScores scores)
{
    try {
        std::optional<QString> best;
        int bestScore = 0;
        for (const LanNetworkInterface& interface : interfaces()) {
            const int s = scores == LanAddressScores::mobile ? mobileScore(interface.name)
                                                              : score(interface.name);
            for (const QHostAddress& address : interface.addresses) {
                const QString text = address.toString();
                if (address.isLoopback() || !text.contains(u'.')) {
                    continue;
                }
                if (!best || s < bestScore) {
                    best = text;
                    bestScore = s;
                }
            }
        }
        return best;
    } catch (...) {
        return std::nullopt;
    }
}

LanRelayServer::LanRelayServer(LanRelayHost& host, const Clock& clock, RandomSource& random,
                               Options options, QObject* parent)
    : QObject(parent), m_host(host), m_clock(clock), m_random(random), m_options(std::move(options)),
      m_trustThrottle(LanTrustThrottleLimits{m_options.throttleBase, m_options.throttleMax,
                                             m_options.throttleForget, m_options.throttleHold})
{
    if (!m_options.interfaces) {
        m_options.interfaces = &systemLanInterfaces;
    }
}

LanRelayServer::~LanRelayServer()
{
    if (m_server) {
        m_server->close();
    }
}

quint16 LanRelayServer::port() const
{
    return m_server ? m_server->port() : 0;
}

std::optional<QString> LanRelayServer::resolveLocalIpv4() const
{
    return tessivo::resolveLocalIpv4(m_options.interfaces, m_mobile ? LanAddressScores::mobile
                                                                    : LanAddressScores::desktop);
}

bool LanRelayServer::hasWatchingViewer(qint64 nowMs) const
{
    return std::any_of(m_viewers.cbegin(), m_viewers.cend(),
                       [nowMs](qint64 until) { return until > nowMs; });
}

void LanRelayServer::sweepLanViewers(qint64 nowMs)
{
    m_viewers.removeIf([nowMs](const auto& entry) { return entry.value() <= nowMs; });
}

std::optional<int> LanRelayServer::fastestViewerRate(qint64 nowMs) const
{
    std::optional<int> fastest;
    for (auto it = m_viewers.cbegin(); it != m_viewers.cend(); ++it) {
        if (it.value() > nowMs) {
            const int rate = m_viewerRates.value(it.key(), m_options.defaultFrameRate);
            fastest = std::max(fastest.value_or(0), rate);
        }
    }
    return fastest;
}

void LanRelayServer::clearLanSessions()
{
    m_tokens.clear();
    m_viewers.clear();
    m_viewerRates.clear();
    releaseHolds(QString(), false);
}

void LanRelayServer::releaseHolds(const QString& token, bool trustToo)
{
    // A released hold resumes its handler later, so the list is not touched
    // from inside this loop.
    const QList<HeldRequest> holds = std::exchange(m_holds, {});
    for (const HeldRequest& held : holds) {
        const std::shared_ptr<LanRequestHold> hold = held.hold.lock();
        if (!hold || hold->ended()) {
            continue;
        }
        const bool match = held.token.isEmpty() ? trustToo : token.isEmpty() || held.token == token;
        if (match) {
            hold->release();
        } else {
            m_holds.append(held);
        }
    }
}

QCoro::Task<> LanRelayServer::ensureStarted()
{
    if (!m_host.hostingEnabled()) {
        co_return;
    }
    if (m_server) {
        debugPrint(tags::app, u"LAN relay already running at "_s + m_endpoint.value_or(u"null"_s));
        co_return;
    }
    const int generation = m_host.hostGeneration();
    const QString preferred = QString::number(m_options.preferredPort);
    debugPrint(tags::app, u"LAN relay: binding to "_s + m_options.bindAddress.toString() + u":"_s +
                              preferred + u" ..."_s);
    // A closing server outlives its owner for the close delay; requests that
    // reach it then must not touch the owner.
    QPointer<LanRelayServer> self(this);
    const qsizetype smallBody = m_options.http.maxBodyBytes;
    auto server = std::make_unique<LanHttpServer>(
        [self, generation](std::shared_ptr<LanHttpExchange> exchange) {
            if (!self) {
                exchange->setHeader("Cache-Control", "no-store");
                exchange->setStatus(503);
                exchange->close();
                return;
            }
            self->onRequest(exchange, generation);
        },
        m_options.http,
        [self, smallBody](const LanHttpRequest& head) {
            return self ? self->bodyLimitFor(head) : smallBody;
        });
    if (!server->listen(m_options.bindAddress, m_options.preferredPort)) {
        debugPrint(tags::app,
                   u"LAN relay: port "_s + preferred + u" occupied, using random port"_s);
        if (!server->listen(m_options.bindAddress, 0)) {
            throw AppError(u"LAN relay: no port could be bound: "_s + server->errorString(),
                           u"lan_relay_bind_failed"_s);
        }
    }
    if (!m_host.hostCurrent(generation)) {
        server->close();
        co_return;
    }
    m_server = std::move(server);
    m_generation = generation;
    const std::optional<QString> address = resolveLocalIpv4();
    if (!m_host.hostCurrent(generation)) {
        co_await close(true);
        co_return;
    }
    const QString port = QString::number(m_server->port());
    debugPrint(tags::app,
               u"LAN relay: localIp="_s + address.value_or(u"null"_s) + u", port="_s + port);
    m_endpoint = address.value_or(u"127.0.0.1"_s) + u":"_s + port;
    debugPrint(tags::app, u"LAN relay endpoint: "_s + *m_endpoint);
    Q_EMIT changed();
}

QCoro::Task<> LanRelayServer::close(bool notify)
{
    QPointer<LanRelayServer> self(this);
    std::unique_ptr<LanHttpServer> server = std::move(m_server);
    m_endpoint.reset();
    clearLanSessions();
    releaseHolds(QString(), true);
    m_host.syncCaptureDemand();
    if (server) {
        if (m_options.closeDelay.count() > 0) {
            // The server object lives in this frame, so it outlives its owner if need be.
            const Clock& clock = m_clock;
            co_await clock.sleep(m_options.closeDelay.count());
        }
        server->close();
    }
    if (notify && self) {
        Q_EMIT self->changed();
    }
}

bool LanRelayServer::stale(int generation) const
{
    return !m_host.hostCurrent(generation);
}

qsizetype LanRelayServer::bodyLimitFor(const LanHttpRequest& head) const
{
    const QString token = sessionTokenOf(head);
    if (!token.isEmpty() && m_tokens.contains(token)) {
        return m_options.tokenBodyBytes;
    }
    return m_options.http.maxBodyBytes;
}

QString LanRelayServer::sessionTokenOf(const LanHttpRequest& request) const
{
    if (request.query.hasQueryItem(u"session_token"_s)) {
        return request.query.queryItemValue(u"session_token"_s, QUrl::FullyDecoded);
    }
    return QString::fromUtf8(request.header("x-session-token").value_or(QByteArray()));
}

QString LanRelayServer::newSessionToken()
{
    return QString::fromLatin1(m_random.bytes(32).toHex());
}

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

QCoro::Task<> LanRelayServer::handle(std::shared_ptr<LanHttpExchange> exchange, int generation)
{
    LanHttpExchange& answer = *exchange;
    const LanHttpRequest& request = answer.request();
    answer.setHeader("Cache-Control", "no-store");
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
    if (m_mobile) {
        co_await answerMobileRoute(exchange, token);
        co_return;
    }
    const bool post = method == u"POST"_s;
    const bool get = method == u"GET"_s;
    if (post && (path == u"/session/close"_s || path == u"/session/screen/stop"_s)) {
        if (path == u"/session/close"_s) {
            m_tokens.remove(token);
            m_viewerRates.remove(token);
            releaseHolds(token, false);
        }
        m_viewers.remove(token);
        m_host.syncCaptureDemand();
        answer.setJson(200, json::dumpUtf8(Json{{"ok", true}}));
    } else if (get && path == u"/frame.jpg"_s) {
        co_await answerFrame(exchange, token, generation);
        co_return;
    } else if (get && path == u"/displays"_s) {
        QPointer<LanRelayServer> self(this);
        DesktopHostService& desktop = m_host.desktopHost();
        const QVariantList displays = co_await desktop.listDisplays();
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
        body["text"] = text ? Json(json::toStd(*text)) : Json(nullptr);
        answer.setJson(200, json::dumpUtf8(body));
    } else if (post && path == u"/settings/quality"_s) {
        const Json body = json::parseObject(request.body, "请求体");
        DesktopHostService& desktop = m_host.desktopHost();
        const std::optional<double> quality = optionalNumber(body, "quality");
        const std::optional<double> fps = optionalNumber(body, "fps");
        if (quality) {
            desktop.setJpegQuality(*quality);
        }
        if (fps) {
            // Whole frames per second, the fraction dropped.
            const double whole = std::trunc(std::clamp<double>(*fps, m_options.minFrameRate,
                                                               m_options.maxFrameRate));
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
        co_await answerInput(exchange, generation);
        co_return;
    } else {
        answer.setText(404, notFoundText);
    }
    answer.close();
}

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

QCoro::Task<> LanRelayServer::answerTrust(std::shared_ptr<LanHttpExchange> exchange, int generation)
{
    QPointer<LanRelayServer> self(this);
    LanHttpExchange& answer = *exchange;
    const Json body = json::parseObject(answer.request().body, "请求体");
    const std::optional<QString> deviceId = json::optionalString(body, "deviceId");
    const std::optional<QString> hostname = json::optionalString(body, "hostname");
    const std::optional<QString> peerOs = json::optionalString(body, "peerOs");
    const std::optional<QString> password = json::optionalString(body, "password");
    if (!deviceId || !hostname || !peerOs) {
        answer.setText(400, u"missing viewer info"_s);
        answer.close();
        co_return;
    }
    const bool right = co_await checkTrustPassword(exchange, password, generation);
    if (!self || !right) {
        co_return;
    }
    const auto staleAnswer = [&] {
        answer.setStatus(503);
        answer.close();
    };
    co_await m_host.trustIncomingViewer(*deviceId, *hostname, *peerOs);
    if (!self || stale(generation)) {
        staleAnswer();
        co_return;
    }
    co_await m_host.registerPreviewHost();
    if (!self || stale(generation)) {
        staleAnswer();
        co_return;
    }
    const QString token = newSessionToken();
    m_tokens.insert(token);
    Json granted = Json::object();
    granted["ok"] = true;
    granted["session_token"] = json::toStd(token);
    answer.setJson(200, json::dumpUtf8(granted));
    answer.close();
}

QCoro::Task<bool> LanRelayServer::checkTrustPassword(std::shared_ptr<LanHttpExchange> exchange,
                                                     std::optional<QString> password,
                                                     int generation)
{
    QPointer<LanRelayServer> self(this);
    LanHttpExchange& answer = *exchange;
    // Every wrong or refused attempt gets exactly this answer.
    const auto refuse = [&answer] {
        Json refused = Json::object();
        refused["ok"] = false;
        refused["error"] = "invalid password";
        answer.setJson(401, json::dumpUtf8(refused));
        answer.close();
    };
    const QString address = answer.request().peer.toString();
    const LanTrustThrottle::Admission admission =
        m_trustThrottle.admit(address, m_clock.monotonicMs());
    if (admission.verdict == LanTrustThrottle::Verdict::Refuse) {
        refuse();
        co_return false;
    }
    // From here the address's place is taken and must be given back on every way out.
    const auto unchecked = [&] {
        if (self) {
            m_trustThrottle.release(address);
        }
        if (!answer.abandoned() && (!self || stale(generation))) {
            answer.setStatus(503);
            answer.close();
        }
    };
    if (admission.verdict == LanTrustThrottle::Verdict::Hold) {
        const std::shared_ptr<LanRequestHold> hold =
            LanRequestHold::start(m_clock, admission.holdMs, answer);
        m_holds.append({hold, QString()});
        co_await hold->wait();
        if (!self || stale(generation) || answer.abandoned()) {
            unchecked();
            co_return false;
        }
    }
    const QString active = co_await m_host.getActiveAccessPassword();
    if (!self || stale(generation) || answer.abandoned()) {
        unchecked();
        co_return false;
    }
    if (!password || !sameSecret(*password, active)) {
        m_trustThrottle.failed(address, m_clock.monotonicMs());
        refuse();
        co_return false;
    }
    m_trustThrottle.succeeded(address);
    co_return true;
}

QCoro::Task<> LanRelayServer::answerInput(std::shared_ptr<LanHttpExchange> exchange, int generation)
{
    QPointer<LanRelayServer> self(this);
    LanHttpExchange& answer = *exchange;
    const QString& path = answer.request().path;
    const Json body = json::parseObject(answer.request().body, "请求体");
    DesktopHostService& desktop = m_host.desktopHost();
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
        if (!action || action->isEmpty()) {
            missing(u"missing action"_s);
            co_return;
        }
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
    if (!self || stale(generation)) {
        answer.setStatus(503);
        answer.close();
        co_return;
    }
    answer.setJson(200, okBody(ok));
    answer.close();
}

void LanRelayServer::writeFrame(LanHttpExchange& answer,
                                const std::optional<AndroidHostFrame>& frame) const
{
    if (!frame || frame->bytes.isEmpty()) {
        answer.setText(503, u"frame unavailable"_s);
        return;
    }
    answer.setStatus(200);
    answer.setBody(frame->bytes, "image/jpeg");
    answer.setHeader("X-Tessivo-Width", QByteArray::number(frame->width));
    answer.setHeader("X-Tessivo-Height", QByteArray::number(frame->height));
    answer.setHeader("X-Tessivo-Timestamp", QByteArray::number(frame->timestampMs));
    answer.setHeader("X-Tessivo-Captured-At", QByteArray::number(frame->timestampMs));
    if (const QByteArray tag = pictureTag(); !tag.isEmpty()) {
        answer.setHeader("ETag", tag);
    }
}

void LanRelayServer::refreshPicture()
{
    const std::optional<AndroidHostFrame> frame = m_host.latestFrame();
    if (!frame || frame->bytes.isEmpty()) {
        m_pictureBytes.clear();
        m_pictureStamp = 0;
        return;
    }
    // The same bytes (often the very same buffer, handed back for an
    // unchanged screen) keep the picture's tag.
    if (frame->bytes.size() == m_pictureBytes.size() &&
        (frame->bytes.constData() == m_pictureBytes.constData() ||
         frame->bytes == m_pictureBytes)) {
        return;
    }
    m_pictureBytes = frame->bytes;
    m_pictureStamp = std::max(frame->timestampMs, m_pictureStamp + 1);
}

QByteArray LanRelayServer::pictureTag() const
{
    return m_pictureBytes.isEmpty() ? QByteArray()
                                    : '"' + QByteArray::number(m_pictureStamp) + '"';
}

void LanRelayServer::frameChanged()
{
    const QByteArray before = pictureTag();
    refreshPicture();
    if (pictureTag() != before) {
        releaseHolds(QString(), false);
    }
}

namespace {

/// True when an If-None-Match value names `tag` (or is "*" while there is one).
bool namesTag(const QByteArray& condition, const QByteArray& tag)
{
    if (tag.isEmpty()) {
        return false;
    }
    for (const QByteArray& part : condition.split(',')) {
        const QByteArray item = part.trimmed();
        if (item == "*" || item == tag || item == "W/" + tag) {
            return true;
        }
    }
    return false;
}

} // namespace

QCoro::Task<> LanRelayServer::answerFrame(std::shared_ptr<LanHttpExchange> exchange, QString token,
                                          int generation)
{
    QPointer<LanRelayServer> self(this);
    LanHttpExchange& answer = *exchange;
    m_viewers.insert(token, m_clock.monotonicMs() + m_options.viewerWindowMs);
    m_host.syncCaptureDemand();
    refreshPicture();
    const std::optional<QByteArray> condition = answer.request().header("if-none-match");
    // Only a viewer that names the picture it already shows waits; any other
    // condition (stale, malformed) is answered with the frame at once.
    if (condition && (namesTag(*condition, pictureTag()) || pictureTag().isEmpty())) {
        const QByteArray held = pictureTag();
        const std::shared_ptr<LanRequestHold> hold =
            LanRequestHold::start(m_clock, m_options.frameHold.count(), answer);
        m_holds.append({hold, token});
        const LanRequestHold::End end = co_await hold->wait();
        if (end == LanRequestHold::End::PeerGone) {
            co_return;
        }
        if (!self || stale(generation)) {
            answer.setStatus(503);
            answer.close();
            co_return;
        }
        if (!m_tokens.contains(token)) {
            answer.setText(401, unauthorizedText);
            answer.close();
            co_return;
        }
        refreshPicture();
        if (!held.isEmpty() && pictureTag() == held) {
            answer.setStatus(304);
            answer.setHeader("ETag", held);
            answer.close();
            co_return;
        }
    }
    writeFrame(answer, m_host.latestFrame());
    answer.close();
}

} // namespace tessivo
