#include "cancel_token.h"

#include <fcntl.h>
#include <unistd.h>

namespace wake {

CancelToken::CancelToken()
{
    int fds[2];
    if (::pipe(fds) != 0) {
        return;
    }
    for (int fd : fds) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    m_read = fds[0];
    m_write = fds[1];
}

CancelToken::~CancelToken()
{
    if (m_read >= 0) {
        ::close(m_read);
        ::close(m_write);
    }
}

void CancelToken::cancel() noexcept
{
    if (m_cancelled.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    if (m_write >= 0) {
        const char byte = 1;
        // The byte is never read back: the pipe stays readable for every later poll.
        [[maybe_unused]] ssize_t n = ::write(m_write, &byte, 1);
    }
}

} // namespace wake
