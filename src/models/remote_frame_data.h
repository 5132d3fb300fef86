#pragma once

#include <QByteArray>

#include <optional>

namespace tessivo {

/// One viewer frame: one encoded JPEG, PNG or WebP image.
struct RemoteFrameData {
    QByteArray bytes;
    /// Pixels; 0 when unknown.
    int width = 0;
    int height = 0;
    std::optional<qint64> latencyMs;

    /// The viewer clears its latency display when false.
    bool hasLatency() const { return latencyMs.has_value(); }

    bool operator==(const RemoteFrameData&) const = default;
};

} // namespace tessivo
