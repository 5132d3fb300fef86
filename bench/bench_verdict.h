#pragma once

namespace tessivo::bench {

/// How every bench says whether a goal held in this run.
inline const char* verdict(bool met)
{
    return met ? "met" : "NOT met";
}

} // namespace tessivo::bench
