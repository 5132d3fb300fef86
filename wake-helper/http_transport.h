#pragma once

#include "result.h"

#include <optional>
#include <string>
#include <vector>

namespace wake {

struct HttpRequest {
    std::string method;
    std::string url;
    std::vector<std::string> headers;
    std::optional<std::string> body;
};

/// A reply whose headers arrived. `body` holds at most the client's body cap + 1 bytes.
struct HttpReply {
    int status = 0;
    std::string body;
    /// More than the body cap came; reading stopped there.
    bool bodyTooLarge = false;
    /// The body could not be read to its end (connection lost, time limit).
    bool bodyFailed = false;
};

/// What the server client sends its requests through: HttpClient in the helper, a scripted
/// fake in tests, so every reply reaches the same reading code.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    /// A reply once its headers arrived; otherwise Cancelled, "invalid_request" or
    /// "network_or_tls". Blocks until then.
    virtual Result<HttpReply> perform(const HttpRequest& request) = 0;
};

} // namespace wake
