/*
 * Reads a baseline JPEG's headers up to its scan, finds where each restart interval's
 * entropy-coded bytes lie, and compares two pictures interval by interval.
 * readJpegRestartIntervals builds on readJpegBaselineLayout for the headers and on
 * findRestartIntervals for the data. changedJpegIntervals then compares two such layouts, and it
 * needs each layout to describe the bytes passed with it.
 */
#include "media/jpeg_layout.h"

#include <algorithm>
#include <cstring>

namespace tessivo {

namespace {

// Big-endian 16-bit word; each caller has already checked that `at + 1` lies inside `bytes`.
int readWord(QByteArrayView bytes, qsizetype at)
{
    return (uchar(bytes[at]) << 8) | uchar(bytes[at + 1]);
}

} // namespace

// Walks the segments after SOI and stops at the first SOS. It accepts only one 8-bit,
// three-component SOF0 with sampling factors 1..4.
std::optional<JpegBaselineLayout> readJpegBaselineLayout(QByteArrayView jpeg)
{
    const qsizetype size = jpeg.size();
    if (size < 4 || uchar(jpeg[0]) != 0xFF || uchar(jpeg[1]) != 0xD8) {
        return std::nullopt;
    }
    JpegBaselineLayout layout;
    qsizetype at = 2;
    for (;;) {
        // Every segment needs at least the marker and its length word.
        if (at + 4 > size || uchar(jpeg[at]) != 0xFF) {
            return std::nullopt;
        }
        const int marker = uchar(jpeg[at + 1]);
        // A fill byte moves on by one, so FF FF C0 is read again as FF C0.
        if (marker == 0xFF) {
            ++at; // fill byte
            continue;
        }
        const int length = readWord(jpeg, at + 2);
        // The length counts its own two bytes, so `at + 2 + length` is the next marker.
        if (length < 2 || at + 2 + length > size) {
            return std::nullopt;
        }
        const qsizetype body = at + 4;
        if (marker == 0xC0) {
            // A nonzero maxH means an SOF0 was already read. Length 17 is 8 header bytes plus 3
            // per component; body[0] is the precision and body[5] the component count.
            if (layout.maxH || length != 8 + 3 * 3 || uchar(jpeg[body]) != 8 ||
                uchar(jpeg[body + 5]) != 3) {
                return std::nullopt;
            }
            // Offset of the height word in the file, so the height can be found again without
            // parsing.
            layout.heightAt = body + 1;
            layout.height = readWord(jpeg, body + 1);
            layout.width = readWord(jpeg, body + 3);
            for (int c = 0; c < 3; ++c) {
                // Each component spec is id, factors, table; factors 0x22 give h = 2 and v = 2, so
                // maxH and maxV make a 16x16 MCU.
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
            // MCUs per interval; zero means no intervals, which readJpegRestartIntervals rejects.
            layout.restartInterval = readWord(jpeg, body);
        } else if (marker == 0xDA) {
            // All three components, the whole spectrum, in one pass.
            if (!layout.maxH || length != 6 + 2 * 3 || uchar(jpeg[body]) != 3 ||
                uchar(jpeg[body + 7]) != 0 || uchar(jpeg[body + 8]) != 63 ||
                uchar(jpeg[body + 9]) != 0) {
                return std::nullopt;
            }
            // scanAt is the SOS marker and dataAt the first entropy-coded byte.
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
    if (layout.width <= 0 || layout.height <= 0) {
        return std::nullopt;
    }
    return layout;
}

// Interval i spans [starts[i], ends[i]): from after the previous marker to the FF of the marker
// ending it. Markers must run RST0..RST7 cyclically and the last must be EOI, after exactly
// `count` intervals.
bool findRestartIntervals(QByteArrayView jpeg, qsizetype dataAt, int count, std::vector<qsizetype>& starts,
                          std::vector<qsizetype>& ends)
{
    starts.clear();
    ends.clear();
    if (count < 1 || dataAt < 0 || dataAt > jpeg.size()) {
        return false;
    }
    starts.reserve(size_t(count));
    ends.reserve(size_t(count));
    const auto* data = reinterpret_cast<const uchar*>(jpeg.data());
    const qsizetype size = jpeg.size();
    qsizetype start = dataAt;
    qsizetype from = start;
    for (;;) {
        const void* found =
            from < size ? std::memchr(data + from, 0xFF, size_t(size - from)) : nullptr;
        if (!found) {
            return false; // cut short: no end of image
        }
        const qsizetype ff = static_cast<const uchar*>(found) - data;
        if (ff + 1 >= size) {
            return false;
        }
        const int next = data[ff + 1];
        if (next == 0x00 || next == 0xFF) {
            // After FF 00 the scan skips both bytes. After FF FF it resumes at the second FF,
            // which may begin a marker.
            from = ff + 1 + (next == 0x00); // a stuffed byte or fill
            continue;
        }
        const int index = int(starts.size());
        const bool end = next == 0xD9;
        // For example, index 9 must end at D0 + 9 % 8 = D1. A marker after `count` intervals fails
        // here, and an early EOI fails the count check after the loop.
        if (index >= count || (!end && next != 0xD0 + index % 8)) {
            return false;
        }
        starts.push_back(start);
        ends.push_back(ff);
        if (end) {
            break;
        }
        start = from = ff + 2;
    }
    return int(starts.size()) == count;
}

// Two shapes are accepted: intervals of whole MCU rows, or each MCU row split into equal
// intervals. For width 1920 and maxH 2 there are 120 MCUs per row. An interval of 15 gives 8 per
// band and 544 intervals over 68 rows for height 1080, while an interval of 240 gives 32-pixel
// intervals, 34 of them.
std::optional<JpegRestartIntervals> readJpegRestartIntervals(QByteArrayView jpeg)
{
    const std::optional<JpegBaselineLayout> headers = readJpegBaselineLayout(jpeg);
    if (!headers || headers->restartInterval <= 0) {
        return std::nullopt;
    }
    JpegRestartIntervals layout;
    static_cast<JpegBaselineLayout&>(layout) = *headers;
    const int mcuWidth = 8 * layout.maxH;
    const int mcuHeight = 8 * layout.maxV;
    const int mcusPerRow = (layout.width + mcuWidth - 1) / mcuWidth;
    const int mcuRows = (layout.height + mcuHeight - 1) / mcuHeight;
    int intervals = 0;
    if (layout.restartInterval % mcusPerRow == 0) {
        const int rowsPerInterval = layout.restartInterval / mcusPerRow;
        layout.intervalRows = rowsPerInterval * mcuHeight;
        intervals = (mcuRows + rowsPerInterval - 1) / rowsPerInterval;
    } else if (mcusPerRow % layout.restartInterval == 0) {
        layout.intervalRows = mcuHeight;
        layout.intervalsPerBand = mcusPerRow / layout.restartInterval;
        intervals = mcuRows * layout.intervalsPerBand;
    } else {
        return std::nullopt;
    }
    // A single interval gives nothing to compare or splice.
    if (intervals < 2 ||
        !findRestartIntervals(jpeg, layout.dataAt, intervals, layout.intervalStart, layout.intervalEnd)) {
        return std::nullopt;
    }
    return layout;
}

namespace {

/// Whether a layout's offsets lie inside `bytes`, in order.
bool intervalsInside(QByteArrayView bytes, const JpegRestartIntervals& layout)
{
    // Offsets must start at or after dataAt, never run backwards, and end inside the bytes.
    if (layout.dataAt < 0 || layout.dataAt > bytes.size() ||
        layout.intervalStart.size() != layout.intervalEnd.size()) {
        return false;
    }
    qsizetype at = layout.dataAt;
    for (size_t i = 0; i < layout.intervalStart.size(); ++i) {
        if (layout.intervalStart[i] < at || layout.intervalEnd[i] < layout.intervalStart[i] ||
            layout.intervalEnd[i] > bytes.size()) {
            return false;
        }
        at = layout.intervalEnd[i];
    }
    return true;
}

} // namespace

// Returns the indices whose bytes or lengths differ; an empty list means equal pictures. Returns
// none when the header bytes before dataAt differ, the interval counts differ or a layout does not
// fit its bytes.
std::optional<std::vector<int>> changedJpegIntervals(QByteArrayView previous,
                                                     const JpegRestartIntervals& previousLayout,
                                                     QByteArrayView next,
                                                     const JpegRestartIntervals& nextLayout)
{
    // The headers hold the size, tables, sampling and interval: equal
    // headers decode equal interval bytes to equal pixels.
    const qsizetype head = nextLayout.dataAt;
    if (!intervalsInside(previous, previousLayout) || !intervalsInside(next, nextLayout) ||
        previousLayout.dataAt != head ||
        previousLayout.intervalStart.size() != nextLayout.intervalStart.size() ||
        std::memcmp(previous.data(), next.data(), size_t(head)) != 0) {
        return std::nullopt;
    }
    std::vector<int> changed;
    for (size_t i = 0; i < nextLayout.intervalStart.size(); ++i) {
        const qsizetype from = nextLayout.intervalStart[i];
        const qsizetype count = nextLayout.intervalEnd[i] - from;
        const qsizetype was = previousLayout.intervalStart[i];
        if (previousLayout.intervalEnd[i] - was != count ||
            std::memcmp(previous.data() + was, next.data() + from, size_t(count)) != 0) {
            changed.push_back(int(i));
        }
    }
    return changed;
}

} // namespace tessivo
