/*
 * Runs a helper as a child process wired to three pipes, and gives tests line-based reads of its
 * standard output, a non-blocking collection of its standard error, signalling and waiting for its
 * exit. The constructor forks and fills m_pid, m_in, m_out and m_errFd. readLine and readRest
 * share m_buffer, so bytes read past a newline by one call are returned by the next. waitExit
 * drains standard error into m_err on each round and sets m_pid to -1 once the child is reaped.
 * After that, signal, catches and the destructor leave the process alone.
 */
#include "helper_child.h"
#include "process_runner.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wake::test {

namespace {

using Steady = std::chrono::steady_clock;

// Gives the milliseconds from now until deadline, clamped at zero so poll never gets a negative
// (infinite) timeout. A deadline 250 ms away gives 250; one already passed gives 0, and poll then
// returns at once.
int msLeft(Steady::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

HelperChild::HelperChild(const std::vector<std::string>& argv)
{
    int in[2], out[2], err[2];
    // Every pipe is close-on-exec, so only the copies that dup2 places on 0, 1 and 2 survive into
    // the exec'd helper. If any pipe fails, the constructor returns before forking.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        return;
    }
    m_pid = ::fork();
    // In the child, the pipe ends become stdin, stdout and stderr before execArgv runs argv. dup2
    // gives the new descriptors no close-on-exec flag, so these three stay open across exec.
    if (m_pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        execArgv(argv);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The child's ends were closed just above, so reads on m_out and m_errFd see end of file once
    // the helper exits. The parent keeps only the stdin write end and the two read ends.
    m_in = in[1];
    m_out = out[0];
    // m_errFd is made non-blocking next, so drainError can read until nothing is pending without
    // stalling.
    m_errFd = err[0];
    ::fcntl(m_errFd, F_SETFL, O_NONBLOCK);
    // Writing to a helper that already exited must fail, not kill the test.
    ::signal(SIGPIPE, SIG_IGN);
}

HelperChild::~HelperChild()
{
    // SIGKILL followed by waitpid reaps the child. This is skipped when waitExit already reaped it
    // and set m_pid to -1.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    // Descriptors already closed, such as m_in after closeInput, hold -1 and are skipped.
    for (int fd : {m_in, m_out, m_errFd}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// Writes all of data, resuming after short writes and retrying after EINTR. It returns false on
// any other error or a zero-byte write; with SIGPIPE ignored, writing to an exited helper fails
// with EPIPE here instead.
bool HelperChild::write(const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(m_in, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void HelperChild::closeInput()
{
    if (m_in >= 0) {
        ::close(m_in);
        // Setting -1 makes a second call and the destructor skip the descriptor.
        m_in = -1;
    }
}

// Reads the SigCgt line of /proc/<pid>/status, a hex mask of the signals the process has handlers
// for, where bit signo-1 stands for signal signo: SIGTERM (15) is bit 14. It returns false once
// reaped, if the file cannot be read, or if the line is absent.
bool HelperChild::catches(int signo) const
{
    if (m_pid <= 0) {
        return false;
    }
    std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            // substr(7) drops the prefix, and stoull skips the leading whitespace before parsing
            // base 16.
            const std::uint64_t mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask >> (signo - 1)) & 1U;
        }
    }
    return false;
}

void HelperChild::signal(int signo)
{
    if (m_pid > 0) {
        ::kill(m_pid, signo);
    }
}

// Returns the next line without its newline. On timeout, poll error, end of output or read error
// it returns an empty string, so an empty line and a failure look the same. Buffered whole lines
// are returned before any new read, and one deadline covers all the reads of a call.
std::string HelperChild::readLine(int timeoutMs)
{
    const auto deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        if (const std::size_t nl = m_buffer.find('\n'); nl != std::string::npos) {
            std::string line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return line;
        }
        pollfd p{m_out, POLLIN, 0};
        if (::poll(&p, 1, msLeft(deadline)) <= 0) {
            return {};
        }
        char buf[4096];
        const ssize_t n = ::read(m_out, buf, sizeof buf);
        if (n <= 0) {
            return {};
        }
        m_buffer.append(buf, static_cast<std::size_t>(n));
    }
}

// Collects output until poll times out, read hits end of file or an error, or 100000 rounds pass.
// It then returns everything buffered, including a partial line left by readLine; the swap empties
// m_buffer.
std::string HelperChild::readRest(int timeoutMs)
{
    const auto deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
    for (int round = 0; round < 100000; ++round) {
        pollfd p{m_out, POLLIN, 0};
        if (::poll(&p, 1, msLeft(deadline)) <= 0) {
            break;
        }
        char buf[4096];
        const ssize_t n = ::read(m_out, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        m_buffer.append(buf, static_cast<std::size_t>(n));
    }
    std::string rest;
    rest.swap(m_buffer);
    return rest;
}

// Reads stderr until read returns 0 or -1; on this non-blocking descriptor, -1 includes EAGAIN
// when nothing is pending right now.
void HelperChild::drainError()
{
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::read(m_errFd, buf, sizeof buf)) > 0) {
        m_err.append(buf, static_cast<std::size_t>(n));
    }
}

// Checks with WNOHANG every 10 ms and drains stderr each round, so a child blocked on a full
// stderr pipe can still exit. It returns the exit code, or 128 plus the signal number for a killed
// child (SIGKILL gives 137). It returns -1 on timeout or when the child was already reaped.
int HelperChild::waitExit(int timeoutMs)
{
    const auto deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
    for (int round = 0; round < 100000 && m_pid > 0; ++round) {
        drainError();
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            // A final drain picks up anything written just before exit.
            drainError();
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (msLeft(deadline) == 0) {
            break;
        }
        ::usleep(10000);
    }
    return -1;
}

} // namespace wake::test
