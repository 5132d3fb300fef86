/*
 * Estimates this device's clock offset from replies that carry the other side's time in
 * "server_time_ms". serverTimeFromBody extracts that time from a JSON body as a 64-bit integer.
 * sample turns one request's send and receive times into an offset and decides whether it replaces
 * the previous estimate. sampleFromBody chains the two and leaves the estimate alone when a body
 * has no usable time.
 */
#include "services/clock_offset.h"

#include "models/json_read.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace tessivo {

std::optional<ClockOffset> ClockOffset::sample(const std::optional<ClockOffset>& previous,
                                               qint64 receivedAtMs, qint64 sentAtMs,
                                               qint64 serverTimeMs, qint64 nowMs)
{
    // A non-positive server time, or a reply received before it was sent, is unusable, so the
    // previous estimate stands.
    if (serverTimeMs <= 0 || receivedAtMs < sentAtMs) {
        return previous;
    }
    const qint64 roundTrip = receivedAtMs - sentAtMs;
    if (roundTrip > kMaxRoundTripMs) {
        return previous;
    }
    // Integer division truncates toward zero, as the midpoint rule wants.
    const qint64 offset = (sentAtMs + receivedAtMs) / 2 - serverTimeMs;
    const ClockOffset fresh{offset, roundTrip, nowMs};
    if (!previous) {
        return fresh;
    }
    // An estimate older than kMaxAgeMs yields to any usable sample. A younger one yields only to
    // an equal or shorter round trip.
    if (nowMs - previous->sampledAtMs > kMaxAgeMs || roundTrip <= previous->roundTripMs) {
        return fresh;
    }
    return previous;
}

std::optional<qint64> ClockOffset::serverTimeFromBody(QByteArrayView body)
{
    if (body.isEmpty()) {
        return std::nullopt;
    }
    const auto json = json::parseOrDiscarded(body);
    if (json.is_discarded() || !json.is_object()) {
        return std::nullopt;
    }
    const auto it = json.find("server_time_ms");
    if (it == json.end() || !it->is_number()) {
        return std::nullopt;
    }
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        // Unsigned values above the qint64 maximum are rejected rather than wrapped to negative.
        if (value > std::uint64_t(std::numeric_limits<qint64>::max())) {
            return std::nullopt;
        }
        return qint64(value);
    }
    if (it->is_number_integer()) {
        return it->get<qint64>();
    }
    const double value = it->get<double>();
    // A fraction is cut off; a value no integer can hold is no time.
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) {
        return std::nullopt;
    }
    return qint64(std::trunc(value));
}

void ClockOffset::sampleFromBody(std::optional<ClockOffset>& estimate, QByteArrayView body,
                                 qint64 receivedAtMs, qint64 sentAtMs, qint64 nowMs)
{
    if (const auto serverTime = serverTimeFromBody(body)) {
        estimate = sample(estimate, receivedAtMs, sentAtMs, *serverTime, nowMs);
    }
}

} // namespace tessivo
