#pragma once

#include "api.h"
#include "result.h"

#include <memory>
#include <string>

namespace wake {

class CancelToken;

/// Account credentials as they arrive on standard input.
struct Credentials {
    std::string username;
    std::string password;
};

/// Signs in to the account at `origin` with the credentials read from `inputFd` (one JSON
/// object of at most 4,096 bytes, read to its end) and returns a client that carries the
/// account token. The origin is checked before anything is read.
Result<API> accountLogin(const std::string& origin, std::shared_ptr<HttpTransport> client,
                         int inputFd, const CancelToken* cancel);

} // namespace wake
