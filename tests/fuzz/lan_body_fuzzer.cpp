// libFuzzer entry: see lan_wire_fixture.h for what the input means.
#include "lan_wire_fixture.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tessivo::fuzz::exerciseLanBodies(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
