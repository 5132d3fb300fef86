/*
 * A Clock backed by the standard system clock and steady clock.
 */
#pragma once

#include "clock.h"

namespace wake {

class SystemClock : public Clock {
public:
    WallTime now() const override { return std::chrono::system_clock::now(); }
    MonoTime monotonic() const override { return std::chrono::steady_clock::now(); }
};

} // namespace wake
