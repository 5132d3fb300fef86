#pragma once

#include <QtGlobal>

#include <chrono>
#include <optional>

namespace tessivo {

/// Limits of one HTTP client. The defaults are the system's values; services
/// set what their exchanges need and tests shrink them to milliseconds.
struct HttpClientOptions {
    /// Connecting, including name lookup and the TLS handshake.
    std::chrono::milliseconds connectLimit{30000};
    /// A kept connection with nothing in flight is closed after this long.
    std::chrono::milliseconds idleLimit{15000};
    /// Defaults for requests that set none; empty means no limit.
    std::optional<std::chrono::milliseconds> headersLimit;
    std::optional<std::chrono::milliseconds> bodyLimit;
    std::optional<std::chrono::milliseconds> totalLimit;
    /// Default body cap of a request; negative means none.
    qint64 maxBodyBytes = 64LL * 1024 * 1024;
};

} // namespace tessivo
