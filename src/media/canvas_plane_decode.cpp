/*
 * Decodes a JPEG's Y, Cb and Cr planes raw through libjpeg, shrinks each plane to its shown size
 * row by row, and can convert shown rows to RGB32 as soon as their luma and chroma are both
 * shrunk. planeShapeOf probes the header once and rejects samplings this path does not take.
 * PlaneSet::prepare sizes the plane images, shrinkers and edge buffers for that shape.
 * decodePlanes streams MCU rows through a per-plane ring into the shrinkers and saves rows near
 * interval boundaries, so shrinkFromEdges can later make shown rows whose source rows span
 * decodes. makeWritable swaps shared planes for private ones before writing, and picture() hands
 * the planes out.
 */
#include "media/canvas_plane_decode.h"

#include "media/canvas_row_shrinker.h"
#include "media/jpeg_jump_errors.h"

// jpeglib.h needs FILE and size_t declared first.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <limits>
#include <utility>

namespace tessivo::canvas_planes {

namespace {

/// Reads the header and sets the raw decode up at `scale`: false when the
/// bytes are not a picture of `own` pixels.
bool startRaw(jpeg_decompress_struct& info, const std::uint8_t* jpeg, size_t size, QSize own,
              CanvasJpegDecoder::Scale scale, bool fast)
{
    jpeg_mem_src(&info, jpeg, static_cast<unsigned long>(size));
    // A header that fails to read, or one of another size than `own`, returns false; the caller
    // still owns `info` and destroys it.
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK ||
        QSize(int(info.image_width), int(info.image_height)) != own) {
        return false;
    }
    // Raw output returns each component's downsampled rows with no colour conversion or
    // upsampling; the scale picks the DCT_scaled_size read below.
    info.raw_data_out = TRUE;
    info.scale_num = unsigned(scale.num);
    info.scale_denom = unsigned(scale.denom);
    // A shrink hides the fast DCT; a picture shown at its own size does not.
    info.dct_method = fast ? JDCT_IFAST : JDCT_ISLOW;
    return true;
}

} // namespace

std::optional<PlaneShape> planeShapeOf(const std::uint8_t* jpeg, size_t size, QSize own,
                                       CanvasJpegDecoder::Scale scale)
{
    jpeg_decompress_struct info;
    JpegJumpErrors errors;
    info.err = errors.install();
    // libjpeg errors land here via the installed handler; the decompressor is destroyed and no
    // shape is reported.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    jpeg_create_decompress(&info);
    // Only three-component 8-bit YCbCr goes the planar way; the fast DCT is fine since nothing is
    // decoded here.
    if (!startRaw(info, jpeg, size, own, scale, true) || info.num_components != planeCount ||
        info.jpeg_color_space != JCS_YCbCr || info.data_precision != 8) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    // Computes DCT_scaled_size and downsampled widths for the chosen scale without starting a
    // decode.
    jpeg_calc_output_dimensions(&info);
    PlaneShape shape;
    // In unscaled picture rows, since it uses DCTSIZE rather than the scaled size; 4:2:0 gives 2 *
    // 8 = 16.
    shape.mcuRows = info.max_v_samp_factor * DCTSIZE;
    for (int c = 0; c < planeCount; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        // Rows each plane gets per read; `width` is the plane's real width, `paddedWidth` the
        // whole blocks libjpeg writes per row.
        shape.rowsPerMcuRow[size_t(c)] = component.v_samp_factor * component.DCT_scaled_size;
        shape.width[size_t(c)] = int(component.downsampled_width);
        shape.paddedWidth[size_t(c)] = int(component.width_in_blocks) * component.DCT_scaled_size;
    }
    const jpeg_component_info* comp = info.comp_info;
    const int lumaAcross = comp[0].h_samp_factor * comp[0].DCT_scaled_size;
    const int chromaAcross = comp[1].h_samp_factor * comp[1].DCT_scaled_size;
    const int lumaDown = shape.rowsPerMcuRow[0];
    const int chromaDown = shape.rowsPerMcuRow[1];
    const bool chromaAlike = comp[1].h_samp_factor == comp[2].h_samp_factor &&
                             comp[1].v_samp_factor == comp[2].v_samp_factor &&
                             comp[1].DCT_scaled_size == comp[2].DCT_scaled_size;
    // The factors were copied to locals above because the decompressor is gone from here on.
    jpeg_destroy_decompress(&info);
    if (!chromaAlike || chromaAcross <= 0 || chromaDown <= 0 || lumaAcross % chromaAcross != 0 ||
        lumaDown % chromaDown != 0) {
        return std::nullopt;
    }
    // Example, 4:2:0 at full scale: luma 2 * 8 = 16 across and down, chroma 1 * 8 = 8, so chromaH
    // = chromaV = 2; 4:2:2 gives 2 and 1.
    shape.chromaH = lumaAcross / chromaAcross;
    shape.chromaV = lumaDown / chromaDown;
    // Chroma as fine as luma (4:4:4, or chroma the library scaled up at a
    // reduction) spares little, and averaged before conversion it shows
    // its ringing around text that converted pixels clip: it goes the RGB way.
    if (shape.chromaH > 2 || shape.chromaV > 2 || shape.chromaH * shape.chromaV == 1 ||
        shape.rowsPerMcuRow[0] > 2 * DCTSIZE) {
        // The refusal of luma MCU rows over 2 * DCTSIZE keeps every plane's rows within the 2 *
        // DCTSIZE row pointers decodePlanes builds per read, as chroma rows divide luma rows.
        return std::nullopt;
    }
    return shape;
}

void PlaneSet::prepare(const PlaneShape& next, QSize decodedSize, QSize shownSize)
{
    // An unchanged shape and sizes keep everything, including edge rows saved by earlier decodes.
    if (luma && shape == next && decoded == decodedSize && shown == shownSize) {
        return;
    }
    shape = next;
    decoded = decodedSize;
    shown = shownSize;
    luma = std::make_unique<CanvasRowShrinker>(QSize(next.width[0], decodedSize.height()),
                                               shownSize, 1);
    // The decoded chroma plane is as many rows as the chroma of the picture.
    const int chromaRows = (decodedSize.height() + next.chromaV - 1) / next.chromaV;
    // Chroma rows round up: a decoded height of 1001 with chromaV 2 gives 501 source rows.
    chroma = std::make_unique<CanvasRowShrinker>(QSize(next.width[1], chromaRows),
                                                 next.shownSize(shownSize, 1), 1);
    for (int c = 0; c < planeCount; ++c) {
        planes[size_t(c)] = QImage(next.shownSize(shownSize, c), QImage::Format_Grayscale8);
        // Spares are dropped since their size may no longer match; edges are zero-filled, one
        // padded row per source row of the plane's shrinker.
        spares[size_t(c)] = QImage();
        data[size_t(c)] = planes[size_t(c)].bits();
        stride[size_t(c)] = size_t(planes[size_t(c)].bytesPerLine());
        edgeStride[size_t(c)] = size_t(next.paddedWidth[size_t(c)]) + CanvasRowShrinker::rowPadding;
        edges[size_t(c)].assign(edgeStride[size_t(c)] * size_t(shrinker(c).from().height()), 0);
    }
}

void PlaneSet::makeWritable(bool keepRows, qreal devicePixelRatio)
{
    for (size_t c = 0; c < planes.size(); ++c) {
        QImage& plane = planes[c];
        // A shared plane is never written in place: it gets a private image, the spare when that
        // is unshared and the same size, otherwise a new one.
        if (!plane.isDetached()) {
            QImage& spare = spares[c];
            QImage fresh = spare.isDetached() && spare.size() == plane.size()
                               ? std::exchange(spare, QImage())
                               : QImage(plane.size(), QImage::Format_Grayscale8);
            // keepRows carries over rows already shrunk into the old image.
            if (keepRows) {
                std::memcpy(fresh.bits(), plane.constBits(), size_t(plane.sizeInBytes()));
            }
            // The shared image becomes the spare, reusable once its other holders release it.
            spare = std::exchange(plane, std::move(fresh));
        }
        // Set while the plane is this thread's alone: on a shared one it
        // would copy the plane.
        plane.setDevicePixelRatio(devicePixelRatio);
        // Re-read after any swap, as the rows may now live in another buffer.
        data[c] = plane.bits();
        stride[c] = size_t(plane.bytesPerLine());
    }
}

CanvasPlanarPicture PlaneSet::picture() const
{
    // The QImages are shared, so makeWritable must run before this set writes into them again.
    return {planes, shape.chromaH, shape.chromaV, shape.smooth};
}

std::pair<int, int> rowsWithin(const CanvasRowShrinker& shrinker, int from, int to)
{
    // Skips shown rows starting before `from`, then takes rows whose source rows end by `to`; with
    // rows reading from 0, 2 and 4, three rows each, [2, 5) gives {1, 2}.
    const int height = shrinker.to().height();
    int y = 0;
    while (y < height && shrinker.firstSourceRow(y) < from) {
        ++y;
    }
    const int first = y;
    while (y < height && shrinker.firstSourceRow(y) + shrinker.sourceRowCount(y) <= to) {
        ++y;
    }
    return {first, y};
}

std::pair<int, int> rowsReaching(const CanvasRowShrinker& shrinker, int from, int to)
{
    // Shown rows reading any row of [from, to); the same rows and [2, 5) give {0, 3}, as row 0
    // also reads row 2.
    const int height = shrinker.to().height();
    int y = 0;
    while (y < height && shrinker.firstSourceRow(y) + shrinker.sourceRowCount(y) <= from) {
        ++y;
    }
    const int first = y;
    while (y < height && shrinker.firstSourceRow(y) < to) {
        ++y;
    }
    return {first, y};
}

void shrinkFromEdges(PlaneSet& set, int plane, int from, int to,
                     canvas_rows::ShrinkBuffers& buffers)
{
    const CanvasRowShrinker& shrinker = set.shrinker(plane);
    buffers.taps.resize(size_t(shrinker.maxSourceRows()));
    buffers.scratch.resize(shrinker.scratchBytes());
    const std::uint8_t* edges = set.edges[size_t(plane)].data();
    // Shrinks shown rows only from saved edge rows, indexed by whole-plane source row; the buffers
    // are grown first to the shrinker's largest tap count and scratch size.
    for (int y = from; y < to; ++y) {
        const int first = shrinker.firstSourceRow(y);
        for (int i = 0; i < shrinker.sourceRowCount(y); ++i) {
            buffers.taps[size_t(i)] = edges + size_t(first + i) * set.edgeStride[size_t(plane)];
        }
        shrinker.shrinkRow(y, buffers.taps.data(), set.row(plane, y), buffers.scratch.data());
    }
}

void convertRows(const PlaneSet& set, std::uint8_t* out, size_t outStride, int from, int to)
{
    if (from >= to) {
        return;
    }
    const std::array<const std::uint8_t*, planeCount> rows{set.data[0], set.data[1], set.data[2]};
    // Full-width shown rows; `out` moves to row `from` because convertPlanes takes the area's top
    // left.
    convertPlanes(rows, set.stride, set.shape.chromaH, set.shape.chromaV, set.shape.smooth,
                  set.planes[1].size(), QRect(0, from, set.shown.width(), to - from),
                  out + size_t(from) * outStride, outStride);
}

/// Only plain C structs live in this frame, as the jump out of the
/// library's error handler skips destructors; the buffers are set up first.
bool decodePlanes(const std::uint8_t* jpeg, size_t size, QSize own, CanvasJpegDecoder::Scale scale,
                  const PlaneShape& shape, const PlaneSink& sink, PlaneBuffers& buffers,
                  const std::atomic<bool>* cancelled)
{
    PlaneSet& set = *sink.set;
    // Each plane's ring holds one read of rows beside those a shown row
    // still to shrink may average.
    std::uint8_t* ring[planeCount];
    int ringRows[planeCount];
    size_t ringStride[planeCount];
    const std::uint8_t** taps[planeCount];
    std::uint8_t* scratch[planeCount];
    int planeHeight[planeCount];
    int intervalPlaneRows[planeCount];
    int edgeRows[planeCount];
    for (int c = 0; c < planeCount; ++c) {
        const CanvasRowShrinker& shrinker = set.shrinker(c);
        canvas_rows::ShrinkBuffers& mine = buffers.planes[size_t(c)];
        // Example: chroma reading 8 rows per read with a shrinker of up to 3 source rows gives an
        // 11-row ring.
        ringRows[c] = shape.rowsPerMcuRow[size_t(c)] + shrinker.maxSourceRows();
        ringStride[c] = size_t(shape.paddedWidth[size_t(c)]) + CanvasRowShrinker::rowPadding;
        mine.ring.resize(ringStride[c] * size_t(ringRows[c]));
        mine.taps.resize(size_t(shrinker.maxSourceRows()));
        mine.scratch.resize(shrinker.scratchBytes());
        ring[c] = mine.ring.data();
        taps[c] = mine.taps.data();
        scratch[c] = mine.scratch.data();
        planeHeight[c] = shape.planeRows(own.height(), c);
        // Interval in this plane's rows via whole MCU rows: 64 / 16 * 8 = 32 for 4:2:0 chroma at
        // full scale.
        intervalPlaneRows[c] = sink.intervalRows / shape.mcuRows * shape.rowsPerMcuRow[size_t(c)];
        // Rows within this distance of an interval boundary are those a shown row straddling it
        // can read.
        edgeRows[c] = shrinker.maxSourceRows() - 1;
    }
    jpeg_decompress_struct info;
    JpegJumpErrors errors;
    info.err = errors.install();
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    // The slow DCT only for smooth pictures.
    if (!startRaw(info, jpeg, size, own, scale, !shape.smooth)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    // The started decode must match the probed shape, or the planes and buffers sized for it would
    // get rows of another layout.
    bool fits = info.num_components == planeCount && info.raw_data_out;
    for (int c = 0; fits && c < planeCount; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        fits =
            component.v_samp_factor * component.DCT_scaled_size == shape.rowsPerMcuRow[size_t(c)] &&
            int(component.downsampled_width) == shape.width[size_t(c)] &&
            int(component.downsampled_height) == planeHeight[c] &&
            int(component.width_in_blocks) * component.DCT_scaled_size ==
                shape.paddedWidth[size_t(c)];
    }
    if (!fits) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    bool complete = true;
    int in[planeCount] = {0, 0, 0};
    int next[planeCount];
    for (int c = 0; c < planeCount; ++c) {
        next[c] = sink.shrinkFrom[size_t(c)];
    }
    int nextConverted = sink.convertFrom;
    // One MCU row of output rows per jpeg_read_raw_data call.
    const int perRead = info.max_v_samp_factor * info.min_DCT_scaled_size;
    while (complete && info.output_scanline < info.output_height) {
        if (cancelled && cancelled->load(std::memory_order_relaxed)) {
            complete = false;
            break;
        }
        JSAMPROW rows[planeCount][2 * DCTSIZE];
        JSAMPARRAY planes[planeCount];
        for (int c = 0; c < planeCount; ++c) {
            for (int i = 0; i < shape.rowsPerMcuRow[size_t(c)]; ++i) {
                // Row pointers wrap around the ring, reusing its oldest rows.
                rows[c][i] = ring[c] + size_t((in[c] + i) % ringRows[c]) * ringStride[c];
            }
            planes[c] = rows[c];
        }
        // A read of zero rows counts as an incomplete decode.
        complete = jpeg_read_raw_data(&info, planes, JDIMENSION(perRead)) > 0;
        if (!complete) {
            break;
        }
        for (int c = 0; c < planeCount; ++c) {
            const int from = in[c];
            // The last MCU row may carry padding rows past the plane's height; clamping keeps them
            // out of the shrink.
            in[c] = std::min(planeHeight[c], from + shape.rowsPerMcuRow[size_t(c)]);
            const auto ringRow = [&](int row) {
                return ring[c] + size_t(row % ringRows[c]) * ringStride[c];
            };
            const int top = sink.sourceTop[size_t(c)];
            std::uint8_t* edges = set.edges[size_t(c)].data();
            const size_t edgeStride = set.edgeStride[size_t(c)];
            if (sink.intervalRows > 0) {
                for (int row = from; row < in[c]; ++row) {
                    const int whole = top + row;
                    const int offset = whole % intervalPlaneRows[c];
                    // With 32 plane rows per interval and edgeRows 2, offsets 0, 1, 30 and 31 are
                    // saved.
                    if (offset < edgeRows[c] || offset >= intervalPlaneRows[c] - edgeRows[c]) {
                        std::memcpy(edges + size_t(whole) * edgeStride, ringRow(row),
                                    size_t(shape.width[size_t(c)]));
                    }
                }
            }
            // Every shown row whose source rows are all to hand by now:
            // rows of this decode from the ring, others from the edges.
            const CanvasRowShrinker& shrinker = set.shrinker(c);
            const int end = top + planeHeight[c];
            // Once the plane is fully read, every remaining shown row may proceed, rows past `end`
            // coming from the edges.
            const int have =
                in[c] == planeHeight[c] ? std::numeric_limits<int>::max() : top + in[c];
            for (; next[c] < sink.shrinkTo[size_t(c)]; ++next[c]) {
                const int first = shrinker.firstSourceRow(next[c]);
                const int count = shrinker.sourceRowCount(next[c]);
                // Stops at the first shown row still missing a source row; the next read resumes
                // there.
                if (first + count > have) {
                    break;
                }
                for (int i = 0; i < count; ++i) {
                    const int row = first + i;
                    // Row indices are whole-plane; rows outside this decode's [top, end) come from
                    // the edges, others from the ring at row - top.
                    taps[c][i] = row < top || row >= end ? edges + size_t(row) * edgeStride
                                                         : ringRow(row - top);
                }
                shrinker.shrinkRow(next[c], taps[c], set.row(c, next[c]), scratch[c]);
            }
        }
        if (sink.out) {
            // Shown rows whose luma and chroma are both shrunk, still in cache.
            int ready = std::min(sink.convertTo, next[0]);
            // Each chroma row covers chromaV shown rows: next[0] 40, next[1] 18, next[2] 19 and
            // chromaV 2 give 36 ready rows.
            ready = std::min({ready, next[1] * shape.chromaV, next[2] * shape.chromaV});
            if (ready > nextConverted) {
                convertRows(set, sink.out, sink.outStride, nextConverted, ready);
                nextConverted = ready;
            }
        }
    }
    jpeg_destroy_decompress(&info);
    // False after cancellation, a short read or a libjpeg error.
    return complete;
}

} // namespace tessivo::canvas_planes
