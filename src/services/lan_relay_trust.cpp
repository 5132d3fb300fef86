// The LAN relay server's trust: the throttled access-password check that
// trades a viewer's password for a session token.
#include "services/lan_relay_server.h"

#include "models/json_read.h"
#include "platform/clock.h"
#include "platform/random_source.h"
#include "services/lan_relay_host.h"
#include "services/lan_request_hold.h"
#include "utils/debug_log.h"

#include <QCryptographicHash>
#include <QPointer>

#include <algorithm>
#include <exception>
#include <functional>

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
    // Not `auto`: a lambda's own type has no linkage, and this frame is compiled in a batch.
    const std::function<void()> staleAnswer = [&] {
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
    const QString address = answer.request().peer.toString();
    const qint64 arrived = m_clock.monotonicMs();
    const qint64 holdMs = m_trustThrottle.limits().hold.count();
    // Every refused attempt, checked or not, gets exactly this answer, and
    // at the same moment after it came.
    // Not `auto`: a lambda's own type has no linkage, and this frame is compiled in a batch.
    const std::function<void()> refuse = [&] {
        if (answer.abandoned()) {
            return;
        }
        if (!self || stale(generation)) {
            answer.setStatus(503);
            answer.close();
            return;
        }
        Json refused = Json::object();
        refused["ok"] = false;
        refused["error"] = "invalid password";
        answer.setJson(401, json::dumpUtf8(refused));
        answer.close();
    };
    const LanTrustThrottle::AttemptId attempt = m_trustThrottle.enqueue(address, arrived);
    const std::shared_ptr<LanRequestHold> queued =
        LanRequestHold::start(m_clock, holdMs, answer);
    keepHold(queued, QString());
    m_trustWaits.insert(attempt, queued);
    dispatchTrustChecks();
    const LanRequestHold::End waited = co_await queued->wait();
    if (!self) {
        refuse();
        co_return false;
    }
    m_trustWaits.remove(attempt);
    if (!m_trustThrottle.granted(attempt) || answer.abandoned() || stale(generation)) {
        // Its time ran out (this is the moment its refusal is due), its peer
        // left, or hosting stopped: nothing counts against the address.
        m_trustThrottle.withdraw(attempt, m_clock.monotonicMs(),
                                 waited == LanRequestHold::End::TimedOut);
        dispatchTrustChecks();
        refuse();
        co_return false;
    }
    std::optional<QString> active;
    try {
        active = co_await m_host.getActiveAccessPassword();
    } catch (const std::exception& error) {
        // No password can be read (no keyring answers), so none is right:
        // the viewer is told what a wrong password tells it.
        debugPrint(tags::app, u"LAN trust: access password unavailable: "_s +
                                  QString::fromUtf8(error.what()));
    }
    if (!self) {
        refuse();
        co_return false;
    }
    if (stale(generation) || answer.abandoned()) {
        m_trustThrottle.withdraw(attempt, m_clock.monotonicMs(), false);
        dispatchTrustChecks();
        refuse();
        co_return false;
    }
    if (active && password && sameSecret(*password, *active)) {
        m_trustThrottle.succeeded(attempt, m_clock.monotonicMs());
        dispatchTrustChecks();
        co_return true;
    }
    m_trustThrottle.failed(attempt, m_clock.monotonicMs());
    dispatchTrustChecks();
    const qint64 left = arrived + holdMs - m_clock.monotonicMs();
    if (left > 0) {
        const std::shared_ptr<LanRequestHold> rest = LanRequestHold::start(m_clock, left, answer);
        keepHold(rest, QString());
        co_await rest->wait();
    }
    refuse();
    co_return false;
}

void LanRelayServer::dispatchTrustChecks()
{
    const qint64 now = m_clock.monotonicMs();
    for (const LanTrustThrottle::AttemptId attempt : m_trustThrottle.grant(now)) {
        const std::shared_ptr<LanRequestHold> hold = m_trustWaits.value(attempt).lock();
        if (hold && !hold->ended()) {
            hold->release();
        } else {
            m_trustThrottle.withdraw(attempt, now, false);
        }
    }
    if (const std::optional<qint64> next = m_trustThrottle.nextGrantMs(now)) {
        m_trustTimer->start(std::max<qint64>(0, *next - now));
    } else {
        m_trustTimer->stop();
    }
}

} // namespace tessivo
