/*
 * Test helpers that run shell commands and child processes. runShell reads a popen'd command's
 * whole stdout and then reports its exit code. ChildProcess forks with two pipes: the parent keeps
 * the write end of the child's stdin and the read end of its stdout. readLine keeps stdout bytes
 * in m_buffer across calls and hands out one newline-terminated line at a time. stop closes stdin
 * and polls for the exit, escalating to SIGTERM and then SIGKILL; the destructor calls it, and a
 * repeated call returns -1.
 */
#include "process_runner.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wake::test {

// Each embedded quote becomes '\'' (close, escaped quote, reopen), so it's turns into 'it'\''s'
// and an empty argument into ''.
std::string shellQuote(const std::string& arg)
{
    std::string out = "'";
    for (char c : arg) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::string runShell(const std::string& command, int* exitCode)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        if (exitCode) {
            *exitCode = -1;
        }
        return out;
    }
    std::array<char, 4096> buf{};
    size_t n = 0;
    // Reads until the command closes its stdout, so a command that never ends blocks here; callers
    // bound it with timeout.
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) {
        out.append(buf.data(), n);
    }
    const int status = ::pclose(pipe);
    // A command killed by a signal also reports -1, like a popen failure.
    if (exitCode) {
        *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return out;
}

void execArgv(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv) {
        // execvp takes non-const pointers; the strings live until exec replaces the process or
        // _exit ends it.
        args.push_back(const_cast<char*>(a.c_str()));
    }
    // execvp needs a null-terminated argument array.
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv)
{
    int in[2], out[2];
    if (::pipe(in) != 0) {
        return;
    }
    if (::pipe(out) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Our own stdin may have been closed, so a pipe end can be fd 0 or 1: move both ends
        // above 2 before placing them.
        const int childIn = ::fcntl(in[0], F_DUPFD, 3);
        // F_DUPFD with 3 returns the lowest free descriptor at or above 3, so neither copy can be
        // clobbered by the dup2 calls below.
        const int childOut = ::fcntl(out[1], F_DUPFD, 3);
        // Originals at 0..2 are left open because dup2 overwrites them next.
        for (int fd : {in[0], in[1], out[0], out[1]}) {
            if (fd > 2) {
                ::close(fd);
            }
        }
        ::dup2(childIn, 0);
        ::dup2(childOut, 1);
        ::close(childIn);
        ::close(childOut);
        execArgv(argv);
    }
    ::close(in[0]);
    ::close(out[1]);
    // On fork failure m_pid stays -1, so started() is false and stop() returns -1.
    if (pid < 0) {
        ::close(in[1]);
        ::close(out[0]);
        return;
    }
    m_pid = pid;
    m_in = in[1];
    m_out = out[0];
}

ChildProcess::~ChildProcess()
{
    stop();
}

std::string ChildProcess::readLine(int timeoutMs)
{
    // One deadline for the whole call, so repeated polls share the timeout instead of restarting
    // it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_out >= 0) {
        // A line already buffered by an earlier read returns without waiting.
        const size_t nl = m_buffer.find('\n');
        if (nl != std::string::npos) {
            std::string line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            return {};
        }
        pollfd p{m_out, POLLIN, 0};
        // A poll timeout or interruption loops back so the remaining time is recomputed.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        char buf[4096];
        const ssize_t n = ::read(m_out, buf, sizeof buf);
        // End of stream or a read error returns empty; any partial line without a newline stays in
        // m_buffer.
        if (n <= 0) {
            return {};
        }
        m_buffer.append(buf, static_cast<size_t>(n));
    }
    return {};
}

void ChildProcess::closeInput()
{
    if (m_in >= 0) {
        ::close(m_in);
        m_in = -1;
    }
}

int ChildProcess::stop(int timeoutMs)
{
    if (m_pid <= 0) {
        return -1;
    }
    if (m_in >= 0) {
        ::close(m_in);
        m_in = -1;
    }
    int status = 0;
    bool exited = false;
    // With the default 3000 ms: a check every 20 ms, SIGTERM when waited reaches 1500, and SIGKILL
    // after about 151 checks if the child is still alive.
    for (int waited = 0; waited <= timeoutMs; waited += 20) {
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            exited = true;
            break;
        }
        if (waited == timeoutMs / 2) {
            ::kill(m_pid, SIGTERM);
        }
        ::usleep(20000);
    }
    // The blocking waitpid after SIGKILL reaps the child, so no zombie is left.
    if (!exited) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
    if (m_out >= 0) {
        ::close(m_out);
        m_out = -1;
    }
    return status;
}

} // namespace wake::test
