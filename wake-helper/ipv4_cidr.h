#pragma once

#include "result.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace wake {

using Ipv4 = std::array<std::uint8_t, 4>;

/// A host address with its prefix length, as "a.b.c.d/n" names it.
struct Ipv4Cidr {
    Ipv4 address{};
    int prefix = 0;
};

/// Parses "a.b.c.d/n" strictly (decimal octets without leading zeros, n of 0 to 32).
std::optional<Ipv4Cidr> parseCidr(std::string_view text);

std::string ipv4Text(const Ipv4& address);
std::string cidrText(const Ipv4& address, int prefix);

/// The directed broadcast address of a private IPv4 host address with a prefix of 8 to 30,
/// which is neither the network nor the broadcast address; else "invalid_lan_cidr".
Result<Ipv4> broadcastFor(std::string_view text);

} // namespace wake
