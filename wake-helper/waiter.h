#pragma once

#include <chrono>

namespace wake {

/// Waits that the command's cancellation cuts short.
class Waiter {
public:
    virtual ~Waiter() = default;
    /// Blocks for `duration`; false when the command was cancelled first (the timer is then
    /// dropped at once).
    virtual bool wait(std::chrono::milliseconds duration) = 0;
    /// Never blocks.
    virtual bool cancelled() const = 0;
};

} // namespace wake
