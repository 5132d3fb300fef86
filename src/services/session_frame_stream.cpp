/*
 * Follows one session's frames and emits them as frameReceived items, trying a WebSocket push
 * stream first and polling the session endpoint over HTTP as the fallback. Push needs the relay
 * credentials in the endpoint's query. When push cannot be built, or once it closes through an
 * error, a disconnect, a connect timeout or silence, a polling loop driven by a single-shot timer
 * takes over; a terminated session ends the stream. m_phase moves from Idle through Push and
 * Polling to Ended, while pause() holds the latest item and any end until resume(). The source
 * supplies the clock, endpoint, token, HTTP clients and per-session failure state.
 */
#include "services/session_frame_stream.h"

#include "platform/clock.h"
#include "platform/http_client.h"
#include "services/demo_frame_renderer.h"
#include "services/frame_packet.h"
#include "services/latency_probe.h"
#include "utils/debug_log.h"
#include "utils/image_sniff.h"
#include "utils/spawn.h"

#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>
#include <type_traits>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

void streamLog(const QString& text)
{
    debugPrint(tags::app, text);
}

// Hands a QObject to the event loop for deletion: it may be the one whose
// signal is being delivered right now.
template <typename T> void retire(std::unique_ptr<T>& object)
{
    // Stopped and disconnected first, so nothing more fires into this stream; release leaves the
    // member empty for a later create.
    if (object) {
        if constexpr (std::is_base_of_v<ClockTimer, T>) {
            object->stop();
        }
        object->disconnect();
        object.release()->deleteLater();
    }
}

int headerSide(const HttpResponse& reply, QByteArrayView name)
{
    bool ok = false;
    // A missing or non-numeric header gives 0, which fetchFrame treats as unknown and fills in
    // from the image itself.
    const int value = reply.header(name).trimmed().toInt(&ok);
    return ok ? value : 0;
}

} // namespace

SessionFrameStream::SessionFrameStream(SessionFrameStreamSource& source, QString sessionId,
                                       QString peerDeviceId, Limits limits, QObject* parent)
    : FrameStream(parent), m_source(source), m_sessionId(std::move(sessionId)),
      m_peerDeviceId(std::move(peerDeviceId)), m_limits(limits)
{
}

SessionFrameStream::~SessionFrameStream()
{
    // cancel() retires every timer and the socket before the members go, so none of them signals
    // into a half-destroyed stream.
    cancel();
}

std::optional<QUrl> SessionFrameStream::pushUrl(const QUrl& endpoint)
{
    const QUrlQuery query(endpoint);
    const QString deviceId = query.queryItemValue(u"device_id"_s, QUrl::FullyDecoded);
    const QString token = query.queryItemValue(u"token"_s, QUrl::FullyDecoded);
    // Both relay values are required; without either, start() goes straight to polling.
    if (deviceId.isEmpty() || token.isEmpty()) {
        return std::nullopt;
    }
    QUrl url;
    // https maps to wss and anything else to ws; host and port are kept, and an unset port (-1)
    // stays unset.
    url.setScheme(endpoint.scheme() == u"https"_s ? u"wss"_s : u"ws"_s);
    url.setHost(endpoint.host());
    url.setPort(endpoint.port());
    // The id came from the server: one path segment, whatever it holds.
    url.setPath(u"/ws/viewer/"_s + QString::fromLatin1(QUrl::toPercentEncoding(deviceId)),
                QUrl::StrictMode);
    QUrlQuery socketQuery;
    // Pre-encoded so that '&', '=' or '+' inside the token cannot break the query.
    socketQuery.addQueryItem(u"token"_s, QString::fromLatin1(QUrl::toPercentEncoding(token)));
    url.setQuery(socketQuery);
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

QUrl SessionFrameStream::withSessionToken(const QUrl& endpoint, const std::optional<QString>& token)
{
    if (!token || token->isEmpty()) {
        return endpoint;
    }
    QUrl url = endpoint;
    QUrlQuery query(endpoint);
    // Any session_token already on the endpoint is replaced, so the query carries at most one.
    query.removeAllQueryItems(u"session_token"_s);
    query.addQueryItem(u"session_token"_s, QString::fromLatin1(QUrl::toPercentEncoding(*token)));
    url.setQuery(query);
    return url;
}

void SessionFrameStream::start()
{
    // Only the first start() on a live stream does anything; a second call, or one after cancel(),
    // is ignored.
    if (m_phase != Phase::Idle || m_cancelled) {
        return;
    }
    const std::optional<QUrl> endpoint = m_source.sessionEndpoint(m_sessionId);
    if (endpoint) {
        streamLog(u"watchSessionFrames: trying WebSocket for "_s + m_sessionId);
        if (startPush(*endpoint)) {
            return;
        }
    }
    startPolling(endpoint);
}

void SessionFrameStream::cancel()
{
    // Idempotent, and unlike finish() it emits neither an empty item nor ended().
    if (m_cancelled) {
        return;
    }
    m_cancelled = true;
    m_phase = Phase::Ended;
    stopAll();
}

void SessionFrameStream::pause()
{
    if (m_paused || m_cancelled || m_phase == Phase::Ended) {
        return;
    }
    m_paused = true;
    // The watchdog is dropped so that time spent paused does not count as push silence; the socket
    // stays open and deliver() holds what arrives.
    if (m_watchdog) {
        retire(m_watchdog);
    }
    if (m_pollTimer) {
        // Only the timer stops; a round already in flight finishes and, seeing m_paused, schedules
        // nothing.
        m_pollTimer->stop();
    }
}

void SessionFrameStream::resume()
{
    if (!m_paused || m_cancelled) {
        return;
    }
    m_paused = false;
    QPointer<SessionFrameStream> self(this);
    // Only the latest held item is replayed, because deliver() overwrites earlier ones.
    if (m_heldItem) {
        const auto item = *std::exchange(m_heldItem, std::nullopt);
        Q_EMIT frameReceived(item);
        // A slot on frameReceived may cancel or delete this stream, so the QPointer and the flag
        // are checked before members are touched again.
        if (!self || m_cancelled) {
            return;
        }
    }
    if (std::exchange(m_heldEnd, false)) {
        Q_EMIT ended();
        return;
    }
    if (m_phase == Phase::Push && m_pushConnected && !m_pushClosed) {
        // The silence clock restarts now, so the paused stretch does not trip the watchdog at
        // once.
        m_lastFrameAt = m_source.clock().monotonicMs();
        startWatchdog();
    } else if (m_phase == Phase::Polling && !m_roundInFlight && m_pollTimer &&
               !m_pollTimer->isActive()) {
        // Runs only when no round is running and the timer is idle; a round that was in flight
        // during the pause skipped its own scheduling.
        m_pollTimer->start(m_limits.pollPause.count());
    }
}

// ---- push stream ----

bool SessionFrameStream::startPush(const QUrl& endpoint)
{
    // Returns false only when no push URL can be built; every later socket failure goes through
    // closePush, which falls back to polling.
    const std::optional<QUrl> url = pushUrl(endpoint);
    if (!url) {
        return false;
    }
    m_phase = Phase::Push;
    m_pushEndpoint = endpoint;
    m_socket = std::make_unique<QWebSocket>();
    m_socket->setMaxAllowedIncomingMessageSize(quint64(m_limits.maxFrameBytes));
    m_socket->setMaxAllowedIncomingFrameSize(quint64(m_limits.maxFrameBytes));
    connect(m_socket.get(), &QWebSocket::connected, this, &SessionFrameStream::onPushConnected);
    connect(m_socket.get(), &QWebSocket::binaryMessageReceived, this,
            &SessionFrameStream::onPacket);
    // A disconnect or socket error, before or after connecting, takes the same road: closePush
    // without reporting loss, then polling.
    connect(m_socket.get(), &QWebSocket::disconnected, this, [this] { closePush(false); });
    connect(m_socket.get(), qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError) { closePush(false); });

    m_lastFrameAt = m_source.clock().monotonicMs();
    m_connectTimer = m_source.clock().createTimer();
    m_connectTimer->setSingleShot(true);
    // If the handshake has not finished within webSocketConnect, the push attempt is abandoned.
    connect(m_connectTimer.get(), &ClockTimer::timeout, this, [this] {
        if (!m_pushConnected) {
            closePush(false);
        }
    });
    m_connectTimer->start(m_limits.webSocketConnect.count());
    m_socket->open(*url);
    return true;
}

void SessionFrameStream::onPushConnected()
{
    if (m_pushClosed || m_cancelled) {
        return;
    }
    m_pushConnected = true;
    retire(m_connectTimer);
    m_lastFrameAt = m_source.clock().monotonicMs();
    // While paused, the watchdog waits for resume(), which starts it.
    if (!m_paused) {
        startWatchdog();
    }
    // One probe right away and then one per latencyProbeInterval; probeInBackground drops a probe
    // while another is still running.
    probePush();
    m_probeTimer = m_source.clock().createTimer();
    connect(m_probeTimer.get(), &ClockTimer::timeout, this, &SessionFrameStream::probePush);
    m_probeTimer->start(m_limits.latencyProbeInterval.count());
}

void SessionFrameStream::startWatchdog()
{
    retire(m_watchdog);
    m_watchdog = m_source.clock().createTimer();
    connect(m_watchdog.get(), &ClockTimer::timeout, this, &SessionFrameStream::onWatchdog);
    m_watchdog->start(m_limits.watchdogInterval.count());
}

void SessionFrameStream::probePush()
{
    probeInBackground(m_pushEndpoint, true);
}

void SessionFrameStream::onPacket(const QByteArray& message)
{
    if (m_pushClosed || m_cancelled) {
        return;
    }
    // A terminated session closes push with loss reported: closePush delivers an empty item and
    // afterPush then finishes.
    if (m_source.isSessionTerminated(m_sessionId)) {
        closePush(true);
        return;
    }
    auto frame = frame_packet::decode(message, m_pushRttMs, m_source.clock().wallMs(),
                                      m_source.viewerTiming());
    // An undecodable packet is dropped and does not refresh m_lastFrameAt, so a run of them counts
    // as silence.
    if (!frame) {
        return;
    }
    m_lastFrameAt = m_source.clock().monotonicMs();
    deliver(std::move(frame));
}

void SessionFrameStream::onWatchdog()
{
    if (m_pushClosed || m_cancelled) {
        return;
    }
    if (m_source.isSessionTerminated(m_sessionId)) {
        closePush(true);
        return;
    }
    // With pushSilence 5000 and the last frame at 10000, a check at 15000 gives 5000 ≥ 5000 and
    // closes push; a check at 14999 waits for the next tick.
    if (m_source.clock().monotonicMs() - m_lastFrameAt >= m_limits.pushSilence.count()) {
        closePush(false);
    }
}

void SessionFrameStream::closePush(bool reportLoss)
{
    if (m_pushClosed || m_cancelled) {
        return;
    }
    // Set first and never cleared in this file, so this stream never reopens push and any re-entry
    // from the steps below is ignored.
    m_pushClosed = true;
    retire(m_connectTimer);
    retire(m_watchdog);
    retire(m_probeTimer);
    if (m_socket) {
        QWebSocket* socket = m_socket.get();
        // Cut from this stream before abort(), so the abort's own disconnected or error signal
        // cannot come back here.
        socket->disconnect(this);
        socket->abort();
        retire(m_socket);
    }
    QPointer<SessionFrameStream> self(this);
    // Reporting loss delivers an empty item first; its slot may cancel or delete the stream, hence
    // the QPointer check.
    if (reportLoss) {
        deliver(std::nullopt);
        if (!self || m_cancelled) {
            return;
        }
    }
    afterPush();
}

void SessionFrameStream::afterPush()
{
    if (m_source.isSessionTerminated(m_sessionId)) {
        streamLog(u"watchSessionFrames: session terminated, stopping"_s);
        finish(false);
        return;
    }
    streamLog(u"watchSessionFrames: WebSocket ended, falling through to HTTP polling"_s);
    // The push endpoint is used only for the log line; each round asks the source for the current
    // endpoint.
    startPolling(m_pushEndpoint);
}

// ---- polling ----

void SessionFrameStream::startPolling(const std::optional<QUrl>& firstEndpoint)
{
    streamLog(u"watchSessionFrames: starting HTTP polling for "_s + m_sessionId + u" (endpoint="_s +
        (firstEndpoint ? firstEndpoint->toString() : u"null"_s) + u")"_s);
    m_phase = Phase::Polling;
    m_pollTimer = m_source.clock().createTimer();
    // Single-shot: every round picks its own next pause and restarts this timer.
    m_pollTimer->setSingleShot(true);
    connect(m_pollTimer.get(), &ClockTimer::timeout, this,
            [this] { spawn(pollRound(), u"frame polling"_s); });
    spawn(pollRound(), u"frame polling"_s);
}

std::chrono::milliseconds SessionFrameStream::pollPauseFor(int misses) const
{
    // With manyMisses 3: 0 misses give pollPause, 1 or 2 give pollPauseAfterMiss, 3 or more give
    // pollPauseAfterManyMisses.
    if (misses == 0) {
        return m_limits.pollPause;
    }
    return misses < m_limits.manyMisses ? m_limits.pollPauseAfterMiss
                                        : m_limits.pollPauseAfterManyMisses;
}

QCoro::Task<> SessionFrameStream::pollRound()
{
    QPointer<SessionFrameStream> self(this);
    // Guards against overlap: both a timer tick and resume() can start a round, and a paused
    // stream starts none.
    if (m_cancelled || m_phase != Phase::Polling || m_roundInFlight || m_paused) {
        co_return;
    }
    if (m_source.isSessionTerminated(m_sessionId)) {
        finish(true);
        co_return;
    }
    m_roundInFlight = true;
    const std::optional<QUrl> endpoint = m_source.sessionEndpoint(m_sessionId);
    // max(1, …) keeps a zero or negative setting from dividing by zero; with 5, rounds 0, 5, 10 …
    // also probe latency in the background.
    if (endpoint && m_round % std::max(1, m_limits.healthEveryRounds) == 0) {
        probeInBackground(*endpoint, false);
    }
    Fetched fetched = co_await fetchFrame(endpoint);
    // If the stream was cancelled or is gone after the fetch, m_roundInFlight stays set and no
    // later round starts.
    if (!self || m_cancelled) {
        co_return;
    }
    m_roundInFlight = false;
    std::optional<RemoteFrameData> item;
    // A 304, or a frame with a fresh tag, counts as held; with no misses counted, both wait
    // pollPauseWhenHeld before the next round.
    const bool held = fetched.notModified || fetched.newTag;
    // A 304 delivers no item, only live(), and resets the miss count.
    if (fetched.notModified) {
        m_misses = 0;
        ++m_round;
        if (!m_paused) {
            Q_EMIT live();
            if (!self || m_cancelled) {
                co_return;
            }
        }
        if (!m_paused && m_phase == Phase::Polling) {
            m_pollTimer->start(m_limits.pollPauseWhenHeld.count());
        }
        co_return;
    }
    if (fetched.frame) {
        m_misses = 0;
        item = std::move(fetched.frame);
    } else if (m_source.isSessionTerminated(m_sessionId)) {
        finish(true);
        co_return;
    } else if (!m_source.sessionEndpoint(m_sessionId)) {
        if (!m_demo) {
            m_demo = std::make_unique<DemoFrameRenderer>();
        }
        item = m_demo->renderFrame(m_peerDeviceId, m_sessionId, m_round,
                                   m_source.clock().now().time());
    } else {
        ++m_misses;
        // The empty item may cost the viewer its picture or its online
        // status; only a full answer gives both back, so stop asking for 304s.
        m_heldTag.clear();
    }
    // A new-tag frame with no misses waits pollPauseWhenHeld; a frame without an etag waits
    // pollPause; a second miss in a row waits pollPauseFor(2).
    const auto pause = held && m_misses == 0 ? m_limits.pollPauseWhenHeld : pollPauseFor(m_misses);
    ++m_round;
    deliver(item);
    // Delivery may cancel, end or pause the stream; only a stream that is still polling and
    // unpaused schedules the next round.
    if (!self || m_cancelled || m_phase != Phase::Polling || m_paused) {
        co_return;
    }
    m_pollTimer->start(pause.count());
}

QCoro::Task<SessionFrameStream::Fetched>
SessionFrameStream::fetchFrame(std::optional<QUrl> endpoint)
{
    QPointer<SessionFrameStream> self(this);
    // With no endpoint this returns an empty Fetched, which pollRound turns into a demo frame or a
    // miss.
    if (!endpoint) {
        co_return Fetched{};
    }
    const qint64 startedAt = m_source.clock().monotonicMs();
    const std::optional<QString> token = m_source.sessionToken(m_sessionId);
    HttpRequest request = HttpRequest::get(withSessionToken(*endpoint, token));
    request.totalLimit = m_limits.frameReply;
    request.maxBodyBytes = m_limits.maxFrameBytes;
    // Copied before sending so the reply's tag is compared with the one actually sent.
    const QByteArray sentTag = m_heldTag;
    if (!sentTag.isEmpty()) {
        request.headers.append({"If-None-Match", sentTag});
    }
    HttpResponse reply;
    try {
        reply = co_await m_source.frameClient().send(std::move(request));
    } catch (const HttpError& error) {
        if (!self || m_cancelled) {
            co_return Fetched{};
        }
        // A reply that never finishes is as good as a dead socket: both
        // count toward the 20 s after which the session is over.
        if (error.kind() == HttpError::Kind::Socket || error.kind() == HttpError::Kind::TimedOut) {
            noteSocketFailure();
        }
        co_return Fetched{};
    } catch (const std::exception&) {
        co_return Fetched{};
    }
    if (!self || m_cancelled) {
        co_return Fetched{};
    }
    if (reply.status == 401 || reply.status == 403) {
        // Only the session's current endpoint and token can end it: a
        // refresh may have moved it, and the old endpoint then refuses
        // what was still on its way.
        if (m_source.sessionEndpoint(m_sessionId) == endpoint &&
            m_source.sessionToken(m_sessionId) == token) {
            m_source.terminateSession(m_sessionId);
        }
        co_return Fetched{};
    }
    // A 304 counts only when a tag was sent; without one it falls to the non-200 check below and
    // is a miss.
    if (reply.status == 304 && !sentTag.isEmpty()) {
        m_source.setSocketFailureSince(m_sessionId, std::nullopt);
        co_return Fetched{std::nullopt, true, false};
    }
    // The body must also sniff as a supported image; anything else is a miss, not an error.
    if (reply.status != 200 || !looksLikeSupportedImage(reply.body)) {
        co_return Fetched{};
    }
    int width = headerSide(reply, "x-tessivo-width");
    int height = headerSide(reply, "x-tessivo-height");
    // Header sizes win; only a missing side is read from the image, and it stays 0 if that fails
    // too.
    if (width < 1 || height < 1) {
        const auto size = detectImageDimensions(reply.body);
        if (width < 1) {
            width = size ? size->width() : 0;
        }
        if (height < 1) {
            height = size ? size->height() : 0;
        }
    }
    std::optional<qint64> capturedAt = parseFrameTimestampHeader(reply, "x-tessivo-captured-at");
    if (!capturedAt) {
        capturedAt = parseFrameTimestampHeader(reply, "x-tessivo-timestamp");
    }
    const auto relayAt = parseFrameTimestampHeader(reply, "x-tessivo-relay-received-at");
    // This request's own round trip, clamped to 0 … kMaxShownLatencyMs, is one input to the
    // latency estimate.
    const qint64 elapsed =
        std::clamp(m_source.clock().monotonicMs() - startedAt, qint64(0), kMaxShownLatencyMs);
    RemoteFrameData frame;
    frame.bytes = reply.body;
    frame.width = width;
    frame.height = height;
    frame.latencyMs = estimateFrameLatencyMs(m_source.viewerTiming(), capturedAt, elapsed,
                                             m_source.clock().wallMs(), relayAt);
    m_source.setSocketFailureSince(m_sessionId, std::nullopt);
    // A host that ignores the condition answers the same tag again: the
    // normal pause then keeps the loop from spinning.
    m_heldTag = reply.header("etag");
    // A reply without an etag empties m_heldTag, so the next request is unconditional.
    const bool newTag = !m_heldTag.isEmpty() && m_heldTag != sentTag;
    co_return Fetched{std::move(frame), false, newTag};
}

void SessionFrameStream::noteSocketFailure()
{
    const qint64 now = m_source.clock().monotonicMs();
    const std::optional<qint64> since = m_source.socketFailureSince(m_sessionId);
    // With socketFailureWindow 20000, a first failure at 1000 stamps 1000, one at 15000 does
    // nothing, and one at 21000 ends the session; any frame or counted 304 clears the stamp.
    if (!since) {
        m_source.setSocketFailureSince(m_sessionId, now);
    } else if (now - *since >= m_limits.socketFailureWindow.count()) {
        m_source.terminateSession(m_sessionId);
    }
}

void SessionFrameStream::probeInBackground(const QUrl& endpoint, bool forPush)
{
    // One probe at a time; a probe asked for while another runs is dropped, not queued.
    if (m_probeInFlight) {
        return;
    }
    m_probeInFlight = true;
    QPointer<SessionFrameStream> self(this);
    spawn(
        [self, endpoint, forPush]() -> QCoro::Task<> {
            auto result = co_await probeTransportLatency(self->m_source.controlClient(), endpoint,
                                                         self->m_source.clock(),
                                                         self->m_limits.probeStepLimit);
            if (!self) {
                co_return;
            }
            self->m_probeInFlight = false;
            if (!result || self->m_cancelled) {
                co_return;
            }
            applyTransportProbe(self->m_source.viewerTiming(), *result,
                                self->m_source.clock().monotonicMs());
            // Only push probes set m_pushRttMs, which onPacket hands to frame decoding.
            if (forPush) {
                self->m_pushRttMs = result->roundTripMs;
            }
        },
        u"frame latency probe"_s);
}

// ---- delivery ----

void SessionFrameStream::deliver(const std::optional<RemoteFrameData>& item)
{
    if (m_cancelled) {
        return;
    }
    // While paused only the latest item is kept: a later frame, or an empty item, overwrites an
    // earlier held one.
    if (m_paused) {
        m_heldItem = item;
        return;
    }
    Q_EMIT frameReceived(item);
}

void SessionFrameStream::finish(bool withEmptyItem)
{
    // Runs once; cancel() also sets Ended, so a finish() after cancel emits nothing.
    if (m_phase == Phase::Ended) {
        return;
    }
    m_phase = Phase::Ended;
    stopAll();
    QPointer<SessionFrameStream> self(this);
    if (withEmptyItem) {
        deliver(std::nullopt);
        if (!self || m_cancelled) {
            return;
        }
    }
    // The end waits for resume(), which emits it after the held item.
    if (m_paused) {
        m_heldEnd = true;
        return;
    }
    Q_EMIT ended();
}

void SessionFrameStream::stopAll()
{
    // Each timer and the socket goes through retire, which also lets this run inside one of their
    // own signal handlers; members that are already empty are skipped.
    retire(m_connectTimer);
    retire(m_watchdog);
    retire(m_probeTimer);
    retire(m_pollTimer);
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        retire(m_socket);
    }
}

} // namespace tessivo
