#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <optional>

namespace tessivo {

/// An estimate of this device's clock against another clock (a frame
/// endpoint's or the server's), from one request's send and receive times
/// and the time the other side wrote into its answer.
struct ClockOffset {
    qint64 offsetMs = 0;    ///< this device's clock minus the other clock
    qint64 roundTripMs = 0; ///< round trip of the sample that set it
    qint64 sampledAtMs = 0; ///< when it was set, on the `nowMs` clock of sample()

    bool operator==(const ClockOffset&) const = default;

    /// A sample older than this is replaced by any new one.
    static constexpr qint64 kMaxAgeMs = 120000;
    /// Samples with a longer round trip say too little and are dropped.
    static constexpr qint64 kMaxRoundTripMs = 5000;

    /// The estimate after one sample (all but `nowMs` epoch milliseconds):
    /// the previous one when the sample is unusable, or when it is younger
    /// than kMaxAgeMs and had a shorter round trip. `nowMs` only dates the
    /// estimate; pass a monotonic clock so a wall-clock jump cannot make an
    /// old sample look fresh.
    static std::optional<ClockOffset> sample(const std::optional<ClockOffset>& previous,
                                             qint64 receivedAtMs, qint64 sentAtMs,
                                             qint64 serverTimeMs, qint64 nowMs);

    /// "server_time_ms" of a JSON object body as an integer; nothing for an
    /// empty body, invalid JSON, another shape or a non-number.
    static std::optional<qint64> serverTimeFromBody(QByteArrayView body);

    /// Feeds the "server_time_ms" of a reply body into `estimate`; a body
    /// without one leaves it as it is.
    static void sampleFromBody(std::optional<ClockOffset>& estimate, QByteArrayView body,
                               qint64 receivedAtMs, qint64 sentAtMs, qint64 nowMs);
};

} // namespace tessivo
