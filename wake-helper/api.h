#pragma once

#include "http_transport.h"
#include "json_text.h"
#include "result.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wake {

/// None when `text` is an https origin (scheme letters in any case, a host, an optional port,
/// no user information, a path of nothing or "/", no query, no fragment), else
/// "invalid_https_origin".
Status validOrigin(std::string_view text);

/// The outcome of one call: the reply status whenever a reply came, and the failure if any.
struct CallResult {
    int status = 0;
    Status error;
    bool ok() const { return !error; }
};

/// The helper's client of the wake service: one origin, one bearer token (empty: no
/// authorization header) and the HTTPS client whose connections it reuses.
class API {
public:
    API(std::string origin, std::string token, std::shared_ptr<HttpTransport> client);

    /// One request. `path` begins with "/". With `reply` given and a status other than 204,
    /// the body is parsed into it; a 204 leaves it untouched.
    CallResult call(std::string_view method, std::string_view path, const Json* body,
                    Json* reply) const;

    const std::string& origin() const { return m_origin; }
    const std::string& token() const { return m_token; }
    const std::shared_ptr<HttpTransport>& client() const { return m_client; }

private:
    std::string m_origin;
    std::string m_token;
    std::shared_ptr<HttpTransport> m_client;
};

API newAPI(std::string origin, std::string token, std::shared_ptr<HttpTransport> client);

} // namespace wake
