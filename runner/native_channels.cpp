#include "native_channels.h"

namespace tessivo::native {

void registerChannels()
{
    // Handlers are added here as the native side grows.
}

} // namespace tessivo::native
