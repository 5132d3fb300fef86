#pragma once

#include "platform/http_client.h"

#include <memory>

namespace tessivo {

/// Closes a one-off client on every way out, aborting what is in flight.
struct OneOffClient {
    std::unique_ptr<HttpClient> client;
    ~OneOffClient()
    {
        if (client) {
            client->close(true);
        }
    }
};

} // namespace tessivo
