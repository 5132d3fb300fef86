#include "cancel_token.h"
#include "cancel_waiter.h"
#include "input_reader.h"
#include "input_watcher.h"
#include "signal_cancel.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <unistd.h>

namespace wake {
namespace {

using namespace std::chrono_literals;

TEST(Cancellation, SignalsAndTheEndOfInputTripTheToken)
{
    {
        CancelToken token;
        ASSERT_TRUE(cancelOnSignals(token));
        ::raise(SIGTERM);
        EXPECT_TRUE(token.cancelled());
        restoreSignals();
    }
    struct Case {
        std::string written;
        bool close;
        std::size_t limit;
        bool cancelled;
    };
    // Input that the app never sends is read and dropped; its end, or the limit, cancels.
    const Case cases[] = {{"more", true, 100, true},
                          {std::string(100, 'x'), false, 100, true},
                          {std::string(99, 'x'), false, 100, false}};
    for (const Case& c : cases) {
        CancelToken token;
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        {
            InputWatcher watcher(fds[0], c.limit, token);
            ASSERT_EQ(::write(fds[1], c.written.data(), c.written.size()),
                      static_cast<ssize_t>(c.written.size()));
            if (c.close) {
                ::close(fds[1]);
                fds[1] = -1;
            }
            CancelWaiter waiter(token);
            // Bounded: a tripped token ends this wait at once, an untripped one after 300 ms.
            EXPECT_EQ(!waiter.wait(c.cancelled ? 10s : 300ms), c.cancelled) << c.written.size();
        }
        EXPECT_EQ(token.cancelled(), c.cancelled);
        ::close(fds[0]);
        if (fds[1] >= 0) {
            ::close(fds[1]);
        }
    }
}

TEST(Cancellation, WaitsAndReadsReturnOnceCancelled)
{
    CancelToken token;
    CancelWaiter waiter(token);
    EXPECT_TRUE(waiter.wait(1ms));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread later([&] {
        std::this_thread::sleep_for(50ms);
        token.cancel();
    });
    // Nothing ever arrives on the pipe: only the cancellation can end this read.
    Result<std::string> read = readToEnd(fds[0], 10, &token);
    later.join();
    ASSERT_FALSE(read.ok());
    EXPECT_TRUE(isCancelled(read.error()));
    EXPECT_FALSE(waiter.wait(10s));
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace
} // namespace wake
