#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace wake {

/// One IPv4 address of an interface with its prefix length.
struct InterfaceAddress {
    std::array<std::uint8_t, 4> address{};
    int prefix = 0;
};

/// One network interface as the system lists it. Address labels ("eth0:1") are folded into
/// their device, so `name` is always a device that a socket can be tied to.
struct NetInterface {
    std::string name;
    unsigned index = 0;
    bool up = false;
    bool broadcast = false;
    bool loopback = false;
    std::vector<std::uint8_t> hardware;
    std::vector<InterfaceAddress> addresses;
};

/// Lower-case hex pairs joined by ":"; empty without a hardware address.
std::string macText(const std::vector<std::uint8_t>& hardware);

} // namespace wake
