#pragma once

#include "services/clock_offset.h"

#include <QByteArrayView>

#include <optional>

namespace tessivo {

struct HttpResponse;

/// What the viewer knows about its link to the frame endpoint; one per
/// service, updated by the "/health" probes.
struct ViewerTiming {
    std::optional<ClockOffset> clockOffset;
    /// The latest probe's round trip.
    std::optional<qint64> lastTransportRttMs;
};

/// Latencies are shown as 1 to 4 digits.
inline constexpr qint64 kMaxShownLatencyMs = 9999;
/// A timestamp further in the past than this is someone else's clock
/// (or a stale frame) and says nothing about this frame's age.
inline constexpr qint64 kMaxElapsedMs = 60000;
/// With a known offset, a capture time this far ahead is still rounding.
inline constexpr qint64 kMaxAheadMs = 2000;

/// now − timestamp when the timestamp is positive and 0 ≤ d ≤ 60 s,
/// at most 9,999.
std::optional<qint64> boundedElapsedMs(qint64 nowMs, std::optional<qint64> timestampMs);

/// How old a frame is on arrival. With a clock offset, the capture time,
/// then the relay's receive time, is moved onto this device's clock (the
/// answer is at least half a round trip, 1 … 9,999); without one, or when
/// neither time fits, the plain elapsed time, else `fallbackMs`.
std::optional<qint64> estimateFrameLatencyMs(const ViewerTiming& timing,
                                             std::optional<qint64> capturedAtMs,
                                             std::optional<qint64> fallbackMs, qint64 nowMs,
                                             std::optional<qint64> relayReceivedAtMs);

/// A header's value when it is a decimal integer above 0.
std::optional<qint64> parseFrameTimestampHeader(const HttpResponse& reply, QByteArrayView name);

} // namespace tessivo
