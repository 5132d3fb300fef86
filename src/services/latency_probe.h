#pragma once

#include "services/latency_estimate.h"

#include <QCoro/QCoroTask>
#include <QUrl>

#include <chrono>
#include <optional>

namespace tessivo {

class Clock;
class HttpClient;

/// One measurement of the link to a frame endpoint.
struct TransportProbeResult {
    qint64 roundTripMs = 0;  ///< 1 … 9,999
    qint64 sentAtMs = 0;     ///< epoch ms
    qint64 receivedAtMs = 0; ///< epoch ms, sent + the round trip measured on the monotonic clock
    std::optional<qint64> serverTimeMs;
};

/// The "/health" address of a frame endpoint: its scheme, host and explicit
/// port, no query (the endpoint's credentials stay off the probe).
QUrl transportProbeUrl(const QUrl& endpoint);

/// GETs "/health" with `client` and measures the round trip; nothing when
/// the answer is not 200 or anything fails. The caller applies the result
/// (after checking it still cares) with applyTransportProbe().
QCoro::Task<std::optional<TransportProbeResult>>
probeTransportLatency(HttpClient& client, QUrl endpoint, const Clock& clock,
                      std::chrono::milliseconds stepLimit = std::chrono::seconds(2));

/// Stores the round trip and feeds the server time into the clock offset.
/// `nowMs` dates the offset sample (monotonic).
void applyTransportProbe(ViewerTiming& timing, const TransportProbeResult& result, qint64 nowMs);

} // namespace tessivo
