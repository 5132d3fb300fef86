/*
 * Formats Unix milliseconds as local time with milliseconds and a ±HH:MM offset, returning the
 * header's placeholder for non-positive or unconvertible times.
 */
#include "stamp.h"

#include <cstdio>
#include <ctime>

namespace wake {

std::string stamp(std::int64_t unixMs)
{
    if (unixMs <= 0) {
        return "未记录";
    }
    const std::time_t secs = static_cast<std::time_t>(unixMs / 1000);
    const int millis = static_cast<int>(unixMs % 1000);
    std::tm tm{};
    if (!::localtime_r(&secs, &tm)) {
        return "未记录";
    }
    // tm_gmtoff is in seconds east of UTC. For example, 19800 gives 5 hours and 1800/60 = 30
    // minutes, printed as +05:30.
    const long offset = tm.tm_gmtoff;
    const char sign = offset < 0 ? '-' : '+';
    const long abs = offset < 0 ? -offset : offset;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d %c%02ld:%02ld",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  millis, sign, abs / 3600, (abs % 3600) / 60);
    return buf;
}

} // namespace wake
