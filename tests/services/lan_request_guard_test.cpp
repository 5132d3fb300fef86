/*
 * Checks that guardLanRequest turns any exception escaping a LAN request handler into a status on
 * the answer, closes the answer exactly once, and writes one log line naming the exception's type.
 * RecordingAnswer stands in for the connection and records the status, the close count and whether
 * headers count as sent. The helper failing wraps a throwing callable as a coroutine, so the
 * handler fails through the task the guard awaits. The last test pins how logSafeText replaces
 * control and formatting characters with '?'.
 */
#include "models/app_error.h"
#include "models/json_format_error.h"
#include "models/json_read.h"
#include "support/async_test_helpers.h"
#include "utils/debug_log.h"
#include "utils/lan_request_guard.h"

#include <QStringList>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace tessivo {
namespace {

// Mimics an answer whose status can change only until headers are out: failWith is ignored once
// sent is true, and only a close that does not throw marks headers as sent.
class RecordingAnswer final : public LanAnswer {
public:
    int status = 200;
    bool sent = false;
    int closes = 0;
    bool throwOnClose = false;

    void failWith(int s) override
    {
        if (!sent) {
            status = s;
        }
    }
    bool headersSent() const override { return sent; }
    void close() override
    {
        // Counted before the optional throw, so a close that fails still shows up in closes.
        ++closes;
        if (throwOnClose) {
            throw std::runtime_error("peer gone");
        }
        sent = true;
    }
};

// The callable runs inside the coroutine body, so whatever it throws is stored in the task and
// rethrown where the guard awaits it.
QCoro::Task<> failing(std::function<void()> thrower)
{
    thrower();
    co_return;
}

TEST(LanRequestGuard, FailuresBecomeTheirStatusAndOneLogLine)
{
    struct Case {
        const char* name;
        std::function<void()> thrower;
        int status;
        const char* typeName;
    };
    // Format and type errors from either JSON path map to 400, while AppError and any other
    // exception map to 500. typeName only has to appear somewhere in the log line, so a namespace
    // prefix such as nlohmann is enough.
    const Case cases[] = {
        {"bad JSON", [] { json::parse(QByteArray("{nope")); }, 400, "tessivo::JsonFormatError"},
        {"wrong type from the JSON library", [] { (void)nlohmann::json("text").get<int>(); }, 400,
         "nlohmann"},
        {"wrong type from a reader",
         [] {
             (void)json::requiredString(nlohmann::ordered_json{{"a", 1}}, "a");
         },
         400, "tessivo::JsonFormatError"},
        {"an app error", [] { throw AppError(u"没有"_s, u"x"_s); }, 500, "tessivo::AppError"},
        {"anything else", [] { throw std::logic_error("bug"); }, 500, "std::logic_error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList lines;
        DebugLogCapture capture([&](const QString& line) { lines.append(line); });
        RecordingAnswer answer;
        const std::function<void()> thrower = c.thrower;
        // The path holds a newline, and the expected prefix shows it as '?', so a request path
        // cannot split the log line.
        test::runTask(guardLanRequest(u"POST"_s, u"/input/\ntap"_s, answer,
                                      [thrower] { return failing(thrower); }));
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.closes, 1);
        // ASSERT rather than EXPECT, so lines[0] is read only when exactly one line was logged.
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith(u"[Tessivo] LAN request POST /input/?tap rejected: "_s))
            << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(QString::fromLatin1(c.typeName))) << lines[0].toStdString();
    }
}

TEST(LanRequestGuard, SentAnswersKeepTheirStatusAndCloseFailuresStayInside)
{
    // Headers already sent: the late failure cannot replace the 200, because failWith is ignored
    // once sent is true.
    RecordingAnswer sent;
    sent.sent = true;
    test::runTask(guardLanRequest(u"GET"_s, u"/frame.jpg"_s, sent, [] {
        return failing([] { throw std::runtime_error("late"); });
    }));
    EXPECT_EQ(sent.status, 200);

    RecordingAnswer broken;
    // close throws here before sent is set, and the guard must absorb that second failure while
    // keeping the 500.
    broken.throwOnClose = true;
    EXPECT_NO_THROW(test::runTask(guardLanRequest(u"GET"_s, u"/x"_s, broken, [] {
        return failing([] { throw std::runtime_error("first"); });
    })));
    EXPECT_EQ(broken.status, 500);

    // A handler that succeeds is left to answer for itself.
    RecordingAnswer fine;
    test::runTask(guardLanRequest(u"GET"_s, u"/x"_s, fine, [] { return failing([] {}); }));
    EXPECT_EQ(fine.closes, 0);
}

TEST(LanRequestGuard, LogSafeTextReplacesControlCharacters)
{
    // CR, LF, ESC, U+2028 and U+202E each become a single '?'. The printable text after ESC stays,
    // which is why "[31m" survives.
    EXPECT_EQ(logSafeText(u"a\r\nb\x1b[31mc\u2028d\u202ee"_s), u"a??b?[31mc?d?e"_s);
    // Printable non-ASCII text passes through unchanged.
    EXPECT_EQ(logSafeText(u"普通 text"_s), u"普通 text"_s);
}

} // namespace
} // namespace tessivo
