/*
 * Implements the throttled debugPrint over one process-wide DebugLogState guarded by its mutex.
 * Each line is redacted and then passes three filters in order: the collapse of an identical
 * consecutive line, a table of lines seen before whose repeats print only as counts at doubling
 * intervals, and the per-second budget. Lines that get through go to the capture sink or to
 * stderr. DebugLogCapture pushes and pops sink, throttle and clock on a stack of saved states and
 * resets every counter each time, so captures must end in reverse order of creation.
 */
#include "utils/debug_log.h"

#include "utils/redact.h"

#include <QElapsedTimer>
#include <QHash>

#include <algorithm>
#include <cstdio>
#include <mutex>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

/// A line printed before, while it keeps coming back.
struct Repeated {
    // Times are in the clock's milliseconds: printedAt is when the line or its count was last
    // written, nextCountAt is when the next count may print, interval is the wait that set it, and
    // unprinted counts the arrivals swallowed since then.
    qint64 printedAt = 0;
    qint64 lastSeenAt = 0;
    qint64 nextCountAt = 0;
    qint64 interval = 0;
    int unprinted = 0;
};

/// So many distinct lines are followed; beyond it the one seen longest ago goes.
constexpr qsizetype kRepeatedLines = 256;

struct DebugLogState {
    std::mutex mutex;
    DebugLogCapture::Sink sink;
    DebugThrottle throttle;
    std::function<qint64()> clock;
    QElapsedTimer monotonic;

    // lastLine, lastLineAt and repeats drive the consecutive collapse, where a lastLineAt of -1
    // means no line yet; windowStart, linesInWindow and dropped drive the one-second budget, where
    // a windowStart of -1 opens a window on the next line.
    QString lastLine;
    qint64 lastLineAt = -1;
    int repeats = 0;
    qint64 windowStart = -1;
    int linesInWindow = 0;
    int dropped = 0;
    QHash<QString, Repeated> repeated;

    void resetCounters()
    {
        repeated.clear();
        lastLine.clear();
        lastLineAt = -1;
        repeats = 0;
        windowStart = -1;
        linesInWindow = 0;
        dropped = 0;
    }

    // The capture's clock wins; otherwise a monotonic timer is started on first use, so times
    // count from the first printed line.
    qint64 now()
    {
        if (clock) {
            return clock();
        }
        if (!monotonic.isValid()) {
            monotonic.start();
        }
        return monotonic.elapsed();
    }

    void write(const QString& line)
    {
        if (sink) {
            sink(line);
            return;
        }
        // The newline is added only on the stderr path; a sink gets the bare line.
        const QByteArray bytes = line.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
        std::fflush(stderr);
    }

    void print(const QString& rawLine)
    {
        // Under the lock: the capture thread prints too, and redact's
        // patterns are shared.
        std::lock_guard lock(mutex);
        const QString line = redact(rawLine);
        const qint64 at = now();

        // A line equal to the last written one within collapseWindow only bumps repeats: it spends
        // no budget and never reaches the repeat table.
        if (lastLineAt >= 0 && line == lastLine &&
            at - lastLineAt < throttle.collapseWindow.count()) {
            ++repeats;
            return;
        }
        // The pending run count is written before whatever broke the run, and it is not charged to
        // the budget.
        if (repeats > 0) {
            write(u"%1 (repeated %2 more times)"_s.arg(lastLine).arg(repeats));
            repeats = 0;
        }

        // Windows are fixed spans, not sliding: with a budget of 200, 250 distinct lines at
        // t=0..900 print 200, and a line at t=1000 first writes "... 50 lines dropped".
        if (windowStart < 0 || at - windowStart >= 1000) {
            if (dropped > 0) {
                write(u"%1 debug output throttled: %2 lines dropped"_s.arg(tags::app).arg(dropped));
            }
            windowStart = at;
            linesInWindow = 0;
            dropped = 0;
        }
        // The repeat table is asked before the budget, so a swallowed repeat is never counted as
        // dropped; a count it writes adds to linesInWindow even when the budget is spent.
        if (countRepeat(line, at)) {
            return;
        }
        if (linesInWindow >= throttle.maxLinesPerSecond) {
            ++dropped;
            return;
        }
        // Only lines that print here enter the table, with a fresh entry, so a forgotten line
        // comes back with the full first-count delay.
        remember(line, at);
        ++linesInWindow;
        lastLine = line;
        lastLineAt = at;
        write(line);
    }

    /// True when `line` was printed before and is only counted now (or
    /// printed here as its count).
    bool countRepeat(const QString& line, qint64 at)
    {
        if (throttle.repeatForgetAfter.count() <= 0) {
            return false;
        }
        const auto found = repeated.find(line);
        // A line unseen for longer than repeatForgetAfter falls through and prints anew, and
        // remember then replaces its entry.
        if (found == repeated.end() ||
            at - found->lastSeenAt > throttle.repeatForgetAfter.count()) {
            return false;
        }
        Repeated& r = *found;
        r.lastSeenAt = at;
        ++r.unprinted;
        if (at < r.nextCountAt) {
            return true;
        }
        ++linesInWindow;
        lastLine = line;
        lastLineAt = at;
        // With the defaults, a line printed at 0 and seen again at 2000 and 12000 is swallowed at
        // 2000, then at 12000 writes "(repeated 2 more times in 12 s)", since (12000 - 0 + 500) /
        // 1000 rounds to 12.
        write(u"%1 (repeated %2 more times in %3 s)"_s.arg(line)
                  .arg(r.unprinted)
                  .arg((at - r.printedAt + 500) / 1000));
        r.unprinted = 0;
        r.printedAt = at;
        // The waits grow 10 s, 20 s, 40 s and so on, capped at repeatLongestCount.
        r.interval = std::min(r.interval * 2, qint64(throttle.repeatLongestCount.count()));
        r.nextCountAt = at + r.interval;
        return true;
    }

    void remember(const QString& line, qint64 at)
    {
        if (throttle.repeatForgetAfter.count() <= 0) {
            return;
        }
        // The line is removed first, so re-adding a known line never forces an eviction.
        repeated.remove(line);
        // The eviction scans the whole table for the entry seen longest ago.
        if (repeated.size() >= kRepeatedLines) {
            auto oldest = repeated.begin();
            for (auto it = repeated.begin(); it != repeated.end(); ++it) {
                if (it->lastSeenAt < oldest->lastSeenAt) {
                    oldest = it;
                }
            }
            repeated.erase(oldest);
        }
        const qint64 first = throttle.repeatFirstCount.count();
        // The fields in order are printedAt, lastSeenAt, nextCountAt = at + first, interval =
        // first, and unprinted = 0.
        repeated.insert(line, Repeated{at, at, at + first, first, 0});
    }
};

DebugLogState& state()
{
    static DebugLogState s;
    return s;
}

// What a capture replaced, so nested captures restore in order.
struct SavedState {
    DebugLogCapture::Sink sink;
    DebugThrottle throttle;
    std::function<qint64()> clock;
};
// Touched only under state()'s mutex, by the capture constructor and destructor.
std::vector<SavedState>& savedStates()
{
    static std::vector<SavedState> saved;
    return saved;
}

} // namespace

void debugPrint(const QString& tag, const QString& text)
{
    // An empty tag prints the text with no leading space.
    state().print(tag.isEmpty() ? text : tag + u' ' + text);
}

void debugPrint(const QString& line)
{
    state().print(line);
}

DebugLogCapture::DebugLogCapture(Sink sink, DebugThrottle throttle, std::function<qint64()> clock)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    savedStates().push_back({std::move(s.sink), s.throttle, std::move(s.clock)});
    s.sink = std::move(sink);
    s.throttle = throttle;
    s.clock = std::move(clock);
    // Pending run counts and dropped counts are discarded unwritten, so each capture starts clean.
    s.resetCounters();
}

DebugLogCapture::~DebugLogCapture()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Takes the latest saved state, which belongs to this capture only when captures end in
    // reverse order.
    SavedState saved = std::move(savedStates().back());
    savedStates().pop_back();
    s.sink = std::move(saved.sink);
    s.throttle = saved.throttle;
    s.clock = std::move(saved.clock);
    s.resetCounters();
}

} // namespace tessivo
