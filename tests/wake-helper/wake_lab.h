#pragma once

#include "helper_child.h"
#include "json_text.h"
#include "process_runner.h"
#include "temp_dir.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wake::test {

inline const std::string kLabAgentToken = "agentTok_" + std::string(55, 'a');

/// The helper's world for black-box runs: two network namespaces joined by a veth pair (vA at
/// 10.88.0.1/24 with MAC 02:00:00:00:00:01 in A, vB in B), a test CA, the loopback fake wake
/// service inside A, and the real helper started in A in a private mount namespace where the
/// test CA is bind-mounted over the system bundle. Everything is removed on destruction.
class WakeLab {
public:
    WakeLab();
    ~WakeLab();
    WakeLab(const WakeLab&) = delete;
    WakeLab& operator=(const WakeLab&) = delete;

    /// Empty when the lab stands; else why it cannot (the caller skips).
    const std::string& problem() const { return m_problem; }

    /// (Re)starts the fake wake service with the options of fake_https_server.py; its origin,
    /// or empty when it did not start. Its request log starts empty.
    std::string startServer(const std::string& options = {});
    void stopServer();
    /// Every request the current service logged so far: method, path, headers, body.
    std::vector<Json> requests() const;
    /// How many logged requests have a path ending in `end`.
    int count(const std::string& end) const;

    /// The helper with `args`, in namespace A, trusting the test CA. `prepare`, a shell
    /// command, runs first inside the helper's private mount namespace (a mount of its own).
    std::unique_ptr<HelperChild> helper(const std::vector<std::string>& args,
                                        const std::string& prepare = {}) const;
    /// The command line helper() starts, for a caller that starts it itself.
    std::vector<std::string> helperCommand(const std::vector<std::string>& args,
                                           const std::string& prepare = {}) const;
    /// A UDP port 9 listener in namespace B, started and ready: one line per datagram.
    std::unique_ptr<ChildProcess> capture() const;

    /// A fresh 0700 state folder holding config.json for `origin` on vA; its path.
    std::string stateWithConfig(const std::string& name, const std::string& origin,
                                const std::string& token = kLabAgentToken) const;

    /// Takes the helper's LAN interface vA down or brings it up again; false when ip failed.
    bool setLan(bool up) const;

    const TempDir& dir() const { return m_dir; }

private:
    TempDir m_dir;
    std::string m_a, m_b, m_log, m_problem;
    bool m_madeA = false, m_madeB = false;
    int m_servers = 0;
    std::unique_ptr<HelperChild> m_server;
};

inline const std::string kReadyLine =
    "开机助手运行中。诊断保存在私有目录 events.jsonl；Ctrl+C 停止。";

/// Polls `done` every 20 ms for at most `timeoutMs`; its last answer.
bool waitUntil(const std::function<bool()>& done, int timeoutMs);

/// A whole file, empty when it cannot be read.
std::string readFile(const std::string& path);

/// The lowercase hex of the magic packet for `mac` as the capture prints it.
std::string packetLine(const std::string& mac);

} // namespace wake::test
