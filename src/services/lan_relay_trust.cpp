// The LAN relay server's trust: the throttled access-password check that
// trades a viewer's password for a session token.
#include "services/lan_relay_server.h"

#include "models/json_read.h"
#include "platform/clock.h"
#include "platform/random_source.h"
#include "services/lan_relay_host.h"
#include "services/lan_request_hold.h"

#include <QCryptographicHash>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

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

} // namespace

QString LanRelayServer::newSessionToken()
{
    return QString::fromLatin1(m_random.bytes(32).toHex());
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

} // namespace tessivo
