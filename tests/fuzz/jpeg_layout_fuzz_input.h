#pragma once

// One input for the JPEG fuzzer: a peer's picture as the viewer meets it.
// The header reader's layout must describe the bytes it was read from, and
// the restart-group decode must agree with the one-piece decode whenever it
// decodes in one piece, and otherwise give a picture of the shown size or none.

#include "fuzz_promise.h"
#include "media/canvas_jpeg_decoder.h"
#include "media/jpeg_layout.h"
#include "utils/image_sniff.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace tessivo::fuzz {

/// The largest side decoded here: enough for several restart groups, small
/// enough for many inputs a second.
inline constexpr int kJpegFuzzMaxSide = 512;

inline void exerciseJpegLayout(const QByteArray& bytes)
{
    if (const auto layout = readJpegBaselineLayout(bytes)) {
        promise(layout->width > 0 && layout->height > 0, "a layout has a size");
        promise(layout->heightAt >= 4 && layout->heightAt + 4 <= layout->scanAt &&
                    layout->scanAt + 2 < layout->dataAt && layout->dataAt <= bytes.size(),
                "the offsets lie inside, in order");
        promise(((uchar(bytes[layout->heightAt]) << 8) | uchar(bytes[layout->heightAt + 1])) ==
                    layout->height,
                "the height is where the layout says");
        promise(uchar(bytes[layout->scanAt]) == 0xFF && uchar(bytes[layout->scanAt + 1]) == 0xDA,
                "the scan starts where the layout says");
        promise(layout->maxH >= 1 && layout->maxH <= 4 && layout->maxV >= 1 && layout->maxV <= 4,
                "sampling factors in range");
        for (const int factors : layout->sampling) {
            promise((factors >> 4) <= layout->maxH && (factors & 15) <= layout->maxV,
                    "no factor beyond the largest");
        }
        promise(layout->restartInterval >= 0 && layout->restartInterval <= 0xFFFF,
                "a restart interval is one word");
        if (const auto sniffed = readJpegDimensions(bytes)) {
            promise(*sniffed == QSize(layout->width, layout->height),
                    "the sniffer and the layout agree on the size");
        }
    }

    // As the viewer's worker: the own size first, so a forged header cannot
    // make the decoder allocate for it. The decoders live across inputs, as
    // the viewer's do across frames.
    const std::optional<QSize> own = imageDimensionsForDecode(bytes);
    if (!own || !readJpegDimensions(bytes) || own->width() > kJpegFuzzMaxSide ||
        own->height() > kJpegFuzzMaxSide) {
        return;
    }
    static CanvasJpegDecoder grouped(8, 3);
    static CanvasJpegDecoder serial(8, 1);
    const QSize shown = bytes.size() % 2 ? *own : (*own * 2 + QSize(1, 1)) / 3;
    const QImage picture = grouped.decode(bytes, *own, shown);
    promise(picture.isNull() || picture.size() == CanvasJpegDecoder::decodedSize(*own, shown) ||
                picture.size() == shown,
            "a picture of the shown or decoded size");
    if (grouped.lastGroups() <= 1) {
        promise(picture == serial.decode(bytes, *own, shown),
                "one piece decodes as the one-piece decoder");
    }
}

} // namespace tessivo::fuzz
