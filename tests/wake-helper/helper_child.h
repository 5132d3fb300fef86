#pragma once

#include <string>
#include <vector>

namespace wake::test {

/// The helper binary as a child with pipes on all three streams, so a test can feed its input,
/// read its lines, signal it and collect its status. Killed and reaped on destruction.
class HelperChild {
public:
    explicit HelperChild(const std::vector<std::string>& argv);
    ~HelperChild();
    HelperChild(const HelperChild&) = delete;
    HelperChild& operator=(const HelperChild&) = delete;

    bool started() const { return m_pid > 0; }
    /// Writes all of `data` (false when the child closed its input).
    bool write(const std::string& data);
    void closeInput();
    void signal(int signo);
    /// True once the child has its own handler for `signo` (read from /proc), so a signal
    /// sent now is handled rather than ending it the default way.
    bool catches(int signo) const;
    /// One stdout line without "\n", waiting at most `timeoutMs`; empty on timeout or end.
    std::string readLine(int timeoutMs);
    /// Everything left on stdout up to its end, waiting at most `timeoutMs` in all.
    std::string readRest(int timeoutMs);
    /// Waits at most `timeoutMs` for the exit: its status, or -1 when it is still running
    /// (it is then killed). Standard error is collected meanwhile.
    int waitExit(int timeoutMs);
    const std::string& errorText() const { return m_err; }

private:
    void drainError();
    int m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_errFd = -1;
    std::string m_buffer;
    std::string m_err;
};

} // namespace wake::test
