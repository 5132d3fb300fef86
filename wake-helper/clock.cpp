/*
 * Uses floor, so a time 1 ns before 1970 gives -1 ms, not 0.
 */
#include "clock.h"

namespace wake {

std::int64_t unixMillis(WallTime t)
{
    return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

} // namespace wake
