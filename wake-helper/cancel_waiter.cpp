/*
 * Sleeps up to a duration in poll on the cancel token's pipe, returning true when the time ran out
 * and false once cancelled.
 */
#include "cancel_waiter.h"

#include "cancel_token.h"

#include <cerrno>
#include <poll.h>

namespace wake {

bool CancelWaiter::wait(std::chrono::milliseconds duration)
{
    using std::chrono::steady_clock;
    const auto end = steady_clock::now() + duration;
    while (!m_token.cancelled()) {
        // Rounding up keeps a sub-millisecond remainder from counting as zero and returning early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - steady_clock::now());
        if (left.count() <= 0) {
            return true;
        }
        pollfd p{m_token.fd(), POLLIN, 0};
        // With no pipe, nfds is 0 and poll only sleeps, so cancellation is seen only at the next
        // loop test.
        const int n = ::poll(&p, m_token.fd() >= 0 ? 1 : 0, static_cast<int>(left.count()));
        if (n < 0 && errno != EINTR) {
            return !m_token.cancelled();
        }
    }
    return false;
}

bool CancelWaiter::cancelled() const
{
    return m_token.cancelled();
}

} // namespace wake
