// The password throttle's memory: bounded, and never paid for with a
// penalty that is still running.
#include "services/lan_trust_throttle.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tessivo {
namespace {

TEST(LanTrustThrottle, APenaltyOutlivesAFullTableOfOtherFailures)
{
    LanTrustThrottleLimits limits;
    limits.maxTracked = 8;
    limits.ceilingPerSecond = 1000;
    limits.ceilingBurst = 1000;
    LanTrustThrottle throttle(limits);
    qint64 now = 0;
    // Enqueues one attempt; true when it may be checked now (it then fails).
    const auto tryWrong = [&](const QString& address) {
        const LanTrustThrottle::AttemptId id = throttle.enqueue(address, now);
        if (!throttle.grant(now).contains(id)) {
            throttle.withdraw(id, now, true);
            return false;
        }
        throttle.failed(id, now);
        return true;
    };
    ASSERT_TRUE(tryWrong(u"192.0.2.1"_s));

    // Many other addresses fail meanwhile; those that find no room are not
    // checked at all rather than pushing the penalty out.
    int checked = 0;
    for (int i = 0; i < 100; ++i) {
        now += 1;
        checked += tryWrong(u"198.51.100."_s + QString::number(i)) ? 1 : 0;
    }
    EXPECT_EQ(checked, limits.maxTracked - 1);
    EXPECT_LE(throttle.trackedCount(), limits.maxTracked);
    EXPECT_FALSE(tryWrong(u"192.0.2.1"_s)) << "the first failure's wait still runs";
    now = limits.base.count();
    EXPECT_TRUE(tryWrong(u"192.0.2.1"_s));

    // Once the failures are forgotten there is room again.
    now += limits.forget.count() + 1;
    EXPECT_TRUE(tryWrong(u"203.0.113.9"_s));
}

} // namespace
} // namespace tessivo
