/*
 * Checks three text helpers. explain picks a message by code first, then by phase, then falls back
 * to a default. clean drops control and format characters, turns each invalid UTF-8 byte into
 * U+FFFD and keeps at most 160 code points. stamp writes Unix milliseconds as local time with
 * milliseconds and offset, under a TZ that ZoneGuard sets for one case and then restores.
 */
#include "clean.h"
#include "explain.h"
#include "stamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace wake {
namespace {

TEST(Explain, CodeFirstThenPhaseThenDefault)
{
    struct Case {
        const char* phase;
        const char* code;
        const char* expected;
    };
    // invalid_arguments has no message of its own, so it falls back to the failed phase's message;
    // execution_uncertain overrides phase "sent"; an unknown or empty phase with an unknown code
    // gets the default.
    const Case cases[] = {
        {"failed", "journal_full",
         "本地去重记录达到上限，暂停执行。最近七天内的记录不会为新请求被强制覆盖。"},
        {"failed", "invalid_arguments", "本次执行失败，查看诊断代码及助手本地日志定位。"},
        {"sent", "", "助手报告已发送唤醒包，正在等待电脑应用上线。这不证明硬件已经开机。"},
        {"sent", "execution_uncertain",
         "助手执行期间中断，不能确认是否已经发过包。为避免重复操作，不自动重发。"},
        {"interrupted", "http_500", "服务或任务中断，旧请求不会自动重发。"},
        {"weird", "odd", "暂无足够诊断信息，不能判断电脑是否开机。"},
        {"", "", "暂无足够诊断信息，不能判断电脑是否开机。"},
        {"queued", "http_429", "请求过于频繁，请等待后重试。"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(explain(c.phase, c.code), c.expected) << c.phase << " / " << c.code;
    }
}

TEST(Clean, DropsControlAndFormatCharactersAndCuts)
{
    const std::string c160(160, 'a');
    struct Case {
        std::string in;
        std::string out;
    };
    // ESC is dropped but the "[31m" after it is kept; an encoded surrogate counts as three invalid
    // bytes, and a three-byte sequence cut after two bytes counts as two.
    const Case cases[] = {
        {"plain 文本", "plain 文本"},
        {"line\nbreak\ttab\r\x1b[31m", "linebreaktab[31m"},
        {"del\x7f", "del"},
        {"c1\xc2\x85\xc2\x9f|\xc2\xa0|", "c1|\xc2\xa0|"}, // U+0085, U+009F gone; NBSP stays
        {"rtl\xe2\x80\xaeoverride", "rtloverride"},       // U+202E
        {"z\xe2\x80\x8bw\xef\xbb\xbf\xc2\xad!", "zw!"},   // U+200B, BOM, soft hyphen
        {"tag\xf3\xa0\x80\x81", "tag"},                   // U+E0001
        {"bad\xff\xfe", "bad\xef\xbf\xbd\xef\xbf\xbd"},   // each invalid byte -> U+FFFD
        {"\xed\xa0\x80",
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},       // surrogate: three bytes, three U+FFFD
        {"cut\xe4\xb8", "cut\xef\xbf\xbd\xef\xbf\xbd"}, // truncated sequence
        {std::string(200, 'a'), c160},
        {"\n" + std::string(170, 'b'), std::string(160, 'b')}, // dropped ones do not count
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clean(c.in), c.out) << c.in;
    }
    // 160 kept characters counted as code points, not bytes.
    std::string wide;
    for (int i = 0; i < 170; ++i) {
        wide += "电";
    }
    // 170 three-byte characters come back as 160 of them, 480 bytes.
    std::string expected;
    for (int i = 0; i < 160; ++i) {
        expected += "电";
    }
    EXPECT_EQ(clean(wide), expected);
}

class ZoneGuard {
public:
    // tzset is called after every change so the local-time conversion picks up the new TZ; the
    // destructor puts back the old value, or removes TZ if there was none, so later tests keep the
    // outside zone.
    explicit ZoneGuard(const char* tz)
    {
        if (const char* old = std::getenv("TZ")) {
            m_old = old;
            m_had = true;
        }
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ZoneGuard()
    {
        if (m_had) {
            ::setenv("TZ", m_old.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    std::string m_old;
    bool m_had = false;
};

TEST(Stamp, LocalTimeWithMillisAndOffset)
{
    struct Case {
        const char* tz;
        std::int64_t ms;
        const char* expected;
    };
    // Zero and negative times give the same fixed placeholder text. POSIX TZ signs are reversed,
    // so "CST-8" is eight hours ahead and "NST+3:30" is 3:30 behind: 1'700'000'000'123 ms is
    // 22:13:20.123 UTC, shown as 18:43:20.123 -03:30.
    const Case cases[] = {
        {"UTC0", 0, "未记录"},
        {"UTC0", -5, "未记录"},
        {"UTC0", 1, "1970-01-01 00:00:00.001 +00:00"},
        {"CST-8", 1, "1970-01-01 08:00:00.001 +08:00"},
        {"NST+3:30", 1'700'000'000'123, "2023-11-14 18:43:20.123 -03:30"},
        {"UTC0", 1'700'000'000'999, "2023-11-14 22:13:20.999 +00:00"},
    };
    for (const Case& c : cases) {
        ZoneGuard zone(c.tz);
        EXPECT_EQ(stamp(c.ms), c.expected) << c.tz << " " << c.ms;
    }
}

} // namespace
} // namespace wake
