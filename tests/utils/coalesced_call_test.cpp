#include "utils/coalesced_call.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <memory>

using namespace tessivo;

TEST(CoalescedCall, OneCallPerBurstAndNoneAfterCancelOrOwnerGone)
{
    auto owner = std::make_unique<QObject>();
    int calls = 0;
    CoalescedCall call(owner.get(), [&calls] { ++calls; });

    call.schedule();
    call.schedule();
    call.schedule();
    EXPECT_EQ(calls, 0) << "the call waits for the event loop";
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);

    // After it ran, the next burst queues it again.
    call.schedule();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 2);

    // The owner did the work itself: the queued call is dropped, and a new
    // request is honoured.
    call.schedule();
    call.cancel();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 2);
    call.schedule();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 3);

    CoalescedCall orphan(owner.get(), [&calls] { ++calls; });
    orphan.schedule();
    owner.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 3);
}
