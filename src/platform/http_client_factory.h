#pragma once

#include "platform/http_client.h"

#include <memory>

namespace tessivo {

/// Makes HTTP clients; services receive one so tests can hand them a fake.
class HttpClientFactory {
public:
    virtual ~HttpClientFactory() = default;
    virtual std::unique_ptr<HttpClient> create(const HttpClientOptions& options = {}) = 0;
};

} // namespace tessivo
