#pragma once

// One input for the frame packet fuzzer, shared with the test that replays
// the corpus. Besides not crashing, a decoded frame must keep its promises.

#include "fuzz_promise.h"
#include "services/frame_packet.h"
#include "utils/image_sniff.h"

#include <QByteArrayView>

#include <cstdint>

namespace tessivo::fuzz {

inline void exerciseFramePacket(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const qint64 now = 1704067200000LL;

    (void)looksLikeSupportedImage(bytes);
    (void)imageFitsForDecode(bytes);
    if (const auto s = imageDimensionsForDecode(bytes)) {
        require(s->width() > 0 && s->height() > 0);
    }

    // With and without a clock offset: both latency paths see the input.
    const ViewerTiming timings[] = {{}, {ClockOffset{-250, 60, 0}, 30}};
    for (const auto& timing : timings) {
        const auto frame = frame_packet::decode(bytes, 25, now, timing);
        if (!frame) {
            continue;
        }
        // The image is a tail of the message and is one of the three formats.
        require(!frame->bytes.isEmpty() && bytes.endsWith(frame->bytes));
        require(looksLikeSupportedImage(frame->bytes));
        require(frame->width >= 0 && frame->height >= 0);
        if (frame->bytes.size() < bytes.size()) {
            require(frame->width <= int(frame_packet::kMaxHeaderSide));
            require(frame->height <= int(frame_packet::kMaxHeaderSide));
        }
        if (frame->latencyMs && timing.clockOffset && *frame->latencyMs != 25) {
            require(*frame->latencyMs >= 1 && *frame->latencyMs <= kMaxShownLatencyMs);
        }
    }
}

} // namespace tessivo::fuzz
