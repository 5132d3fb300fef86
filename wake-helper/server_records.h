#pragma once

#include <cstdint>
#include <string>

namespace wake {

/// A new agent's credentials as registration returns them.
struct AgentCredentials {
    std::string id;
    std::string token;
};

/// A wake target as the account's target list gives it. Times are Unix milliseconds, 0 when
/// not known.
struct TargetRecord {
    std::string id;
    std::string name;
    bool online = false;
    bool agentOnline = false;
    std::int64_t lastSeenMs = 0;
};

/// One wake request of a target, as the server keeps it.
struct RequestRecord {
    std::string id;
    std::string phase;
    std::int64_t createdAtMs = 0;
    std::int64_t claimedAtMs = 0;
    std::int64_t authorizedAtMs = 0;
    std::int64_t sentAtMs = 0;
    std::int64_t onlineAtMs = 0;
    std::int64_t expiresAtMs = 0;
    std::int64_t observeUntilMs = 0;
    std::string errorCode;
};

} // namespace wake
