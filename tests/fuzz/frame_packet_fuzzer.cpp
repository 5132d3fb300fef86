// libFuzzer entry for the frame packet decoder and the image sniffers.
#include "frame_packet_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tessivo::fuzz::exerciseFramePacket(data, size);
    return 0;
}
