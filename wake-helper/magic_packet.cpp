/*
 * Builds wake packets from MAC text and compares deadlines. parseMac accepts the two six-pair
 * separated forms and the three-group dotted form. magicPacket then refuses group and all-zero
 * addresses before repeating the six bytes.
 */
#include "magic_packet.h"

#include <array>

namespace wake {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool hexByte(std::string_view s, std::uint8_t& out)
{
    const int hi = hexValue(s[0]), lo = hexValue(s[1]);
    if (hi < 0 || lo < 0) {
        return false;
    }
    out = static_cast<std::uint8_t>(hi * 16 + lo);
    return true;
}

bool parseMac(std::string_view s, std::array<std::uint8_t, 6>& mac)
{
    if (s.size() == 17 && (s[2] == ':' || s[2] == '-')) {
        for (int i = 0; i < 6; ++i) {
            // Pair i starts at i*3 and its separator sits at i*3+2. Every separator must equal the
            // first, so "aa:bb-cc:dd:ee:ff" fails.
            if ((i < 5 && s[i * 3 + 2] != s[2]) || !hexByte(s.substr(i * 3, 2), mac[i])) {
                return false;
            }
        }
        return true;
    }
    if (s.size() == 14 && s[4] == '.' && s[9] == '.') {
        for (int g = 0; g < 3; ++g) {
            // The four-digit groups start at 0, 5 and 10, and each gives two bytes.
            if (!hexByte(s.substr(g * 5, 2), mac[g * 2]) ||
                !hexByte(s.substr(g * 5 + 2, 2), mac[g * 2 + 1])) {
                return false;
            }
        }
        return true;
    }
    return false;
}

} // namespace

Result<std::vector<std::uint8_t>> magicPacket(std::string_view text)
{
    std::array<std::uint8_t, 6> mac{};
    // The low bit of the first byte marks a group address, so a MAC beginning 01 is refused.
    if (!parseMac(text, mac) || (mac[0] & 1) != 0 || mac == std::array<std::uint8_t, 6>{}) {
        return fault("invalid_mac");
    }
    std::vector<std::uint8_t> packet(6, 0xFF);
    packet.reserve(102);
    for (int i = 0; i < 16; ++i) {
        packet.insert(packet.end(), mac.begin(), mac.end());
    }
    return packet;
}

bool withinDeadline(WallTime now, WallTime deadline)
{
    // When now is earlier but inside the same whole millisecond as the deadline, the deadline
    // counts as passed.
    return now < deadline && unixMillis(now) < unixMillis(deadline);
}

} // namespace wake
