// libFuzzer entry for what the helper reads from a person and its state
// folder: its flags, config.json and the event logs inspect prints.
#include "helper_files_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    wake::fuzz::exerciseHelperFiles(data, size);
    return 0;
}
