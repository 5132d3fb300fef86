// libFuzzer entry: see helper_output_fixture.h for what the input means.
#include "helper_output_fixture.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)tessivo::fuzz::exerciseHelperOutput(
        QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
