/*
 * Runs libjpeg's scanline loop for the canvas decoder and hands each band of rows on as it comes:
 * straight into a QImage or a row buffer, or through a small ring into a shrinker that makes
 * output rows as soon as their source rows are in. decodeRows follows whatever shrinkAsRowsCome
 * and the caller set on the RowSink. With a ring it can also copy rows near restart-interval edges
 * into `edges`, so output rows that straddle this decode's ends can read them there.
 * shrinkRowsInTurn runs beside decodeRows, sharing a RowProgress that the decode publishes into,
 * while shrinkRows works from rows already whole.
 */
#include "media/canvas_row_decode.h"

#include "media/canvas_row_shrinker.h"
#include "media/jpeg_jump_errors.h"

#include <QSysInfo>

// jpeglib.h needs FILE and size_t declared first.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <limits>
#include <vector>

namespace tessivo::canvas_rows {

/// Only plain C structs live in this frame, as the jump out of the
/// library's error handler skips destructors.
bool decodeRows(const std::uint8_t* jpeg, size_t size, QSize own, CanvasJpegDecoder::Scale scale,
                QSize decoded, bool fast, const RowSink& sink, const std::atomic<bool>* cancelled)
{
    jpeg_decompress_struct info;
    JpegJumpErrors errors;
    info.err = errors.install();
    // The error handler longjmps back here with a nonzero value, so only this cleanup runs for a
    // corrupt stream.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK ||
        QSize(int(info.image_width), int(info.image_height)) != own) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // RGB32 is B, G, R, 0xff in memory on little-endian machines.
    info.out_color_space =
        QSysInfo::ByteOrder == QSysInfo::LittleEndian ? JCS_EXT_BGRX : JCS_EXT_XRGB;
    info.scale_num = unsigned(scale.num);
    info.scale_denom = unsigned(scale.denom);
    // `fast` trades accuracy for speed: the integer fast DCT and plain chroma replication instead
    // of smooth upsampling.
    info.dct_method = fast ? JDCT_IFAST : JDCT_ISLOW;
    info.do_fancy_upsampling = fast ? FALSE : TRUE;
    jpeg_start_decompress(&info);
    // Every sink buffer is sized for `decoded` at four bytes a pixel, so any other scaled size or
    // pixel layout is refused before writing.
    if (QSize(int(info.output_width), int(info.output_height)) != decoded ||
        info.output_components != 4) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    bool complete = true;
    int published = 0;
    int woken = 0;
    int nextShrunk = sink.shrinkFrom;
    const int height = decoded.height();
    const size_t rowBytes = size_t(decoded.width()) * 4;
    // A ring slot is free again once no output row still to shrink reads it.
    const int chunk =
        sink.ring ? std::min(bandRows, sink.ringRows - sink.shrinker->maxSourceRows()) : bandRows;
    // Decoded row 45 in a 20-row ring lands in slot 5.
    const auto ringRow = [&sink](int row) {
        return sink.ring + size_t(row % sink.ringRows) * sink.ringStride;
    };
    while (complete && info.output_scanline < info.output_height) {
        // Checked once per band; a relaxed load is enough since stopping a band late does no harm.
        if (cancelled && cancelled->load(std::memory_order_relaxed)) {
            complete = false;
            break;
        }
        JSAMPROW rows[bandRows];
        const int from = int(info.output_scanline);
        const int count = std::min(chunk, height - from);
        for (int i = 0; i < count; ++i) {
            rows[i] = sink.ring   ? ringRow(from + i)
                      : sink.rows ? sink.rows + size_t(from + i) * sink.rowStride
                                  : sink.image->scanLine(from + i);
        }
        // With a memory source, zero rows out means the data ran short, which counts as a failure.
        complete = jpeg_read_scanlines(&info, rows, JDIMENSION(count)) > 0;
        const int in = int(info.output_scanline);
        if (!complete) {
            break;
        }
        if (sink.edges) {
            for (int row = from; row < in; ++row) {
                // Row numbers are of the whole picture so offsets line up with restart intervals;
                // with 16-row intervals and 3 edge rows, offsets 0-2 and 13-15 are kept.
                const int whole = sink.sourceTop + row;
                const int offset = whole % sink.intervalRows;
                if (offset < sink.edgeRows || offset >= sink.intervalRows - sink.edgeRows) {
                    std::memcpy(sink.edges + size_t(whole) * sink.ringStride, ringRow(row),
                                rowBytes);
                }
            }
        }
        if (sink.shrinker) {
            // Every output row whose source rows are all to hand by now:
            // rows of this decode from the ring, others from the edges.
            const int end = sink.sourceTop + height;
            // Once this decode's last row is in, output rows whose taps run past its end can go
            // too, reading those rows from `edges`.
            const int have = in == height ? std::numeric_limits<int>::max() : sink.sourceTop + in;
            for (; nextShrunk < sink.shrinkTo; ++nextShrunk) {
                const int first = sink.shrinker->firstSourceRow(nextShrunk);
                const int taps = sink.shrinker->sourceRowCount(nextShrunk);
                // Output rows need ever later source rows, so the first that cannot be made ends
                // this pass.
                if (first + taps > have) {
                    break;
                }
                for (int i = 0; i < taps; ++i) {
                    const int row = first + i;
                    sink.taps[i] = row < sink.sourceTop || row >= end
                                       ? sink.edges + size_t(row) * sink.ringStride
                                       : ringRow(row - sink.sourceTop);
                }
                sink.shrinker->shrinkRow(nextShrunk, sink.taps,
                                         sink.out + size_t(nextShrunk) * sink.outStride,
                                         sink.scratch);
            }
        }
        // Published at most once per band; a plain store updates the count without the cost of a
        // wake-up, and only every `wakeRows` rows or the last row wakes the shrinking thread.
        if (sink.progress && (in - published >= bandRows || in == height)) {
            published = in;
            if (in - woken >= sink.wakeRows || in == height) {
                woken = in;
                sink.progress->rows.publish(in);
            } else {
                sink.progress->rows.store(in);
            }
        }
    }
    jpeg_destroy_decompress(&info);
    return complete;
}

void shrinkAsRowsCome(RowSink& sink, const CanvasRowShrinker& shrinker, QImage& image,
                      int sourceTop, int from, int to, ShrinkBuffers& buffers)
{
    sink.ringRows = shrinker.maxSourceRows() + bandRows;
    // The same stride addresses the `edges` rows in decodeRows, so that buffer must be laid out
    // with it.
    sink.ringStride = size_t(shrinker.from().width()) * 4 + CanvasRowShrinker::rowPadding;
    buffers.ring.resize(sink.ringStride * size_t(sink.ringRows));
    buffers.taps.resize(size_t(shrinker.maxSourceRows()));
    buffers.scratch.resize(shrinker.scratchBytes());
    sink.shrinker = &shrinker;
    sink.sourceTop = sourceTop;
    sink.out = image.bits();
    sink.outStride = size_t(image.bytesPerLine());
    sink.shrinkFrom = from;
    sink.shrinkTo = to;
    sink.ring = buffers.ring.data();
    sink.taps = buffers.taps.data();
    sink.scratch = buffers.scratch.data();
}

// An output row straddling an edge averages at most maxSourceRows rows, so no more than one less
// lie on either side.
int edgeRowsFor(const CanvasRowShrinker& shrinker)
{
    return shrinker.maxSourceRows() - 1;
}

void shrinkRows(const CanvasRowShrinker& shrinker, const std::uint8_t* rows, size_t stride,
                QImage& image, int from, int to, ShrinkBuffers& buffers)
{
    buffers.taps.resize(size_t(shrinker.maxSourceRows()));
    buffers.scratch.resize(shrinker.scratchBytes());
    for (int y = from; y < to; ++y) {
        const int first = shrinker.firstSourceRow(y);
        for (int i = 0; i < shrinker.sourceRowCount(y); ++i) {
            buffers.taps[size_t(i)] = rows + size_t(first + i) * stride;
        }
        shrinker.shrinkRow(y, buffers.taps.data(), image.scanLine(y), buffers.scratch.data());
    }
}

bool shrinkRowsInTurn(const OverlappedShrink& job)
{
    const CanvasRowShrinker& shrinker = *job.shrinker;
    // Scratch and taps are this call's own, as the decoding thread may run it at the same time.
    std::vector<std::uint8_t> scratch(shrinker.scratchBytes());
    std::vector<const std::uint8_t*> taps(size_t(shrinker.maxSourceRows()));
    int in = 0;
    for (;;) {
        // fetch_add hands each output row to exactly one of the threads running this loop.
        const int y = job.progress->nextRow.fetch_add(1, std::memory_order_relaxed);
        if (y >= shrinker.to().height()) {
            return true;
        }
        const int first = shrinker.firstSourceRow(y);
        const int count = shrinker.sourceRowCount(y);
        // Waits until the source rows this output row needs are in, or the decode reports it
        // failed.
        for (in = job.progress->rows.load(); in != RowProgress::failed && in < first + count;) {
            in = job.progress->rows.waitWhile(in);
        }
        if (in == RowProgress::failed) {
            return false;
        }
        for (int i = 0; i < count; ++i) {
            taps[size_t(i)] = job.rows + size_t(first + i) * job.rowStride;
        }
        shrinker.shrinkRow(y, taps.data(), job.out + size_t(y) * job.outStride, scratch.data());
    }
}

} // namespace tessivo::canvas_rows
