/*
 * Checks the small session, frame and transfer records. SessionInfo::copyWith sets a new state and
 * decides the latency from a given value and a clear flag. RemoteFrameData reports whether a
 * latency is present. TransferProgress's with-methods return changed copies, and the checks
 * confirm that the source record stays as it was.
 */
#include "models/remote_frame_data.h"
#include "models/session_info.h"
#include "models/transfer_progress.h"
#include "qt_printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tessivo {
namespace {

TEST(SessionInfo, CopyWithLatency)
{
    SessionInfo session{u"session-1714552200000"_s,
                        u"123456789"_s,
                        u"书房"_s,
                        u"macos"_s,
                        SessionState::connecting,
                        QDateTime(QDate(2024, 5, 1), QTime(8, 0)),
                        40};
    // Each row gives the latency argument, the clear flag and the latency the copy must hold. The
    // last row shows that clear wins, so 75 together with clear gives no latency.
    const struct {
        const char* name;
        std::optional<qint64> given;
        bool clear;
        std::optional<qint64> expected;
    } cases[] = {
        {"kept", std::nullopt, false, 40},
        {"replaced", 75, false, 75},
        {"cleared", std::nullopt, true, std::nullopt},
        {"clear wins over a given value", 75, true, std::nullopt},
    };
    for (const auto& c : cases) {
        const SessionInfo copy = session.copyWith(SessionState::active, c.given, c.clear);
        EXPECT_EQ(copy.latencyMs, c.expected) << c.name;
        EXPECT_EQ(copy.state, SessionState::active) << c.name;
        // The expected record is the original with only state and latency changed, so operator==
        // catches any other field that copyWith altered.
        SessionInfo expected = session;
        expected.state = SessionState::active;
        expected.latencyMs = c.expected;
        EXPECT_EQ(copy, expected) << c.name;
    }
    EXPECT_EQ(session.state, SessionState::connecting);
}

TEST(SessionRecords, FrameLatencyFlagAndTransferCopies)
{
    RemoteFrameData frame{QByteArray("\xff\xd8"), 1920, 1080, std::nullopt};
    EXPECT_FALSE(frame.hasLatency());
    // Zero counts as a latency: hasLatency tests whether the optional is set, not whether the
    // value is positive.
    frame.latencyMs = 0;
    EXPECT_TRUE(frame.hasLatency());

    const TransferProgress start{
        1714552200000LL, u"a.txt"_s, 100, 0, true, TransferState::transferring};
    const TransferProgress done =
        start.withTransferredBytes(100).withState(TransferState::completed);
    EXPECT_EQ(done.transferredBytes, 100);
    EXPECT_EQ(done.state, TransferState::completed);
    EXPECT_EQ(start.transferredBytes, 0);
    EXPECT_EQ(transferStateLabel(TransferState::waiting), u"等待中"_s);
    EXPECT_EQ(transferStateLabel(TransferState::cancelled), u"已取消"_s);
}

} // namespace
} // namespace tessivo
