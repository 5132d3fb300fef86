/*
 * Drains an input on a background thread and trips a CancelToken when that input ends. A self-pipe
 * lets the destructor wake and stop the thread. The constructor makes the pipe and starts run; the
 * destructor writes one byte, joins, then closes both ends, so the thread is done before its
 * descriptors close.
 */
#include "input_watcher.h"

#include "cancel_token.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace wake {

InputWatcher::InputWatcher(int fd, std::size_t limit, CancelToken& token)
{
    int fds[2];
    // If pipe fails both ends stay -1, run polls the input alone, and the destructor's join waits
    // for that input to end.
    if (::pipe(fds) == 0) {
        m_stopRead = fds[0];
        m_stopWrite = fds[1];
        ::fcntl(m_stopRead, F_SETFD, FD_CLOEXEC);
        ::fcntl(m_stopWrite, F_SETFD, FD_CLOEXEC);
    }
    m_thread = std::thread([this, fd, limit, &token] { run(fd, limit, token); });
}

InputWatcher::~InputWatcher()
{
    if (m_stopWrite >= 0) {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(m_stopWrite, &byte, 1);
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_stopRead >= 0) {
        ::close(m_stopRead);
        ::close(m_stopWrite);
    }
}

void InputWatcher::run(int fd, std::size_t limit, CancelToken& token)
{
    std::size_t used = 0;
    char buffer[4096];
    while (used < limit) {
        pollfd p[2] = {{fd, POLLIN, 0}, {m_stopRead, POLLIN, 0}};
        const int n = ::poll(p, m_stopRead >= 0 ? 2 : 1, -1);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (m_stopRead >= 0 && p[1].revents != 0) {
            // Stopping through the pipe returns without tripping the token.
            return; // stopped by the owner: the command is over anyway
        }
        if (p[0].revents == 0) {
            continue;
        }
        const std::size_t want = std::min(sizeof buffer, limit - used);
        const ssize_t got = ::read(fd, buffer, want);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        used += static_cast<std::size_t>(got);
    }
    // Reached on end of input, a read or poll error, or the limit; each of these trips the token.
    token.cancel();
}

} // namespace wake
