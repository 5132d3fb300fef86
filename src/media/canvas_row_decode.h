#pragma once

// The decoder's libjpeg scanline loop, which hands each row on as it comes
// out (into the picture, through a shrinker, or into the whole picture's
// rows for a shrink beside it), and that shrink on another thread.

#include "media/canvas_jpeg_decoder.h"
#include "media/waitable_count.h"

#include <QImage>
#include <QSize>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessivo {

class CanvasRowShrinker;

namespace canvas_rows {

/// As libjpeg-turbo rounds a scaled side: up.
inline int scaledSide(int side, CanvasJpegDecoder::Scale scale)
{
    return static_cast<int>((qint64(side) * scale.num + scale.denom - 1) / scale.denom);
}

/// How far an overlapped shrink is: how many rows of the whole picture
/// are in (`failed` once the decode has stopped short), and the next
/// output row to shrink.
struct RowProgress {
    static constexpr int failed = -1;
    canvas_waits::WaitableCount rows;
    std::atomic<int> nextRow{0};
};

/// Rows decoded between two hand-overs to the shrinking thread: a thread
/// still busy sees new rows without waiting for the last one.
constexpr int bandRows = 16;
/// A waiting shrinking thread is woken this often per picture, not every
/// band: a wake-up costs the decoding thread some 20 us in a system call
/// (more in a virtual machine), which at every band was a tenth of the
/// decode. What is left to shrink at the end is shared by both threads.
constexpr int wakesPerPicture = 8;

/// Where decoded rows go: straight into the picture, into the whole
/// picture's rows for a shrink on another thread, or through a ring of a
/// few rows into a shrink on this thread as they come in.
struct RowSink {
    QImage* image = nullptr;
    std::uint8_t* rows = nullptr;
    size_t rowStride = 0;
    RowProgress* progress = nullptr;
    /// Rows between two wake-ups of the shrinking thread.
    int wakeRows = 0;

    /// Shrinks output rows [shrinkFrom, shrinkTo) into `out` as soon as
    /// their source rows are in, while those are still in cache. This
    /// decode's first row is row `sourceTop` of the whole decoded picture.
    const CanvasRowShrinker* shrinker = nullptr;
    int sourceTop = 0;
    std::uint8_t* out = nullptr;
    size_t outStride = 0;
    int shrinkFrom = 0;
    int shrinkTo = 0;
    std::uint8_t* ring = nullptr;
    size_t ringStride = 0;
    int ringRows = 0;
    /// A pointer for every source row an output row averages, and the
    /// shrinker's scratch row.
    const std::uint8_t** taps = nullptr;
    std::uint8_t* scratch = nullptr;
    /// Rows of the whole picture, `ringStride` apart, of which only those
    /// within `edgeRows` of an edge of a restart interval (`intervalRows`
    /// high) are kept: this decode writes its own there, and an output row
    /// that averages rows past either end of this decode reads them there.
    std::uint8_t* edges = nullptr;
    int intervalRows = 0;
    int edgeRows = 0;
};

/// What a thread that shrinks rows needs of its own, kept between frames.
struct ShrinkBuffers {
    std::vector<std::uint8_t> ring;
    std::vector<const std::uint8_t*> taps;
    std::vector<std::uint8_t> scratch;
};

/// Makes `sink` decode through a ring and shrink output rows [from, to)
/// into `image` as their source rows come in; `sourceTop` is the whole
/// decoded picture's row this decode starts at.
void shrinkAsRowsCome(RowSink& sink, const CanvasRowShrinker& shrinker, QImage& image,
                      int sourceTop, int from, int to, ShrinkBuffers& buffers);

/// Source rows either side of an interval's edge that an output row across
/// it may average.
int edgeRowsFor(const CanvasRowShrinker& shrinker);

/// Shrinks output rows [from, to) of `image` from `rows` (`stride` apart),
/// which hold every source row they average.
void shrinkRows(const CanvasRowShrinker& shrinker, const std::uint8_t* rows, size_t stride,
                QImage& image, int from, int to, ShrinkBuffers& buffers);

/// Decodes `size` bytes of `jpeg`, a picture of `own` pixels, at `scale`
/// (to `decoded` pixels) into `sink`: whether every row came out. Stops
/// short once `cancelled` is set.
bool decodeRows(const std::uint8_t* jpeg, size_t size, QSize own, CanvasJpegDecoder::Scale scale,
                QSize decoded, bool fast, const RowSink& sink, const std::atomic<bool>* cancelled);

/// An overlapped shrink, as both threads see it.
struct OverlappedShrink {
    const CanvasRowShrinker* shrinker = nullptr;
    const std::uint8_t* rows = nullptr;
    size_t rowStride = 0;
    std::uint8_t* out = nullptr;
    size_t outStride = 0;
    RowProgress* progress = nullptr;
};

/// Shrinks output rows in turn, each once its source rows are in, until
/// none is left; the decoding thread joins in when its rows are all in, so
/// the rows still to shrink then take half the time. Returns false as soon
/// as the decode has failed.
bool shrinkRowsInTurn(const OverlappedShrink& job);

} // namespace canvas_rows

} // namespace tessivo
