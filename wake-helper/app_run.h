#pragma once

#include "result.h"
#include "run_loop.h"

#include <cstddef>
#include <string>

namespace wake {

class CancelToken;
class NetworkPlatform;
class StateDir;

/// Everything the app may ever write to the helper's input, configuration line included.
inline constexpr std::size_t kAppInputLimit = 16385;
/// The longest configuration line, its "\n" included.
inline constexpr std::size_t kConfigLineCap = 8192;

/// Reads the first line of `fd` through the input limit: the text before its "\n" and the
/// count of bytes taken from the input. "invalid_config" for a line without "\n" or longer
/// than kConfigLineCap; Cancelled when `cancel` trips first.
struct ConfigLine {
    std::string line;
    std::size_t consumed = 0;
};
Result<ConfigLine> readConfigLine(int fd, const CancelToken* cancel);

/// The app's bridge: the Config line from `inputFd`, validated and its network checked, then
/// `run` while a second thread drains the input and cancels the run at its end.
Status appRun(CancelToken& cancel, const StateDir& dir, int inputFd, RunEnv& env);

/// The app-networks listing on `out`: one JSON array and "\n".
Status printAppNetworks(NetworkPlatform& network, std::FILE* out);

} // namespace wake
