#pragma once

#include <chrono>
#include <cstdint>

namespace wake {

using WallTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;

/// Time source. Deadlines stored in the journal are wall time (they outlive the process);
/// intervals use monotonic time. Neither call blocks.
class Clock {
public:
    virtual ~Clock() = default;
    virtual WallTime now() const = 0;
    virtual MonoTime monotonic() const = 0;
};

/// Whole Unix milliseconds, rounded down (also before 1970).
std::int64_t unixMillis(WallTime t);

} // namespace wake
