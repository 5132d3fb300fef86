#pragma once

// The UI loop's gaps, for the viewing bench: the time between ticks of a
// 4 ms timer, and for each gap how much of it the loop's thread ran, waited
// for a core, or slept (in a system call: its poll, or something that
// blocks), so a gap the product's own work made tells itself apart from one
// the machine's load made.

#include <QObject>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <set>
#include <vector>

namespace tessivo::bench {

/// Milliseconds on CLOCK_MONOTONIC, which every process of the bench shares.
inline double monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
}

class StallWatch {
public:
    struct Gap {
        double at;
        double ms;
        /// Of `ms`: on a core, and runnable but waiting for one (0 when unknown).
        double cpuMs = 0;
        double waitMs = 0;
    };

    /// Watches the loop of the thread that makes it.
    StallWatch() : m_schedstat(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC))
    {
        m_tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            const double now = monotonicMs();
            const Sched sched = readSched();
            if (m_last > 0 && now - m_last > 6) {
                gaps.push_back({now, now - m_last, sched.cpuMs - m_lastSched.cpuMs,
                                sched.waitMs - m_lastSched.waitMs});
            }
            m_last = now;
            m_lastSched = sched;
        });
        m_tick.start(4);
    }
    ~StallWatch()
    {
        if (m_schedstat >= 0) {
            ::close(m_schedstat);
        }
    }
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;

    std::vector<Gap> gaps;

private:
    struct Sched {
        double cpuMs = 0;
        double waitMs = 0;
    };

    /// The thread's time on a core and waiting on a run queue so far.
    Sched readSched() const
    {
        char text[96] = {};
        if (m_schedstat < 0 || ::pread(m_schedstat, text, sizeof text - 1, 0) <= 0) {
            return {};
        }
        unsigned long long cpu = 0;
        unsigned long long wait = 0;
        if (std::sscanf(text, "%llu %llu", &cpu, &wait) != 2) {
            return {};
        }
        return {double(cpu) / 1e6, double(wait) / 1e6};
    }

    QTimer m_tick;
    int m_schedstat = -1;
    double m_last = 0;
    Sched m_lastSched;
};

struct GapFigures {
    double worst = 0;
    /// Of the worst gap: on a core, and waiting for one.
    double worstCpu = 0;
    double worstWait = 0;
    double secondsOver = 0; ///< share of the window's seconds with a gap over the limit
    int over = 0;           ///< gaps over the limit
    int overRunning = 0;    ///< of those, gaps the thread spent mostly on a core
    int overWaiting = 0;    ///< mostly waiting for a core
};

inline GapFigures gapFigures(const std::vector<StallWatch::Gap>& gaps, double from, double to,
                             double limitMs)
{
    GapFigures figures;
    std::set<int> seconds;
    for (const StallWatch::Gap& gap : gaps) {
        if (gap.at < from || gap.at > to) {
            continue;
        }
        if (gap.ms > figures.worst) {
            figures.worst = gap.ms;
            figures.worstCpu = gap.cpuMs;
            figures.worstWait = gap.waitMs;
        }
        if (gap.ms > limitMs) {
            seconds.insert(int((gap.at - from) / 1000));
            ++figures.over;
            figures.overRunning += gap.cpuMs > gap.ms / 2 ? 1 : 0;
            figures.overWaiting += gap.waitMs > gap.ms / 2 ? 1 : 0;
        }
    }
    figures.secondsOver = double(seconds.size()) / std::max(1.0, std::ceil((to - from) / 1000));
    return figures;
}

} // namespace tessivo::bench
