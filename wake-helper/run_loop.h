#pragma once

#include "config.h"
#include "result.h"

#include <cstdio>
#include <functional>
#include <memory>

namespace wake {

class CancelToken;
class Clock;
class HttpTransport;
class NetworkPlatform;
class ServerApi;
class StateDir;
class Waiter;

/// What a run borrows from the process: the network, the clocks, the cancellable waits, the
/// HTTPS client and where the ready line goes. All must outlive the run.
struct RunEnv {
    NetworkPlatform& network;
    const Clock& clock;
    Waiter& waiter;
    std::shared_ptr<HttpTransport> http;
    std::FILE* out = stdout;
    /// 0 to 999 ms added to each back-off; replaced by tests.
    std::function<int()> jitterMs;
    /// The wake service to talk to; null: HTTPS to the configured server with the agent token.
    ServerApi* server = nullptr;
};

inline constexpr const char* kReadyLine =
    "开机助手运行中。诊断保存在私有目录 events.jsonl；Ctrl+C 停止。";

/// The agent: journal, sender, "started", the ready line, then poll and execute until the
/// command is cancelled (none) or a failure retrying cannot mend ends it (that failure).
Status run(const StateDir& dir, const Config& config, RunEnv& env);

} // namespace wake
