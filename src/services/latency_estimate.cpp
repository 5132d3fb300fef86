/*
 * Turns frame timestamps into an age in milliseconds for display. estimateFrameLatencyMs first
 * moves each timestamp onto this device's clock through the viewer's clock offset. It then falls
 * back to plain elapsed time via boundedElapsedMs, and last to the caller's value.
 * parseFrameTimestampHeader supplies those timestamps from reply headers.
 */
#include "services/latency_estimate.h"

#include "platform/http_response.h"

#include <algorithm>

namespace tessivo {

std::optional<qint64> boundedElapsedMs(qint64 nowMs, std::optional<qint64> timestampMs)
{
    // Zero and negative timestamps count as absent; the header parser never yields them either.
    if (!timestampMs || *timestampMs <= 0) {
        return std::nullopt;
    }
    const qint64 d = nowMs - *timestampMs;
    if (d < 0 || d > kMaxElapsedMs) {
        return std::nullopt;
    }
    // Example: now 30,000 and timestamp 10,000 give 20,000, which is capped to 9,999; a timestamp
    // 70 s back gives nothing.
    return std::min(d, kMaxShownLatencyMs);
}

std::optional<qint64> estimateFrameLatencyMs(const ViewerTiming& timing,
                                             std::optional<qint64> capturedAtMs,
                                             std::optional<qint64> fallbackMs, qint64 nowMs,
                                             std::optional<qint64> relayReceivedAtMs)
{
    if (const auto& offset = timing.clockOffset) {
        // The latest probe's round trip is preferred over the one stored with the offset, and half
        // of it is the smallest age returned.
        const qint64 roundTrip = timing.lastTransportRttMs.value_or(offset->roundTripMs);
        const qint64 half = roundTrip / 2;
        for (const auto& value : {capturedAtMs, relayReceivedAtMs}) {
            if (!value || *value <= 0) {
                continue;
            }
            // The times come from the wire and another clock: an absurd one
            // must not wrap around into the accepted range.
            qint64 local = 0;
            qint64 d = 0;
            if (__builtin_sub_overflow(nowMs, offset->offsetMs, &local) ||
                __builtin_sub_overflow(local, *value, &d)) {
                continue;
            }
            if (d < -kMaxAheadMs || d > kMaxElapsedMs) {
                continue;
            }
            // Example: a round trip of 40 makes half 20, so a d of 5 becomes 20, and so does a d
            // of −300, which lies within the 2 s allowed ahead.
            return std::clamp(std::max(d, half), qint64(1), kMaxShownLatencyMs);
        }
    }
    // Reached without an offset, or when neither time fit.
    if (auto elapsed = boundedElapsedMs(nowMs, capturedAtMs)) {
        return elapsed;
    }
    if (auto elapsed = boundedElapsedMs(nowMs, relayReceivedAtMs)) {
        return elapsed;
    }
    return fallbackMs;
}

std::optional<qint64> parseFrameTimestampHeader(const HttpResponse& reply, QByteArrayView name)
{
    const QByteArray text = reply.header(name).trimmed();
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value <= 0) {
        return std::nullopt;
    }
    return value;
}

} // namespace tessivo
