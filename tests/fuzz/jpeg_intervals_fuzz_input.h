#pragma once

// One input for the restart-interval fuzzer: two frames of one stream, the
// one before and the one after, as the viewer meets them. The first two
// bytes give the first frame's length (big-endian); the second frame is the
// rest. The intervals' reader must describe the bytes it was read from, the
// comparison must name exactly the intervals whose bytes differ, and the
// viewer's decoder, decoding the pair in turn, must give a picture of the
// shown size or none, and the same picture again for the same frame.

#include "fuzz_promise.h"
#include "media/canvas_jpeg_decoder.h"
#include "media/jpeg_layout.h"
#include "utils/image_sniff.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <cstring>
#include <optional>

namespace tessivo::fuzz {

/// Frames larger than this on a side are not decoded here.
inline constexpr int kIntervalsFuzzMaxSide = 512;

inline void checkIntervals(const QByteArray& bytes, const JpegRestartIntervals& layout)
{
    const auto headers = readJpegBaselineLayout(bytes);
    promise(headers && headers->width == layout.width && headers->height == layout.height &&
                headers->dataAt == layout.dataAt && headers->restartInterval > 0,
            "the intervals sit on the headers the header reader reads");
    const size_t count = layout.intervalStart.size();
    promise(count >= 2 && layout.intervalEnd.size() == count, "two intervals or more");
    promise(layout.intervalRows > 0 && layout.intervalRows % (8 * layout.maxV) == 0 &&
                qint64(layout.intervalRows) * qint64(count - 1) < layout.height &&
                qint64(layout.intervalRows) * qint64(count) >= layout.height,
            "whole MCU rows per interval, as many intervals as the height needs");
    promise(layout.intervalStart[0] == layout.dataAt, "the first interval starts the scan");
    for (size_t i = 0; i < count; ++i) {
        const qsizetype start = layout.intervalStart[i];
        const qsizetype end = layout.intervalEnd[i];
        promise(start <= end && end + 2 <= bytes.size(), "an interval lies inside");
        promise(uchar(bytes[end]) == 0xFF, "an interval ends at a marker");
        const int marker = uchar(bytes[end + 1]);
        promise(i + 1 < count ? marker == 0xD0 + int(i % 8) : marker == 0xD9,
                "markers in turn, then the end of image");
        if (i + 1 < count) {
            promise(layout.intervalStart[i + 1] == end + 2, "the next starts after the marker");
        }
        for (qsizetype at = start; at < end; ++at) {
            if (uchar(bytes[at]) == 0xFF) {
                const int next = uchar(bytes[at + 1]);
                promise(next == 0x00 || next == 0xFF, "no marker inside an interval");
            }
        }
    }
}

inline void exerciseJpegIntervals(const QByteArray& input)
{
    if (input.size() < 2) {
        return;
    }
    const qsizetype split =
        std::min<qsizetype>((uchar(input[0]) << 8) | uchar(input[1]), input.size() - 2);
    const QByteArray previous = input.mid(2, split);
    const QByteArray next = input.mid(2 + split);

    const auto before = readJpegRestartIntervals(previous);
    const auto after = readJpegRestartIntervals(next);
    if (before) {
        checkIntervals(previous, *before);
        const auto same = changedJpegIntervals(previous, *before, previous, *before);
        promise(same && same->empty(), "a frame has no change from itself");
    }
    if (after) {
        checkIntervals(next, *after);
    }
    if (before && after) {
        const auto changed = changedJpegIntervals(previous, *before, next, *after);
        const auto back = changedJpegIntervals(next, *after, previous, *before);
        promise(changed.has_value() == back.has_value() && (!changed || *changed == *back),
                "the comparison is the same both ways");
        const bool sameHead = before->dataAt == after->dataAt &&
                              std::memcmp(previous.constData(), next.constData(),
                                          size_t(after->dataAt)) == 0 &&
                              before->intervalStart.size() == after->intervalStart.size();
        promise(changed.has_value() == sameHead, "compared exactly when the headers match");
        if (changed) {
            size_t listed = 0;
            for (size_t i = 0; i < after->intervalStart.size(); ++i) {
                const QByteArray a = previous.mid(before->intervalStart[i],
                                                  before->intervalEnd[i] - before->intervalStart[i]);
                const QByteArray b = next.mid(after->intervalStart[i],
                                              after->intervalEnd[i] - after->intervalStart[i]);
                const bool differs = listed < changed->size() && (*changed)[listed] == int(i);
                promise(differs == (a != b), "listed exactly when the bytes differ");
                listed += differs ? 1 : 0;
            }
            promise(listed == changed->size(), "only intervals of the frame, in order");
        }
    }

    // As the viewer's worker: each frame's own size checked first, one
    // decoder keeping its picture across the pair and across inputs.
    static CanvasJpegDecoder kept(8, 3, CanvasJpegDecoder::FrameMode::ChangedIntervals);
    const bool shrunk = input.size() % 2 == 0;
    for (const QByteArray* frame : {&previous, &next}) {
        const std::optional<QSize> own = imageDimensionsForDecode(*frame);
        if (!own || !readJpegDimensions(*frame) || own->width() > kIntervalsFuzzMaxSide ||
            own->height() > kIntervalsFuzzMaxSide) {
            continue;
        }
        const QSize target = shrunk ? *own * 2 / 3 : *own;
        const QImage picture = kept.decode(*frame, *own, target);
        promise(picture.isNull() || picture.size() == target ||
                    picture.size() == CanvasJpegDecoder::decodedSize(*own, target),
                "a picture of the shown or decoded size");
        const CanvasJpegDecoder::IntervalWork work = kept.lastIntervals();
        promise(work.decoded >= 0 && work.decoded <= work.total && work.context >= 0 &&
                    work.decoded + work.context <= work.total,
                "no more intervals decoded than there are");
        if (frame == &next && !picture.isNull()) {
            const QImage again = kept.decode(next, *own, target);
            promise(again == picture, "the same frame again gives the same picture");
            const CanvasJpegDecoder::IntervalWork repeat = kept.lastIntervals();
            promise(repeat.whole || repeat.decoded == 0,
                    "the same frame again decodes nothing anew");
            break;
        }
    }
}

} // namespace tessivo::fuzz
