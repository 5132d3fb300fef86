// libFuzzer entry for the helper's readers: its configuration line from the
// app, its journal, and JSON text as every server reply first meets it.
#include "wake_helper_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    wake::fuzz::exerciseWakeHelper(data, size);
    return 0;
}
