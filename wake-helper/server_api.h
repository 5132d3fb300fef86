#pragma once

#include "job.h"
#include "result.h"
#include "server_records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wake {

/// The wake service as the helper uses it. Every call blocks until the reply, a limit or the
/// cancellation; none is retried here (the run loop backs off). Ids passed in have been
/// checked against idPattern by the caller.
class ServerApi {
public:
    virtual ~ServerApi() = default;

    /// Registers a new agent under the account (account token).
    virtual Result<AgentCredentials> registerAgent(const std::string& name) = 0;
    /// Undoes a registration (account token).
    virtual Status deleteAgent(const std::string& agentId) = 0;
    /// Asks for the next job (agent token); nullopt when the server answers 204.
    virtual Result<std::optional<Job>> poll(const std::string& agentId) = 0;
    /// Asks for a send permit; its validity in milliseconds (0 when the reply had none).
    virtual Result<std::int64_t> authorizeSend(const std::string& requestId) = 0;
    /// Reports a request's outcome. Refusals come back as HTTPError with their status.
    virtual Status postResult(const std::string& requestId, const std::string& phase,
                              const std::string& errorCode) = 0;
    /// The account's wake targets (account token).
    virtual Result<std::vector<TargetRecord>> targets() = 0;
    /// The requests the server keeps for one target (account token).
    virtual Result<std::vector<RequestRecord>> requests(const std::string& targetId) = 0;
};

} // namespace wake
