#pragma once

#include <chrono>
#include <cstddef>

namespace wake {

/// Limits of the helper's HTTPS client. The defaults are the shipped values; tests shorten them.
struct HttpLimits {
    /// Connect and TLS handshake.
    std::chrono::milliseconds handshake{5000};
    /// From the request going out to the end of the reply's headers.
    std::chrono::milliseconds responseHeaders{10000};
    /// The whole request, reply body included.
    std::chrono::milliseconds wholeRequest{12000};
    /// Idle connections kept for reuse, and how long each may sit idle.
    long idleConnections = 2;
    std::chrono::seconds idleTime{60};
    /// Largest reply body read; one byte more is read to tell "too large" apart.
    std::size_t bodyCap = 65536;
};

} // namespace wake
