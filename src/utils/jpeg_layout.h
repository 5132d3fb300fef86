#pragma once

#include <QByteArrayView>

#include <array>
#include <optional>

namespace tessivo {

/// Where a baseline JPEG keeps its frame and scan headers. Read for what
/// the host's strip stitching and the viewer's restart-group decode need.
struct JpegBaselineLayout {
    int width = 0;
    int height = 0;
    /// Offset of the frame header's height field (two bytes).
    qsizetype heightAt = 0;
    /// Offset of the start-of-scan marker, and of the entropy-coded data.
    qsizetype scanAt = 0;
    qsizetype dataAt = 0;
    /// MCUs between restart markers; 0 without a restart interval.
    int restartInterval = 0;
    /// Each component's sampling factors as written: horizontal << 4 | vertical.
    std::array<int, 3> sampling{};
    /// The largest factors, which make the MCU 8 * maxH by 8 * maxV pixels.
    int maxH = 0;
    int maxV = 0;
};

/// The headers of a baseline, 8-bit, three-component JPEG up to its one
/// interleaved, whole-spectrum scan. Nothing for any other kind of picture,
/// an unknown segment before the scan, or headers cut short.
std::optional<JpegBaselineLayout> readJpegBaselineLayout(QByteArrayView jpeg);

} // namespace tessivo
