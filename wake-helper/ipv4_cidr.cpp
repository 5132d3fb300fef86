/*
 * Parses and formats IPv4 CIDR text and derives a LAN's directed broadcast address. Addresses are
 * handled as 32-bit integers, first octet highest, via toInt and fromInt. broadcastFor parses
 * strictly and then runs the private-range and host checks on those integers.
 */
#include "ipv4_cidr.h"

namespace wake {

namespace {

std::uint32_t toInt(const Ipv4& a)
{
    return (std::uint32_t(a[0]) << 24) | (std::uint32_t(a[1]) << 16) | (std::uint32_t(a[2]) << 8) |
           a[3];
}

Ipv4 fromInt(std::uint32_t v)
{
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

bool isPrivate(std::uint32_t v)
{
    return (v >> 24) == 10 || (v >> 20) == ((172u << 4) | 1u) || (v >> 16) == ((192u << 8) | 168u);
}

bool parseNumber(std::string_view text, int max, int& out)
{
    // Refuses empty text, more than three digits, and leading zeros such as "08", so the value
    // always fits and "010" never parses.
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) {
        return false;
    }
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + (c - '0');
    }
    if (v > max) {
        return false;
    }
    out = v;
    return true;
}

} // namespace

std::optional<Ipv4Cidr> parseCidr(std::string_view text)
{
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    Ipv4Cidr out;
    if (!parseNumber(text.substr(slash + 1), 32, out.prefix)) {
        return std::nullopt;
    }
    std::string_view addr = text.substr(0, slash);
    for (int i = 0; i < 4; ++i) {
        const size_t dot = addr.find('.');
        // The first three parts must be followed by a dot and the last must not: in "1.2.3.4.5"
        // the fourth part still has one, so it fails.
        if ((i < 3) != (dot != std::string_view::npos)) {
            return std::nullopt;
        }
        int octet = 0;
        if (!parseNumber(addr.substr(0, dot), 255, octet)) {
            return std::nullopt;
        }
        out.address[i] = static_cast<std::uint8_t>(octet);
        addr = i < 3 ? addr.substr(dot + 1) : std::string_view();
    }
    return out;
}

std::string ipv4Text(const Ipv4& a)
{
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]);
}

std::string cidrText(const Ipv4& address, int prefix)
{
    return ipv4Text(address) + "/" + std::to_string(prefix);
}

Result<Ipv4> broadcastFor(std::string_view text)
{
    const Error refused = fault("invalid_lan_cidr");
    const std::optional<Ipv4Cidr> cidr = parseCidr(text);
    if (!cidr || cidr->prefix < 8 || cidr->prefix > 30) {
        return refused;
    }
    const std::uint32_t host = toInt(cidr->address);
    if (!isPrivate(host)) {
        return refused;
    }
    const std::uint32_t mask = ~std::uint32_t(0) << (32 - cidr->prefix);
    const std::uint32_t network = host & mask;
    const std::uint32_t broadcast = network | ~mask;
    if (host == network || host == broadcast || !isPrivate(network) || !isPrivate(broadcast)) {
        return refused;
    }
    return fromInt(broadcast);
}

} // namespace wake
