#pragma once

#include <cstdint>
#include <string>

namespace wake {

/// Unix milliseconds as local time "2006-01-02 15:04:05.000 +08:00"; "未记录" for 0 or less.
std::string stamp(std::int64_t unixMs);

} // namespace wake
