#pragma once

#include "result.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace wake {

class NetworkPlatform;
class ServerApi;
class StateDir;

/// The account sign-in enroll performs once its local checks passed; gives the server client
/// with the account token.
using AccountSignIn = std::function<Result<std::unique_ptr<ServerApi>>()>;

/// Registers a new home agent and stores its config.json. A registration that cannot be kept
/// (validation or the save failed) is deleted again, so no agent is left orphaned.
Status enroll(const StateDir& dir, const std::string& origin, const std::string& name,
              const std::string& interface, const std::string& cidr, NetworkPlatform& network,
              const AccountSignIn& signIn, std::FILE* out);

/// Unicode code points of UTF-8 text; each invalid byte counts as one.
std::size_t codePoints(const std::string& text);

} // namespace wake
