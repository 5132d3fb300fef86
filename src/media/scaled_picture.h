#pragma once

#include "media/canvas_row_shrinker.h"
#include "media/grabbed_image.h"

#include <QSize>

#include <cstdint>
#include <utility>
#include <vector>

namespace tessivo {

/// A kept copy of a grab shrunk to a smaller size with the area (box)
/// filter, brought up to date row by row. A row of the copy averages only
/// the source rows its area overlaps, with integer weights, so scaling again
/// just the rows a change reaches gives, bit for bit, the rows a whole scale
/// of the new picture gives.
class ScaledPicture {
public:
    /// `target` is at most `source` on each side, and neither is empty.
    ScaledPicture(QSize source, QSize target);

    QSize sourceSize() const { return m_shrinker.from(); }
    QSize size() const { return m_shrinker.to(); }
    /// The copy's pixels, in the layout of a grab.
    GrabbedImage picture() const;

    /// The rows [first, end) of the copy whose area overlaps source rows
    /// [top, bottom]; the columns likewise.
    std::pair<int, int> rowsReached(int top, int bottom) const;
    std::pair<int, int> columnsReached(int left, int right) const;
    /// Scales rows [first, end) of the copy from `source` (of sourceSize()).
    /// Threads may scale different rows at once.
    void scaleRows(const GrabbedImage& source, int first, int end);

private:
    CanvasRowShrinker m_shrinker;
    int m_stride = 0;
    std::vector<std::uint8_t> m_pixels;
};

} // namespace tessivo
