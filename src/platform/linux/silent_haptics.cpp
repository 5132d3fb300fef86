#include "platform/linux/silent_haptics.h"

namespace tessivo {

Haptics& Haptics::platform()
{
    static SilentHaptics haptics;
    return haptics;
}

} // namespace tessivo
