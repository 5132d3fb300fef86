#pragma once

#include <QByteArrayView>

#include <array>
#include <optional>
#include <vector>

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

/// A baseline picture cut by restart markers into intervals of whole MCU
/// rows, or into equal pieces of each MCU row, as the desktop host writes
/// its pictures: where each interval's entropy-coded bytes lie. A band is
/// the run of intervals that covers whole MCU rows: a single interval of
/// whole rows, or the pieces of one row.
struct JpegRestartIntervals : JpegBaselineLayout {
    /// Picture rows in one band (the last may have fewer).
    int intervalRows = 0;
    /// Intervals in one band, left to right.
    int intervalsPerBand = 1;
    /// Each interval's entropy-coded bytes: from its first byte up to the
    /// restart marker (or end of image) that ends it.
    std::vector<qsizetype> intervalStart;
    std::vector<qsizetype> intervalEnd;

    int bandCount() const { return int(intervalStart.size()) / intervalsPerBand; }
};

/// The intervals of a picture `readJpegBaselineLayout` reads whose restart
/// interval is a whole number of MCU rows, or divides one, and whose markers
/// stand exactly where that interval puts them, numbered in turn, up to the
/// end-of-image marker. Nothing for fewer than two intervals, a marker
/// missing, out of place or out of turn, any other marker in the scan, or
/// bytes cut short.
std::optional<JpegRestartIntervals> readJpegRestartIntervals(QByteArrayView jpeg);

/// Where the `count` restart intervals of the scan whose entropy-coded data
/// starts at `dataAt` lie: restart markers numbered in turn from RST0, the
/// last interval ended by the end-of-image marker. False when there are more
/// or fewer, a marker is out of turn or another one stands in the scan.
bool findRestartIntervals(QByteArrayView jpeg, qsizetype dataAt, int count, std::vector<qsizetype>& starts,
                          std::vector<qsizetype>& ends);

/// The intervals of `next` whose entropy-coded bytes differ from those of
/// the same interval of `previous`, in order; the number of the marker that
/// ends an interval is not part of it. Nothing when the two do not decode
/// alike apart from those bytes: headers not byte for byte the same (size,
/// tables, sampling, interval), or another count of intervals. Each layout
/// must be the one read from its bytes; offsets outside them count as a
/// difference in headers.
std::optional<std::vector<int>> changedJpegIntervals(QByteArrayView previous,
                                                     const JpegRestartIntervals& previousLayout,
                                                     QByteArrayView next,
                                                     const JpegRestartIntervals& nextLayout);

} // namespace tessivo
