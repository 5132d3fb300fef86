#pragma once

// A test over the rig's host holder hosting for real: made over a widget of
// the test's, started before each test and stopped after it, with what is
// still on its way left to end while the services it reaches into live.
#include "x11_host_rig.h"

#include "support/async_test_helpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace tessivo::test {

// Both test kits name their waiting helper runTask; the one with a time limit.
template <typename T>
T finish(QCoro::Task<T> task)
{
    return tessivo::test::runTask(std::move(task), std::chrono::milliseconds(10'000));
}

class X11HostingFixture : public ::testing::Test, protected X11HostRig {
protected:
    /// Pumps the Qt loop and the X events until `done` holds, at most `ms`.
    bool waitUntil(const std::function<bool()>& done, int ms = 5000)
    {
        return screen.waitFor(done, ms);
    }

    /// Starts hosting on the X screen; a fatal failure when it did not come on.
    void startHost()
    {
        ASSERT_TRUE(screen.ready());
        finish(host->startHosting());
        ASSERT_TRUE(host->hostingEnabled()) << host->error().value_or(QString()).toStdString();
    }

    /// Stops hosting and disposes of the holder, then waits for its polls and
    /// uploads still on their way. The holder itself stays for the test to drop.
    void stopHost()
    {
        if (!host) {
            return;
        }
        try {
            finish(host->stopHosting());
        } catch (...) {
            ADD_FAILURE() << "stopping the host failed";
        }
        host->dispose();
        waitUntil([&] { return relay->waitingPolls() == 0; }, 2000);
        screen.settle(150);
    }

    std::unique_ptr<DesktopHostProvider> host;
};

} // namespace tessivo::test
