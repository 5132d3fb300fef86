/*
 * Bridges the app's input to a run. The first input line is read as a configuration, decoded,
 * validated and its network checked, then run executes while an InputWatcher covers the rest of
 * the input, limited to what is left of kAppInputLimit. readConfigLine polls the input together
 * with the cancel pipe, so a stop wakes it even while no input arrives. printAppNetworks writes
 * the network list as a single JSON line.
 */
#include "app_run.h"

#include "cancel_token.h"
#include "input_watcher.h"
#include "network_check.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace wake {

Result<ConfigLine> readConfigLine(int fd, const CancelToken* cancel)
{
    ConfigLine out;
    std::string buffer;
    char chunk[4096];
    while (true) {
        // The buffer is checked for a newline before each poll, so a line that arrived in one read
        // is returned without waiting again.
        if (const std::size_t nl = buffer.find('\n'); nl != std::string::npos) {
            // nl + 1 counts the newline itself, which kConfigLineCap includes.
            if (nl + 1 > kConfigLineCap) {
                return fault("invalid_config");
            }
            out.line = buffer.substr(0, nl);
            // consumed counts every byte read, including any after the newline, since those have
            // already left the descriptor.
            out.consumed = buffer.size();
            return out;
        }
        if (buffer.size() >= kConfigLineCap) {
            return fault("invalid_config");
        }
        // Without a token the second entry has fd -1, which poll ignores.
        pollfd fds[2] = {{fd, POLLIN, 0}, {cancel ? cancel->fd() : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                if (cancel && cancel->cancelled()) {
                    return Cancelled{};
                }
                continue;
            }
            return fault("invalid_config");
        }
        // Cancellation takes priority over any pending input.
        if (fds[1].revents != 0) {
            return Cancelled{};
        }
        if (fds[0].revents == 0) {
            continue;
        }
        // Never read past the line cap: what lies beyond belongs to the watcher's count.
        const std::size_t want = std::min(sizeof chunk, kConfigLineCap - buffer.size());
        const ssize_t got = ::read(fd, chunk, want);
        // EAGAIN is retried as well, for a non-blocking descriptor.
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got <= 0) {
            return fault("invalid_config"); // ended (or failed) without "\n"
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

Status appRun(CancelToken& cancel, const StateDir& dir, int inputFd, RunEnv& env)
{
    Result<ConfigLine> line = readConfigLine(inputFd, &cancel);
    if (!line) {
        // A stop before the configuration came is a stop, not a failure.
        return isCancelled(line.error()) ? Status() : Status(line.error());
    }
    std::optional<Json> parsed = parseJson(line->line);
    std::optional<Config> config = parsed ? decodeConfig(*parsed) : std::nullopt;
    if (!config) {
        return fault("invalid_config");
    }
    if (Status refused = validate(*config)) {
        return refused;
    }
    if (Status refused = checkNetwork(*config, env.network)) {
        return refused;
    }
    // The clamp keeps the subtraction from wrapping: 100 bytes consumed leaves 16285, and anything
    // over the limit leaves 0.
    const std::size_t left = kAppInputLimit - std::min(kAppInputLimit, line->consumed);
    // The watcher exists only while run executes and is destroyed when appRun returns.
    InputWatcher watcher(inputFd, left, cancel);
    return run(dir, *config, env);
}

Status printAppNetworks(NetworkPlatform& network, std::FILE* out)
{
    Result<std::vector<AppNetwork>> list = appNetworks(network);
    if (!list) {
        return list.error();
    }
    std::fprintf(out, "%s\n", jsonText(appNetworksJson(*list)).c_str());
    std::fflush(out);
    return std::nullopt;
}

} // namespace wake
