#pragma once

#include "packet_sender.h"

#include <memory>

namespace wake {

/// Where the run's current packet sender lives: the engine sends through it, the run loop
/// replaces it after a network pause and closes it at the end.
class SenderSlot {
public:
    /// "send_failed" while no sender is installed.
    Status send(const std::vector<std::uint8_t>& packet);
    /// Closes the current sender and leaves the slot empty.
    void close();
    /// Closes the current sender (if any) and installs `sender`.
    void install(std::unique_ptr<PacketSender> sender);
    bool empty() const { return !m_sender; }

private:
    std::unique_ptr<PacketSender> m_sender;
};

} // namespace wake
