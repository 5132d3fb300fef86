/*
 * Walks a JPEG's marker segments up to its first scan and records the frame size, the offset of
 * the height word, the three components' sampling factors and their maxima, the restart interval,
 * and the offsets of the scan header and of its data. Only a narrow form is accepted: a single
 * frame header with 8-bit precision and three components, then one scan of all three over the
 * whole spectrum, with only table, comment and APPn segments in between. Anything else yields
 * nothing.
 */
#include "utils/jpeg_layout.h"

#include <algorithm>

namespace tessivo {

namespace {

int readWord(QByteArrayView bytes, qsizetype at)
{
    return (uchar(bytes[at]) << 8) | uchar(bytes[at + 1]);
}

} // namespace

std::optional<JpegBaselineLayout> readJpegBaselineLayout(QByteArrayView jpeg)
{
    const qsizetype size = jpeg.size();
    if (size < 4 || uchar(jpeg[0]) != 0xFF || uchar(jpeg[1]) != 0xD8) {
        return std::nullopt;
    }
    JpegBaselineLayout layout;
    qsizetype at = 2;
    for (;;) {
        // Each step needs the marker and its length word within bounds.
        if (at + 4 > size || uchar(jpeg[at]) != 0xFF) {
            return std::nullopt;
        }
        const int marker = uchar(jpeg[at + 1]);
        if (marker == 0xFF) {
            ++at; // fill byte
            continue;
        }
        const int length = readWord(jpeg, at + 2);
        // The length includes its own two bytes, so at + 2 + length is the next marker.
        if (length < 2 || at + 2 + length > size) {
            return std::nullopt;
        }
        const qsizetype body = at + 4;
        if (marker == 0xC0) {
            // A non-zero maxH means a frame was already read, so a second one is refused; 17 is 8
            // plus 3 bytes for each of the three components.
            if (layout.maxH || length != 8 + 3 * 3 || uchar(jpeg[body]) != 8 ||
                uchar(jpeg[body + 5]) != 3) {
                return std::nullopt;
            }
            layout.heightAt = body + 1;
            layout.height = readWord(jpeg, body + 1);
            layout.width = readWord(jpeg, body + 3);
            for (int c = 0; c < 3; ++c) {
                // The high nibble is the horizontal factor and the low nibble the vertical one;
                // for example, 0x21 gives h 2 and v 1.
                const int factors = uchar(jpeg[body + 7 + 3 * c]);
                const int h = factors >> 4;
                const int v = factors & 0x0F;
                if (h < 1 || h > 4 || v < 1 || v > 4) {
                    return std::nullopt;
                }
                layout.sampling[size_t(c)] = factors;
                layout.maxH = std::max(layout.maxH, h);
                layout.maxV = std::max(layout.maxV, v);
            }
        } else if (marker == 0xDD) {
            if (length != 4) {
                return std::nullopt;
            }
            layout.restartInterval = readWord(jpeg, body);
        } else if (marker == 0xDA) {
            // All three components, the whole spectrum, in one pass.
            if (!layout.maxH || length != 6 + 2 * 3 || uchar(jpeg[body]) != 3 ||
                uchar(jpeg[body + 7]) != 0 || uchar(jpeg[body + 8]) != 63 ||
                uchar(jpeg[body + 9]) != 0) {
                return std::nullopt;
            }
            // scanAt is the scan marker, and dataAt is the first byte after the scan header.
            layout.scanAt = at;
            layout.dataAt = at + 2 + length;
            break;
        } else if (marker != 0xC4 && marker != 0xDB && marker != 0xFE &&
                   !(marker >= 0xE0 && marker <= 0xEF)) {
            // Another kind of frame, or a marker without a length where a
            // segment belongs.
            return std::nullopt;
        }
        at += 2 + length;
    }
    // The sides are 16-bit words, so they are at most 65535, and a zero side is refused here.
    if (layout.width <= 0 || layout.height <= 0) {
        return std::nullopt;
    }
    return layout;
}

} // namespace tessivo
