// libFuzzer entry: see helper_reply_fixture.h for what the input means.
#include "helper_reply_fixture.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)wake::fuzz::exerciseHelperReplies(
        std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
