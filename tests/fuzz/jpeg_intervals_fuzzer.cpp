// libFuzzer entry for the restart-interval reader and comparison, and the
// viewer's decode of a frame after the one before it.
#include "jpeg_intervals_fuzz_input.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tessivo::fuzz::exerciseJpegIntervals(
        QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
