// libFuzzer entry: see stored_record_fixture.h for what the input means.
#include "stored_record_fixture.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)tessivo::fuzz::exerciseStoredRecord(
        QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
