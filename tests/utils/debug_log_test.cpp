#include "utils/debug_log.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace Qt::StringLiterals;

namespace tessivo {
namespace {

struct CapturedLog {
    QStringList lines;
    qint64 now = 0;
    DebugLogCapture capture;

    explicit CapturedLog(DebugThrottle throttle = {})
        : capture([this](const QString& line) { lines << line; }, throttle, [this] { return now; })
    {
    }
};

TEST(DebugLog, TagsAndRedactsEveryLine)
{
    CapturedLog log;
    debugPrint(tags::app, u"GET /api?token=0123456789abcdef"_s);
    debugPrint(tags::capture, uR"(login {"password":"hunter2"})"_s);
    debugPrint(u"Uncaught zone error: boom"_s);
    EXPECT_EQ(log.lines, (QStringList{u"[Tessivo] GET /api?token=01234567..."_s,
                                      uR"([TessivoCapture] login {"password":"***"})"_s,
                                      u"Uncaught zone error: boom"_s}));
}

TEST(DebugLog, CollapsesRepeatsWithinTheWindow)
{
    CapturedLog log(DebugThrottle{100, std::chrono::milliseconds(500)});
    for (int i = 0; i < 5; ++i) {
        debugPrint(tags::app, u"poll failed"_s);
    }
    debugPrint(tags::app, u"other"_s);
    EXPECT_EQ(log.lines, (QStringList{u"[Tessivo] poll failed"_s,
                                      u"[Tessivo] poll failed (repeated 4 more times)"_s,
                                      u"[Tessivo] other"_s}));
}

// A retry loop that fails every few seconds while the server is away (66
// times in 5 minutes, other lines between): printed once, then as counts,
// each twice as long after the one before; again in full after a silence.
TEST(DebugLog, ARepeatingFailureIsPrintedOnceThenCountedAtAFallingRate)
{
    CapturedLog log;
    const QString failed = u"[Tessivo] register failed: 共享服务注册失败：无法连接服务器"_s;
    for (int i = 0; i < 66; ++i) {
        log.now = i * 4500;
        debugPrint(failed);
        debugPrint(tags::app, u"round %1"_s.arg(i));
    }
    QStringList printed;
    for (const QString& line : log.lines) {
        if (line.startsWith(failed)) {
            printed << line;
        }
    }
    EXPECT_EQ(printed, (QStringList{failed, failed + u" (repeated 3 more times in 14 s)"_s,
                                    failed + u" (repeated 5 more times in 23 s)"_s,
                                    failed + u" (repeated 9 more times in 41 s)"_s,
                                    failed + u" (repeated 18 more times in 81 s)"_s}));
    EXPECT_EQ(log.lines.size(), 66 + printed.size()) << "every other line is printed";

    // Another failure shows at once; the first one, back after a long
    // silence, prints in full again.
    log.lines.clear();
    log.now += 11 * 60 * 1000;
    debugPrint(tags::app, u"register failed: 系统钥匙串不可用"_s);
    debugPrint(failed);
    EXPECT_EQ(log.lines, (QStringList{u"[Tessivo] register failed: 系统钥匙串不可用"_s, failed}));
}

TEST(DebugLog, DropsBeyondTheBudgetAndSaysHowMany)
{
    CapturedLog log(DebugThrottle{3, std::chrono::milliseconds(0)});
    for (int i = 0; i < 10; ++i) {
        debugPrint(tags::app, u"line %1"_s.arg(i));
    }
    ASSERT_EQ(log.lines.size(), 3);
    log.now = 1000;
    debugPrint(tags::app, u"later"_s);
    EXPECT_EQ(log.lines.mid(3), (QStringList{u"[Tessivo] debug output throttled: 7 lines dropped"_s,
                                             u"[Tessivo] later"_s}));
}

} // namespace
} // namespace tessivo
