/*
 * ServerApi over one API value that it owns; every operation goes through that API's call method,
 * and api() gives read-only access to it.
 */
#pragma once

#include "api.h"
#include "server_api.h"

namespace wake {

/// The wake service over HTTPS through one `API` (whose token decides which calls succeed).
class HttpServerApi : public ServerApi {
public:
    // The API is taken by value and moved in, so this object holds its own copy.
    explicit HttpServerApi(API api) : m_api(std::move(api)) {}

    Result<AgentCredentials> registerAgent(const std::string& name) override;
    Status deleteAgent(const std::string& agentId) override;
    Result<std::optional<Job>> poll(const std::string& agentId) override;
    Result<std::int64_t> authorizeSend(const std::string& requestId) override;
    Status postResult(const std::string& requestId, const std::string& phase,
                      const std::string& errorCode) override;
    Result<std::vector<TargetRecord>> targets() override;
    Result<std::vector<RequestRecord>> requests(const std::string& targetId) override;

    const API& api() const { return m_api; }

private:
    API m_api;
};

} // namespace wake
