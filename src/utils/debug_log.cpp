#include "utils/debug_log.h"

#include "utils/redact.h"

#include <QElapsedTimer>

#include <cstdio>
#include <mutex>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

struct DebugLogState {
    std::mutex mutex;
    DebugLogCapture::Sink sink;
    DebugThrottle throttle;
    std::function<qint64()> clock;
    QElapsedTimer monotonic;

    QString lastLine;
    qint64 lastLineAt = -1;
    int repeats = 0;
    qint64 windowStart = -1;
    int linesInWindow = 0;
    int dropped = 0;

    void resetCounters()
    {
        lastLine.clear();
        lastLineAt = -1;
        repeats = 0;
        windowStart = -1;
        linesInWindow = 0;
        dropped = 0;
    }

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

        if (lastLineAt >= 0 && line == lastLine &&
            at - lastLineAt < throttle.collapseWindow.count()) {
            ++repeats;
            return;
        }
        if (repeats > 0) {
            write(u"%1 (repeated %2 more times)"_s.arg(lastLine).arg(repeats));
            repeats = 0;
        }

        if (windowStart < 0 || at - windowStart >= 1000) {
            if (dropped > 0) {
                write(u"%1 debug output throttled: %2 lines dropped"_s.arg(tags::app).arg(dropped));
            }
            windowStart = at;
            linesInWindow = 0;
            dropped = 0;
        }
        if (linesInWindow >= throttle.maxLinesPerSecond) {
            ++dropped;
            return;
        }
        ++linesInWindow;
        lastLine = line;
        lastLineAt = at;
        write(line);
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
std::vector<SavedState>& savedStates()
{
    static std::vector<SavedState> saved;
    return saved;
}

} // namespace

void debugPrint(const QString& tag, const QString& text)
{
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
    s.resetCounters();
}

DebugLogCapture::~DebugLogCapture()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    SavedState saved = std::move(savedStates().back());
    savedStates().pop_back();
    s.sink = std::move(saved.sink);
    s.throttle = saved.throttle;
    s.clock = std::move(saved.clock);
    s.resetCounters();
}

} // namespace tessivo
