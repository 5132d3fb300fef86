#pragma once

#include "http_limits.h"
#include "http_transport.h"
#include "result.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wake {

class CancelToken;

/// The helper's one HTTPS client on libcurl's multi interface: https only, redirects returned
/// as replies, no proxy whatever the environment says, the system trust store only. A call
/// blocks until the reply, a limit, or the cancel token, which aborts it within milliseconds.
class HttpClient final : public HttpTransport {
public:
    explicit HttpClient(const CancelToken* cancel, HttpLimits limits = {});
    ~HttpClient() override;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    /// A reply once its headers arrived; otherwise Cancelled, "invalid_request" for a request
    /// libcurl refuses to build, or "network_or_tls".
    Result<HttpReply> perform(const HttpRequest& request) override;

    const HttpLimits& limits() const { return m_limits; }

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    const CancelToken* m_cancel;
    HttpLimits m_limits;
};

} // namespace wake
