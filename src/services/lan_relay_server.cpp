// The LAN relay server's core: binding and closing, session tokens, viewing
// windows and held requests, shared by the desktop and the mobile route sets.
#include "services/lan_relay_server.h"

#include "models/app_error.h"
#include "platform/clock.h"
#include "platform/clock_timer.h"
#include "services/lan_peer_policy.h"
#include "services/lan_relay_host.h"
#include "services/lan_request_hold.h"
#include "utils/debug_log.h"

#include <QPointer>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace tessivo {

// Unset interfaces and host names get their system defaults here, so later code can dereference
// both without checks. The single-shot trust timer calls dispatchTrustChecks on timeout.
LanRelayServer::LanRelayServer(LanRelayHost& host, const Clock& clock, RandomSource& random,
                               Options options, QObject* parent)
    : QObject(parent), m_host(host), m_clock(clock), m_random(random),
      m_options(std::move(options)), m_trustThrottle(m_options.trust)
{
    if (!m_options.interfaces) {
        m_options.interfaces = &systemLanInterfaces;
    }
    if (!m_options.hostNames) {
        m_options.hostNames = lanOwnHostNames();
    }
    m_trustTimer = m_clock.createTimer();
    m_trustTimer->setSingleShot(true);
    connect(m_trustTimer.get(), &ClockTimer::timeout, this, [this] { dispatchTrustChecks(); });
}

// Destruction closes the server at once, without the close delay that close() waits for.
LanRelayServer::~LanRelayServer()
{
    if (m_server) {
        m_server->close();
    }
}

quint16 LanRelayServer::port() const
{
    // Before a successful ensureStarted, and after close, this gives 0.
    return m_server ? m_server->port() : 0;
}

std::optional<QString> LanRelayServer::resolveLocalIpv4() const
{
    return tessivo::resolveLocalIpv4(m_options.interfaces, m_mobile ? LanAddressScores::mobile
                                                                    : LanAddressScores::desktop);
}

bool LanRelayServer::hasWatchingViewer(qint64 nowMs) const
{
    // m_viewers maps a token to the time its viewing window ends. A viewer counts while that time
    // is after nowMs: a window ending at 5000 no longer counts at 5000, matching the <= in
    // sweepLanViewers.
    return std::any_of(m_viewers.cbegin(), m_viewers.cend(),
                       [nowMs](qint64 until) { return until > nowMs; });
}

void LanRelayServer::sweepLanViewers(qint64 nowMs)
{
    m_viewers.removeIf([nowMs](const auto& entry) { return entry.value() <= nowMs; });
}

// Gives none when no viewer is watching. Otherwise it gives the highest rate among watching
// viewers, where a viewer without a quality request counts at defaultFrameRate. For example, a
// viewer set to 10 and an unset one with a default of 15 give 15.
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

// trustToo is false, so this releases every token hold but leaves trust holds waiting.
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
        // A hold with an empty token is a trust hold, released only when trustToo is set. Any
        // other hold is released when the given token is empty or equal to its own. For example,
        // ("a", false) releases the holds of "a" and keeps those of "b" and the trust holds.
        const bool match = held.token.isEmpty() ? trustToo : token.isEmpty() || held.token == token;
        if (match) {
            hold->release();
        } else {
            m_holds.append(held);
        }
    }
}

void LanRelayServer::keepHold(const std::shared_ptr<LanRequestHold>& hold, const QString& token)
{
    // Dead or ended entries are pruned on each add, so the list does not grow with finished
    // requests.
    m_holds.removeIf([](const HeldRequest& held) {
        const std::shared_ptr<LanRequestHold> kept = held.hold.lock();
        return !kept || kept->ended();
    });
    m_holds.append({hold, token});
}

// Does nothing while hosting is off or a server already runs. The hosting generation is taken
// before binding and checked again after binding and before publishing, so a switch-off or restart
// in between discards the new server. Throws AppError when neither port binds.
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
            // The small limit is captured by value so it stays usable after the owner is gone.
            return self ? self->bodyLimitFor(head) : smallBody;
        });
    if (!server->listen(m_options.bindAddress, m_options.preferredPort)) {
        debugPrint(tags::app,
                   u"LAN relay: port "_s + preferred + u" occupied, using random port"_s);
        // Port 0 lets the system choose a free port.
        if (!server->listen(m_options.bindAddress, 0)) {
            throw AppError(u"LAN relay: no port could be bound: "_s + server->errorString(),
                           u"lan_relay_bind_failed"_s);
        }
    }
    if (!m_host.hostCurrent(generation)) {
        // This server was never stored, so closing it here is its whole cleanup.
        server->close();
        co_return;
    }
    m_server = std::move(server);
    m_generation = generation;
    const std::optional<QString> address = resolveLocalIpv4();
    if (!m_host.hostCurrent(generation)) {
        // The server is owned by now, so close() tears it down and signals the change.
        co_await close(true);
        co_return;
    }
    const QString port = QString::number(m_server->port());
    debugPrint(tags::app,
               u"LAN relay: localIp="_s + address.value_or(u"null"_s) + u", port="_s + port);
    // Without a LAN address, the published endpoint falls back to loopback.
    m_endpoint = address.value_or(u"127.0.0.1"_s) + u":"_s + port;
    debugPrint(tags::app, u"LAN relay endpoint: "_s + *m_endpoint);
    Q_EMIT changed();
}

// The server is moved out first, so port() gives 0 and a new ensureStarted can bind while the old
// one waits out the close delay. All sessions and holds, trust holds included, are released, and
// capture demand is re-evaluated for the emptied viewer list.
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
    // The owner may be destroyed during the sleep, so the signal goes out only through a live
    // self.
    if (notify && self) {
        Q_EMIT self->changed();
    }
}

bool LanRelayServer::stale(int generation) const
{
    // A server belongs to the generation that was current when it started; any other generation is
    // stale.
    return !m_host.hostCurrent(generation);
}

// Decided from the request head before the body is read: a known token allows tokenBodyBytes, and
// anything else gets the default HTTP limit.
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
    // When both are present, the query parameter wins over the x-session-token header. Its value
    // is fully percent-decoded.
    if (request.query.hasQueryItem(u"session_token"_s)) {
        return request.query.queryItemValue(u"session_token"_s, QUrl::FullyDecoded);
    }
    return QString::fromUtf8(request.header("x-session-token").value_or(QByteArray()));
}

} // namespace tessivo
