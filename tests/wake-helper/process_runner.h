#pragma once

#include <string>
#include <vector>

namespace wake::test {

/// Quotes one argument for sh.
std::string shellQuote(const std::string& arg);

/// Runs a shell command line, returns its stdout and sets `exitCode`. The command is expected
/// to bound itself (the callers prefix `timeout`).
std::string runShell(const std::string& command, int* exitCode = nullptr);

/// In a forked child: replaces it with `argv`, or exits 127.
[[noreturn]] void execArgv(const std::vector<std::string>& argv);

/// A child process with a pipe to its stdin and from its stdout; stopped (stdin closed, then
/// SIGTERM, then SIGKILL) on destruction.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    /// One line of stdout, waiting at most `timeoutMs`; empty on timeout or end.
    std::string readLine(int timeoutMs);
    /// Closes stdin only; the process may go on writing.
    void closeInput();
    /// Closes stdin and waits up to `timeoutMs` for the exit; then SIGKILL. Returns the status.
    int stop(int timeoutMs = 3000);

private:
    int m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
};

} // namespace wake::test
