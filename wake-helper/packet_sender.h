#pragma once

#include "result.h"

#include <cstdint>
#include <vector>

namespace wake {

/// One open UDP socket tied to the chosen interface and aimed at its directed broadcast.
class PacketSender {
public:
    virtual ~PacketSender() = default;
    /// Writes one datagram within the write deadline; "send_failed" when it failed, was short
    /// or missed the deadline. May block up to the deadline.
    virtual Status send(const std::vector<std::uint8_t>& packet) = 0;
    /// Closes the socket; later sends fail.
    virtual void close() = 0;
};

} // namespace wake
