/*
 * Measures the link to a frame endpoint with one GET of its /health path and folds the result into
 * ViewerTiming. probeTransportLatency times the request on the monotonic clock, dates it on the
 * wall clock, and gives nothing on any failure. applyTransportProbe stores the round trip and,
 * when the body held a server time, adds a clock offset sample.
 */
#include "services/latency_probe.h"

#include "platform/clock.h"
#include "platform/http_client.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessivo {

QUrl transportProbeUrl(const QUrl& endpoint)
{
    QUrl url;
    url.setScheme(endpoint.scheme());
    url.setHost(endpoint.host());
    // An endpoint without an explicit port gives −1, which leaves the scheme's default port.
    url.setPort(endpoint.port());
    url.setPath(u"/health"_s);
    return url;
}

QCoro::Task<std::optional<TransportProbeResult>>
probeTransportLatency(HttpClient& client, QUrl endpoint, const Clock& clock,
                      std::chrono::milliseconds stepLimit)
{
    HttpRequest request = HttpRequest::get(transportProbeUrl(endpoint));
    request.headersLimit = stepLimit;
    request.bodyLimit = stepLimit;
    // A health answer is a small object; anything big is not one.
    request.maxBodyBytes = 64 * 1024;
    const qint64 sentWall = clock.wallMs();
    const qint64 sentMono = clock.monotonicMs();
    HttpResponse reply;
    try {
        reply = co_await client.send(std::move(request));
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    if (reply.status != 200) {
        co_return std::nullopt;
    }
    // The interval on the monotonic clock: a wall-clock jump while waiting
    // must not read as a slow (or negative) round trip.
    const qint64 elapsed = clock.monotonicMs() - sentMono;
    TransportProbeResult result;
    result.roundTripMs = std::clamp(elapsed, qint64(1), kMaxShownLatencyMs);
    result.sentAtMs = sentWall;
    // Example: an elapsed 12,000 shows 9,999 as the round trip, yet receivedAtMs is sent plus the
    // full 12,000.
    result.receivedAtMs = sentWall + std::max(elapsed, qint64(0));
    result.serverTimeMs = ClockOffset::serverTimeFromBody(reply.body);
    co_return result;
}

void applyTransportProbe(ViewerTiming& timing, const TransportProbeResult& result, qint64 nowMs)
{
    timing.lastTransportRttMs = result.roundTripMs;
    // Without a server time, the previous offset is kept unchanged.
    if (result.serverTimeMs) {
        timing.clockOffset = ClockOffset::sample(timing.clockOffset, result.receivedAtMs,
                                                 result.sentAtMs, *result.serverTimeMs, nowMs);
    }
}

} // namespace tessivo
