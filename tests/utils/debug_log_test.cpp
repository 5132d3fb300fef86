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
    log.now = 1000; // past the window: the same line prints again
    debugPrint(tags::app, u"other"_s);
    EXPECT_EQ(log.lines, (QStringList{u"[Tessivo] poll failed"_s,
                                      u"[Tessivo] poll failed (repeated 4 more times)"_s,
                                      u"[Tessivo] other"_s, u"[Tessivo] other"_s}));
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
