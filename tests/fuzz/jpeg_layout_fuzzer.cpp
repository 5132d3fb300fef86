// libFuzzer entry for the JPEG header reader and the viewer's decoder.
#include "jpeg_layout_fuzz_input.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tessivo::fuzz::exerciseJpegLayout(
        QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
