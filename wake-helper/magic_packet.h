#pragma once

#include "clock.h"
#include "result.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace wake {

/// Six 0xFF bytes, then the MAC 16 times (102 bytes). The MAC may be written "aa:bb:cc:dd:ee:ff",
/// "aa-bb-cc-dd-ee-ff" or "aabb.ccdd.eeff"; other forms, other lengths, group addresses and
/// the all-zero address give "invalid_mac".
Result<std::vector<std::uint8_t>> magicPacket(std::string_view mac);

/// True only when `now` is strictly before `deadline`, also in whole Unix milliseconds.
bool withinDeadline(WallTime now, WallTime deadline);

} // namespace wake
