#pragma once

#include "config.h"
#include "result.h"

#include <chrono>
#include <functional>

namespace wake {

class NetworkPlatform;
class SenderSlot;
class Waiter;

/// Waits `first`, then runs `check` and, when it passes, `rebuild`; on any failure doubles the
/// wait up to `longest` and tries again. True once both passed, false when cancelled.
bool waitForNetwork(Waiter& waiter, const std::function<Status()>& check,
                    const std::function<Status()>& rebuild,
                    std::chrono::milliseconds first = std::chrono::seconds(1),
                    std::chrono::milliseconds longest = std::chrono::seconds(15));

/// waitForNetwork for the run's own network; the rebuild opens a new packet sender and
/// installs it in `slot`. Never falls back to another network.
bool resumeOnSameNetwork(const Config& config, NetworkPlatform& platform, SenderSlot& slot,
                         Waiter& waiter);

} // namespace wake
