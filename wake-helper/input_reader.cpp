/*
 * Reads a descriptor to its end or to a byte limit while staying responsive to a cancel token.
 * Each round polls the input together with the token's descriptor, so a tripped token interrupts a
 * blocked read. The bytes gathered so far are returned at end of input or once the limit is
 * reached.
 */
#include "input_reader.h"

#include "cancel_token.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace wake {

Result<std::string> readToEnd(int fd, std::size_t limit, const CancelToken* cancel)
{
    std::string out;
    char buffer[4096];
    while (out.size() < limit) {
        if (cancel && cancel->cancelled()) {
            return Cancelled{};
        }
        // Without a token the second entry has fd -1, which poll skips.
        pollfd fds[2] = {{fd, POLLIN, 0}, {cancel ? cancel->fd() : -1, POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return SystemError{errno};
        }
        // A tripped token wins even when input is ready in the same wake-up.
        if (fds[1].revents != 0) {
            return Cancelled{};
        }
        if (fds[0].revents == 0) {
            continue;
        }
        // Capping the request keeps the result from ever exceeding limit bytes.
        const size_t want = std::min(sizeof buffer, limit - out.size());
        const ssize_t got = ::read(fd, buffer, want);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return SystemError{errno};
        }
        if (got == 0) {
            break;
        }
        out.append(buffer, static_cast<size_t>(got));
    }
    return out;
}

} // namespace wake
