#pragma once

#include "config.h"
#include "result.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace wake {

class NetworkPlatform;
class ServerApi;
class StateDir;

/// config.json of the state folder, read as a private file and decoded:
/// config_unreadable or invalid_config when it cannot be.
Result<Config> readConfigFile(const StateDir& dir);

/// The local report: the configured network checked and the last diagnostic events of both
/// event files. Reads only; sends nothing.
Status inspect(const StateDir& dir, NetworkPlatform& network, std::FILE* out);

/// The server report of the signed-in account: its wake targets (only `targetId` when given)
/// with their kept requests, newest first. Reads only.
Status diagnose(ServerApi& server, const std::string& targetId, std::FILE* out);

/// Local time in RFC 3339 with whole seconds, "Z" for a zero offset.
std::string localRfc3339(std::time_t time);

} // namespace wake
