/*
 * Keeps co_await out of if, while, for and switch conditions and shows that the forms used instead
 * free their coroutine frames. codeOnly blanks comments and literals; awaitsInConditions then
 * finds each such keyword, walks its parentheses to the matching close and reports the condition
 * if co_await appears inside. One test checks the scan on snippets and another runs it over the
 * project's sources. The frame tests hand each coroutine a FrameProbe by value, counted in
 * g_liveFrames until its frame dies, while Park either continues at once or queues the handle for
 * resumeParked.
 */
#include "utils/spawn.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <coroutine>
#include <deque>
#include <optional>

using namespace Qt::StringLiterals;

namespace tessivo {
namespace {

// g++ 12.2 lays out the frame of a coroutine wrongly when a co_await sits in
// the condition of an if, while, for or switch: when the awaited task is
// already done the frame is never freed, and when it finishes later the
// resumed frame is corrupt (a crash in the awaiting chain). A value awaited
// first into a named variable is laid out correctly, so that is the only
// form used. This scan keeps the other form out of every coroutine we write.

/// Blanks comments and the contents of string and character literals, so
/// the scan sees only code; line breaks stay where they were.
QString codeOnly(const QString& text)
{
    QString out = text;
    const qsizetype n = out.size();
    qsizetype i = 0;
    // Overwrites with spaces but keeps newlines, so offsets and line numbers match the source; the
    // range is clamped to the end of the text.
    auto blank = [&](qsizetype from, qsizetype to) {
        for (qsizetype k = from; k < to && k < n; ++k) {
            if (out[k] != u'\n') {
                out[k] = u' ';
            }
        }
    };
    while (i < n) {
        const QChar c = out[i];
        const QChar next = i + 1 < n ? out[i + 1] : QChar();
        if (c == u'/' && next == u'/') {
            // A line comment is blanked up to, but not including, its newline; an unclosed block
            // comment runs to the end of the text.
            qsizetype end = out.indexOf(u'\n', i);
            end = end < 0 ? n : end;
            blank(i, end);
            i = end;
        } else if (c == u'/' && next == u'*') {
            qsizetype end = out.indexOf(u"*/"_s, i + 2);
            end = end < 0 ? n : end + 2;
            blank(i, end);
            i = end;
        } else if (c == u'"' && i > 0 && out[i - 1] == u'R') {
            const qsizetype open = out.indexOf(u'(', i);
            const QString close = u')' + out.mid(i + 1, open - i - 1) + u'"';
            qsizetype end = out.indexOf(close, open);
            end = end < 0 ? n : end + close.size();
            blank(i + 1, end - 1);
            i = end;
        } else if (c == u'"' || (c == u'\'' && !(i > 0 && out[i - 1].isDigit()))) {
            qsizetype end = i + 1;
            while (end < n && out[end] != c) {
                end += out[end] == u'\\' ? 2 : 1;
            }
            blank(i + 1, end);
            i = end + 1;
        } else {
            ++i;
        }
    }
    return out;
}

/// "line: keyword" for each condition holding a co_await.
QStringList awaitsInConditions(const QString& source)
{
    static const QRegularExpression statement(uR"(\b(if|while|for|switch)\s*(constexpr\s*)?\()"_s);
    static const QRegularExpression await(uR"(\bco_await\b)"_s);
    const QString code = codeOnly(source);
    QStringList found;
    for (auto it = statement.globalMatch(code); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // capturedEnd is just past the opening parenthesis, so depth starts at 1 and the loop
        // stops one past the matching close, or at the end of the text.
        qsizetype end = m.capturedEnd();
        for (int depth = 1; end < code.size() && depth > 0; ++end) {
            depth += code[end] == u'(' ? 1 : code[end] == u')' ? -1 : 0;
        }
        const qsizetype start = m.capturedEnd();
        // Only the text inside the parentheses is searched, so a for (;;) whose body awaits is not
        // reported; the line number is one more than the newlines before the keyword.
        if (await.match(code.mid(start, end - start)).hasMatch()) {
            found << u"%1: %2"_s.arg(code.left(m.capturedStart()).count(u'\n') + 1)
                         .arg(m.captured(1));
        }
    }
    return found;
}

TEST(CoroutineFrames, TheScanFindsEveryAwaitInACondition)
{
    const struct {
        const char* source;
        QStringList found;
    } cases[] = {
        {"if (co_await a()) {}", {u"1: if"_s}},
        {"if (!co_await a()) co_return;", {u"1: if"_s}},
        {"while (co_await a()) {}", {u"1: while"_s}},
        {"switch (co_await a()) {}", {u"1: switch"_s}},
        {"for (; co_await a();) {}", {u"1: for"_s}},
        {"if (x &&\n    (co_await a()).ok) {}", {u"1: if"_s}},
        {"x();\nif (f(g(co_await a()))) {}", {u"2: if"_s}},
        {"if constexpr (co_await a()) {}", {u"1: if"_s}},
        {"const bool ok = co_await a();\nif (ok) {}", {}},
        {"for (;;) { auto v = co_await a(); if (!v) break; }", {}},
        {"co_return co_await a() && b;", {}},
        {"// if (co_await a())\nif (ok) {}", {}},
        {"/* while (co_await a()) */ if (ok) {}", {}},
        {"if (s == \"co_await\") {}", {}},
        {"if (s == u'(' || n > 1'000) {}\nif (co_await a()) {}", {u"2: if"_s}},
        {"if (s == R\"(co_await)\") {}", {}},
        {"notify(co_await a());", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(awaitsInConditions(QString::fromUtf8(c.source)), c.found) << c.source;
    }
}

TEST(CoroutineFrames, NoCoroutineAwaitsInsideACondition)
{
    const QDir root(QStringLiteral(TESSIVO_SOURCE_DIR));
    QStringList offenders;
    int scanned = 0;
    for (const QString& folder : {u"src"_s, u"runner"_s, u"tests"_s, u"bench"_s}) {
        QDirIterator it(root.filePath(folder), {u"*.cpp"_s, u"*.h"_s}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = root.relativeFilePath(path);
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << relative.toStdString();
            ++scanned;
            for (const QString& hit : awaitsInConditions(QString::fromUtf8(file.readAll()))) {
                offenders << relative + u':' + hit;
            }
        }
    }
    // More than 100 files must be read, so a wrong source root fails instead of passing with
    // nothing scanned. This file is scanned too, and its snippets and notes sit in literals and
    // comments that codeOnly blanks.
    EXPECT_GT(scanned, 100);
    EXPECT_TRUE(offenders.isEmpty()) << "await into a named value first:\n"
                                     << offenders.join(u'\n').toStdString();
}

// Counts the frames still alive: the copy a coroutine keeps of its
// parameter dies only with the frame.
int g_liveFrames = 0;
struct FrameProbe {
    bool counted = false;
    FrameProbe() = default;
    // A move hands the count to the new object and clears it from the source, so only the last
    // holder subtracts it; deleting the copy keeps the count single.
    FrameProbe(FrameProbe&& other) noexcept : counted(true) { other.counted = false; }
    FrameProbe(const FrameProbe&) = delete;
    ~FrameProbe() { g_liveFrames -= counted ? 1 : 0; }
    // Adds one live frame and returns a probe that carries it; a default-constructed probe counts
    // nothing.
    static FrameProbe counting()
    {
        ++g_liveFrames;
        FrameProbe probe;
        probe.counted = true;
        return probe;
    }
};

// Suspends until the test resumes it, so a task can finish later.
std::deque<std::coroutine_handle<>> g_parked;
struct Park {
    bool later;
    // With later false the await never suspends; with later true the handle is queued and the
    // coroutine waits for resumeParked.
    bool await_ready() const noexcept { return !later; }
    void await_suspend(std::coroutine_handle<> h) { g_parked.push_back(h); }
    void await_resume() const noexcept {}
};

QCoro::Task<std::optional<int>> nextValue(FrameProbe, bool later, int& left)
{
    co_await Park{later};
    if (left == 0) {
        co_return std::nullopt;
    }
    // Yields left and then decrements it, so starting from 3 the caller gets 3, 2, 1 and then
    // nullopt.
    co_return left--;
}

QCoro::Task<bool> answer(FrameProbe, bool later)
{
    co_await Park{later};
    co_return true;
}

QCoro::Task<int> valueThenBranch(FrameProbe, bool later)
{
    const bool ok = co_await answer(FrameProbe::counting(), later);
    if (ok) {
        co_return 1;
    }
    co_return 0;
}

QCoro::Task<int> loopUntilEmpty(FrameProbe, bool later)
{
    int left = 3;
    int sum = 0;
    for (;;) {
        const std::optional<int> v = co_await nextValue(FrameProbe::counting(), later, left);
        if (!v) {
            break;
        }
        sum += *v;
    }
    // 3 + 2 + 1 = 6, so a full run returns 1, the value every form returns on success.
    co_return sum == 6 ? 1 : 0;
}

QCoro::Task<int> combinedInAnInitializer(FrameProbe, bool later)
{
    const bool wanted = true;
    const bool both = co_await answer(FrameProbe::counting(), later) && wanted;
    co_return both ? 1 : 0;
}

QCoro::Task<int> awaitedTwoDeep(FrameProbe, bool later)
{
    co_return co_await valueThenBranch(FrameProbe::counting(), later);
}

QCoro::Task<int> awaitedAfterItFinished(FrameProbe, bool later)
{
    QCoro::Task<bool> task = answer(FrameProbe::counting(), later);
    const bool ok = co_await task;
    co_return ok ? 1 : 0;
}

using Form = QCoro::Task<int> (*)(FrameProbe, bool);

QCoro::Task<> outer(Form form, bool later, int& result)
{
    result = co_await form(FrameProbe::counting(), later);
}

void resumeParked()
{
    // Resumes in first-in order, at most 20 times, so a coroutine that keeps parking cannot hang
    // the test.
    for (int turns = 0; turns < 20 && !g_parked.empty(); ++turns) {
        const std::coroutine_handle<> h = g_parked.front();
        g_parked.pop_front();
        h.resume();
    }
}

TEST(CoroutineFrames, EveryFormWeAwaitInFreesItsFrames)
{
    const struct {
        const char* name;
        Form form;
    } forms[] = {
        {"value then branch", valueThenBranch},
        {"loop until empty", loopUntilEmpty},
        {"combined in an initializer", combinedInAnInitializer},
        {"awaited two deep", awaitedTwoDeep},
        {"awaited after it finished", awaitedAfterItFinished},
    };
    for (const auto& f : forms) {
        for (const bool later : {false, true}) {
            SCOPED_TRACE(std::string(f.name) + (later ? ", finishing later" : ", done at once"));
            int result = -1;
            {
                // The block ends the outer task's life before the live-frame count is read.
                QCoro::Task<> task = outer(f.form, later, result);
                resumeParked();
                EXPECT_TRUE(task.isReady());
            }
            EXPECT_EQ(result, 1);
            EXPECT_EQ(g_liveFrames, 0);
            // Globals are reset so a failure in one case does not carry into the next.
            g_parked.clear();
            g_liveFrames = 0;
        }
    }
}

TEST(CoroutineFrames, ASpawnedTaskFreesItsFrameWhenItFinishesLater)
{
    int result = -1;
    // The test does not hold the spawned task: result stays −1 while it is parked, and after
    // resuming it must still have freed every frame.
    spawn(outer(loopUntilEmpty, true, result), u"frames"_s);
    EXPECT_EQ(result, -1);
    resumeParked();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(g_liveFrames, 0);
    g_parked.clear();
    g_liveFrames = 0;
}

} // namespace
} // namespace tessivo
