// libFuzzer entry: see session_reply_fixture.h for what the input means.
#include "session_reply_fixture.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)tessivo::fuzz::exerciseSessionReply(
        QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
