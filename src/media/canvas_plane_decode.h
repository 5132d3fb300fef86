#pragma once

// A shrunk YCbCr frame decoded as its planes: libjpeg's raw rows of luma
// and chroma are shrunk to the shown size as they come out, and only the
// shown pixels are converted to RGB32. Colour conversion and the shrink so
// run on fewer pixels than when the whole decoded picture is converted
// first and shrunk after.

#include "media/canvas_jpeg_decoder.h"
#include "media/canvas_planar_picture.h"
#include "media/canvas_row_decode.h"

#include <QImage>
#include <QRect>
#include <QSize>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tessivo {

class CanvasRowShrinker;

namespace canvas_planes {

constexpr int planeCount = 3;

/// How a frame's planes come out of libjpeg at a reduction: plane 0 is
/// luma, 1 and 2 chroma of one size.
struct PlaneShape {
    /// Each plane's rows per MCU row of the picture (which is `mcuRows`
    /// picture rows high), its width and the width libjpeg writes.
    std::array<int, planeCount> rowsPerMcuRow{};
    int mcuRows = 0;
    std::array<int, planeCount> width{};
    std::array<int, planeCount> paddedWidth{};
    /// Luma plane over chroma plane, each way: 1 or 2, not both 1.
    int chromaH = 1;
    int chromaV = 1;
    /// Decoded with the accurate DCT and its chroma upsampled smoothly when
    /// converted, as libjpeg does, for a picture shown at its own size; else
    /// the fast DCT, and each chroma sample covers its pixels.
    bool smooth = false;
    bool operator==(const PlaneShape&) const = default;

    /// Rows of plane `plane` for `height` rows of the picture.
    int planeRows(int height, int plane) const
    {
        return int((qint64(height) * rowsPerMcuRow[size_t(plane)] + mcuRows - 1) / mcuRows);
    }
    /// The shown size of plane `plane` for a picture shown at `shown`.
    QSize shownSize(QSize shown, int plane) const
    {
        return plane == 0 ? shown
                          : QSize((shown.width() + chromaH - 1) / chromaH,
                                  (shown.height() + chromaV - 1) / chromaV);
    }
};

/// The planes' shape when a frame of `own` pixels decodes at `scale` as
/// three-component YCbCr whose chroma planes come out at half of luma's
/// resolution one way or both; nothing for any other frame.
std::optional<PlaneShape> planeShapeOf(const std::uint8_t* jpeg, size_t size, QSize own,
                                       CanvasJpegDecoder::Scale scale);

/// The shown-size planes of a picture, their shrinkers, and the decoded
/// planes' rows at the edges of restart intervals: kept between frames.
struct PlaneSet {
    PlaneShape shape;
    QSize decoded;
    QSize shown;
    std::unique_ptr<CanvasRowShrinker> luma;
    std::unique_ptr<CanvasRowShrinker> chroma;
    /// The shown planes, and those before them once their viewer lets them
    /// go: written into while the current ones are still shown would copy
    /// them whole.
    std::array<QImage, planeCount> planes;
    std::array<QImage, planeCount> spares;
    std::array<std::uint8_t*, planeCount> data{};
    std::array<size_t, planeCount> stride{};
    std::array<std::vector<std::uint8_t>, planeCount> edges;
    std::array<size_t, planeCount> edgeStride{};

    /// Made ready for frames of `shape` decoded at `decoded` and shown at
    /// `shown`; what it held is kept when those are unchanged.
    void prepare(const PlaneShape& shape, QSize decoded, QSize shown);
    /// Makes the planes this thread's own before a decode writes them: a
    /// plane someone else still holds is left to them, and the decode writes
    /// into the spare, brought up to date first when `keepRows`. Its
    /// planes are then made with `devicePixelRatio`.
    void makeWritable(bool keepRows, qreal devicePixelRatio);
    const CanvasRowShrinker& shrinker(int plane) const { return plane == 0 ? *luma : *chroma; }
    std::uint8_t* row(int plane, int y) const
    {
        return data[size_t(plane)] + size_t(y) * stride[size_t(plane)];
    }
    /// The planes as a picture, shared.
    CanvasPlanarPicture picture() const;
};

/// What one decode of some of a frame's rows does with each plane.
struct PlaneSink {
    PlaneSet* set = nullptr;
    /// Plane rows this decode starts at in the whole decoded planes.
    std::array<int, planeCount> sourceTop{};
    /// Shown rows of each plane to shrink as their source rows come in.
    std::array<int, planeCount> shrinkFrom{};
    std::array<int, planeCount> shrinkTo{};
    /// Keeps the rows at the edges of restart intervals of `intervalRows`
    /// picture rows in the set's edges, and reads those it needs from there.
    int intervalRows = 0;
    /// Shown rows of the picture to convert into the RGB32 rows at `out`
    /// once their planes' rows are shrunk; none without `out`.
    std::uint8_t* out = nullptr;
    size_t outStride = 0;
    int convertFrom = 0;
    int convertTo = 0;
};

/// What a thread decoding planes needs of its own, kept between frames.
struct PlaneBuffers {
    std::array<canvas_rows::ShrinkBuffers, planeCount> planes;
};

/// Decodes `size` bytes of `jpeg`, `own` pixels, at `scale` into `sink`,
/// whose planes have `shape`: whether every row came out.
bool decodePlanes(const std::uint8_t* jpeg, size_t size, QSize own, CanvasJpegDecoder::Scale scale,
                  const PlaneShape& shape, const PlaneSink& sink, PlaneBuffers& buffers,
                  const std::atomic<bool>* cancelled);

/// Shown rows of a plane whose source rows all lie in [from, to), and
/// those that average any row of it.
std::pair<int, int> rowsWithin(const CanvasRowShrinker& shrinker, int from, int to);
std::pair<int, int> rowsReaching(const CanvasRowShrinker& shrinker, int from, int to);

/// Shrinks shown rows [from, to) of plane `plane` from the set's edges,
/// which hold every source row they average.
void shrinkFromEdges(PlaneSet& set, int plane, int from, int to,
                     canvas_rows::ShrinkBuffers& buffers);

/// Converts `area` of a picture whose planes start at `rows` into the RGB32
/// pixels at `out` (the area's top left), `outStride` apart: chroma at
/// 1/chromaH by 1/chromaV of luma each covering its pixels, or, `smooth`,
/// at half each way (`chroma` pixels) upsampled smoothly as libjpeg does.
void convertPlanes(const std::array<const std::uint8_t*, planeCount>& rows,
                   const std::array<size_t, planeCount>& strides, int chromaH, int chromaV,
                   bool smooth, QSize chroma, const QRect& area, std::uint8_t* out,
                   size_t outStride);

/// Converts shown rows [from, to) of the set's planes into the RGB32 rows
/// at `out`, `outStride` apart.
void convertRows(const PlaneSet& set, std::uint8_t* out, size_t outStride, int from, int to);

} // namespace canvas_planes

} // namespace tessivo
