#pragma once

// What every fuzz input shares with the test that replays it: a broken
// promise stops the process, so the fuzzer keeps the input as a crash.

#include <cstdio>
#include <cstdlib>

namespace tessivo::fuzz {

inline void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

/// Like require, saying which promise broke (the fuzzer's log keeps it).
inline void promise(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        std::abort();
    }
}

} // namespace tessivo::fuzz
