#include "network_wait.h"

#include "network_check.h"
#include "sender_slot.h"
#include "waiter.h"

namespace wake {

// The first wait comes before the first check. With the defaults the waits run 1, 2, 4, 8 and then
// 15 seconds for every later try.
bool waitForNetwork(Waiter& waiter, const std::function<Status()>& check,
                    const std::function<Status()>& rebuild, std::chrono::milliseconds first,
                    std::chrono::milliseconds longest)
{
    std::chrono::milliseconds delay = first;
    // Ends only by success or cancellation: the network may come back at any time.
    for (;;) {
        if (!waiter.wait(delay)) {
            return false;
        }
        // A check or rebuild failure is not returned. It only lengthens the next wait, and rebuild
        // runs only after check passes.
        if (!check() && !rebuild()) {
            return true;
        }
        delay = std::min(delay * 2, longest);
    }
}

bool resumeOnSameNetwork(const Config& config, NetworkPlatform& platform, SenderSlot& slot,
                         Waiter& waiter)
{
    // Both lambdas capture by reference, which is safe only because waitForNetwork returns before
    // this call does.
    return waitForNetwork(
        waiter, [&] { return checkNetwork(config, platform); },
        [&]() -> Status {
            Result<std::unique_ptr<PacketSender>> sender = packetSender(config, platform);
            if (!sender) {
                return sender.error();
            }
            // The new sender goes into the slot only after packetSender has passed its own network
            // check.
            slot.install(std::move(*sender));
            return std::nullopt;
        });
}

} // namespace wake
