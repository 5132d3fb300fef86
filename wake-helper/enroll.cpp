/*
 * Registers a new agent in three stages. Local checks come first: no config.json yet, the
 * interface's hardware address, the network check, and a name of 1 to 80 code points. Then come
 * sign-in and registration, then validation and an atomic save. If validation or the save fails,
 * the agent is deleted again; if that delete also fails, the result is
 * enrollment_cleanup_required.
 */
#include "enroll.h"

#include "config.h"
#include "network_check.h"
#include "server_api.h"
#include "state_dir.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace wake {

// Counts each byte that is not a UTF-8 continuation byte (10xxxxxx). "é" (0xC3 0xA9) counts 1, and
// a lone 0xFF counts 1.
std::size_t codePoints(const std::string& text)
{
    std::size_t count = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

Status enroll(const StateDir& dir, const std::string& origin, const std::string& name,
              const std::string& interface, const std::string& cidr, NetworkPlatform& network,
              const AccountSignIn& signIn, std::FILE* out)
{
    struct stat st {};
    // Any stat outcome other than ENOENT refuses, including a symlink, which is not followed, and
    // a permission error.
    if (::fstatat(dir.fd(), "config.json", &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
        return fault("config_already_exists");
    }
    Result<std::string> mac = netInterface(network, interface);
    if (!mac) {
        return mac.error();
    }
    // agentId and token stay empty until the server issues them.
    Config config{origin, "", "", interface, cidr, *mac};
    if (Status refused = checkNetwork(config, network)) {
        return refused;
    }
    const std::size_t length = codePoints(name);
    if (length < 1 || length > 80) {
        return fault("invalid_name");
    }

    Result<std::unique_ptr<ServerApi>> account = signIn();
    if (!account) {
        return account.error();
    }
    ServerApi& server = **account;
    Result<AgentCredentials> agent = server.registerAgent(name);
    if (!agent) {
        return agent.error();
    }
    config.agentId = agent->id;
    config.token = agent->token;

    // Validation waits until here because the credentials only exist after registration.
    if (Status refused = validate(config)) {
        // The server holds an agent nobody can use: take it back.
        if (server.deleteAgent(config.agentId)) {
            return fault("enrollment_cleanup_required");
        }
        return refused;
    }
    // A failed save gets the same cleanup as a failed validation.
    if (dir.atomicJSON("config.json", configJson(config))) {
        if (server.deleteAgent(config.agentId)) {
            return fault("enrollment_cleanup_required");
        }
        return fault("storage_failed");
    }
    std::fputs("助手已登记。请在这台 Linux 设备启动 run，再在 Tessivo 的电脑配置中选择该助手。\n"
               "尚未发出任何唤醒包，也没有验证电脑开机。\n",
               out);
    std::fflush(out);
    return std::nullopt;
}

} // namespace wake
