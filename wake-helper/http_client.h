#pragma once

#include "http_limits.h"
#include "result.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wake {

class CancelToken;

struct HttpRequest {
    std::string method;
    std::string url;
    std::vector<std::string> headers;
    std::optional<std::string> body;
};

/// A reply whose headers arrived. `body` holds at most bodyCap + 1 bytes.
struct HttpReply {
    int status = 0;
    std::string body;
    /// More than bodyCap bytes came; reading stopped there.
    bool bodyTooLarge = false;
    /// The body could not be read to its end (connection lost, time limit).
    bool bodyFailed = false;
};

/// The helper's one HTTPS client on libcurl's multi interface: https only, redirects returned
/// as replies, no proxy whatever the environment says, the system trust store only. A call
/// blocks until the reply, a limit, or the cancel token, which aborts it within milliseconds.
class HttpClient {
public:
    explicit HttpClient(const CancelToken* cancel, HttpLimits limits = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    /// A reply once its headers arrived; otherwise Cancelled, "invalid_request" for a request
    /// libcurl refuses to build, or "network_or_tls".
    Result<HttpReply> perform(const HttpRequest& request);

    const HttpLimits& limits() const { return m_limits; }

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    const CancelToken* m_cancel;
    HttpLimits m_limits;
};

} // namespace wake
