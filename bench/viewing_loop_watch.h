#pragma once

// The UI loop's gaps, for the viewing bench: the time between ticks of a
// 4 ms timer, and for each gap how much of it the loop's thread ran, waited
// for a core, or slept (in a system call: its poll, or something that
// blocks), so a gap the product's own work made tells itself apart from one
// the machine's load made. A sampler says what the thread slept in when it
// was not its loop's poll (a lock, a join, a socket, a fault).

#include <QObject>
#include <QTimer>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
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

/// What kept a thread off a core besides its loop's poll and its run queue,
/// sampled every millisecond from a thread of the bench's own ("bench
/// sleeps"): its state from /proc and, asleep, the system call it is in;
/// and the time the hypervisor took from the cores it ran on (steal, which
/// the thread's schedstat counts as neither running nor waiting, so it looks
/// like sleep). The schedstat figures of a gap say only that it slept.
class SleepSampler {
public:
    struct Sleep {
        double at;
        /// The time since the sample before (the sampler may run late).
        double ms;
        const char* what;
    };

    /// Samples the thread that makes it, until stop().
    SleepSampler()
    {
        const std::string task = "/proc/self/task/" + std::to_string(::gettid());
        m_stat = ::open((task + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        m_syscall = ::open((task + "/syscall").c_str(), O_RDONLY | O_CLOEXEC);
        m_machineStat = ::open("/proc/stat", O_RDONLY | O_CLOEXEC);
        m_sleeps.reserve(1 << 16);
        m_cpus.reserve(1 << 17);
        m_steal.reserve(1 << 14);
        if (sampled()) {
            m_thread = std::thread([this] { run(); });
            pthread_setname_np(m_thread.native_handle(), "bench sleeps");
        }
    }
    ~SleepSampler()
    {
        stop();
        for (const int fd : {m_stat, m_syscall, m_machineStat}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    SleepSampler(const SleepSampler&) = delete;
    SleepSampler& operator=(const SleepSampler&) = delete;

    /// The thread's files could be read (so a sleep would have been seen).
    bool sampled() const { return m_stat >= 0 && m_syscall >= 0; }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_cpuAtStop = cpuMs();
            m_thread.join();
        }
    }
    /// The sampler's own CPU so far, in ms (the host's figure leaves it out).
    double cpuMs() const
    {
        if (!m_thread.joinable()) {
            return m_cpuAtStop;
        }
        clockid_t clock{};
        timespec used{};
        if (pthread_getcpuclockid(const_cast<std::thread&>(m_thread).native_handle(), &clock) !=
                0 ||
            clock_gettime(clock, &used) != 0) {
            return 0;
        }
        return double(used.tv_sec) * 1000 + double(used.tv_nsec) / 1e6;
    }

    // Read only once stopped.
    const std::vector<Sleep>& sleeps() const { return m_sleeps; }
    /// The hypervisor's steal counters were read.
    bool stealSampled() const { return m_steal.size() >= 2; }
    /// Steal on the cores the thread was on in [from, to], in ms; the
    /// counters move in 10 ms steps and are read every 10 ms, so this is the
    /// steal of those cores from up to 10 ms before to 10 ms after.
    double stealOnItsCores(double from, double to) const
    {
        std::set<int> cores;
        for (const auto& [at, cpu] : m_cpus) {
            if (at >= from && at <= to) {
                cores.insert(cpu);
            }
        }
        return stealOf(cores, from, to);
    }
    /// Steal of every core of the machine over [from, to], in ms, and how many cores.
    std::pair<double, int> stealOnAllCores(double from, double to) const
    {
        std::set<int> cores;
        for (int cpu = 0; !m_steal.empty() && cpu < int(m_steal.back().ticks.size()); ++cpu) {
            cores.insert(cpu);
        }
        return {stealOf(cores, from, to), int(cores.size())};
    }

private:
    struct StealReading {
        double at;
        std::vector<unsigned long long> ticks; ///< by core, in 1/USER_HZ
    };

    void run()
    {
        double last = monotonicMs();
        double lastSteal = 0;
        while (!m_stop) {
            const timespec period{0, 1'000'000};
            clock_nanosleep(CLOCK_MONOTONIC, 0, &period, nullptr);
            const double now = monotonicMs();
            int cpu = -1;
            const char* what = sleepingIn(&cpu);
            if (what && m_sleeps.size() < m_sleeps.capacity()) {
                m_sleeps.push_back({now, std::min(now - last, 5.0), what});
            }
            if (cpu >= 0 && m_cpus.size() < m_cpus.capacity()) {
                m_cpus.emplace_back(now, cpu);
            }
            if (now - lastSteal >= 10 && m_steal.size() < m_steal.capacity()) {
                readSteal(now);
                lastSteal = now;
            }
            last = now;
        }
    }

    /// What the thread sleeps in now; none while it runs, waits for a core
    /// or sleeps in its loop's poll. `cpu` gets the core it last ran on.
    const char* sleepingIn(int* cpu) const
    {
        char text[512] = {};
        const ssize_t got = ::pread(m_stat, text, sizeof text - 1, 0);
        const char* state = got > 0 ? std::strrchr(text, ')') : nullptr;
        if (!state) {
            return nullptr;
        }
        // "processor" is the 37th field after the name.
        const char* field = state + 2;
        for (int i = 1; i < 37 && field; ++i) {
            field = std::strchr(field, ' ');
            field = field ? field + 1 : nullptr;
        }
        if (field) {
            *cpu = std::atoi(field);
        }
        if (state[2] != 'S' && state[2] != 'D') {
            return nullptr;
        }
        std::memset(text, 0, sizeof text);
        if (::pread(m_syscall, text, sizeof text - 1, 0) <= 0 || text[0] == 'r') {
            return nullptr; // it woke meanwhile ("running")
        }
        long number = 0;
        unsigned long long args[3] = {};
        const int fields =
            std::sscanf(text, "%ld %llx %llx %llx", &number, &args[0], &args[1], &args[2]);
        if (fields < 1) {
            return nullptr;
        }
        // The loop polls its wake-up descriptor beside the rest; a poll of
        // one descriptor is a round trip (X, a blocking socket).
        if ((number == SYS_poll || number == SYS_ppoll) && fields >= 3 && args[1] != 1) {
            return nullptr;
        }
        return callName(number);
    }

    void readSteal(double now)
    {
        char text[8192];
        const ssize_t got =
            m_machineStat >= 0 ? ::pread(m_machineStat, text, sizeof text - 1, 0) : -1;
        if (got <= 0) {
            return;
        }
        text[got] = 0;
        StealReading reading{now, {}};
        // "cpuN user nice system idle iowait irq softirq steal ...", after the "cpu " total.
        for (const char* line = std::strstr(text, "\ncpu"); line;
             line = std::strstr(line + 1, "\ncpu")) {
            int core = 0;
            unsigned long long v[8] = {};
            if (std::sscanf(line + 1, "cpu%d %llu %llu %llu %llu %llu %llu %llu %llu", &core, &v[0],
                            &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) != 9 ||
                core < 0 || core >= CPU_SETSIZE) {
                continue;
            }
            reading.ticks.resize(std::max<size_t>(reading.ticks.size(), size_t(core) + 1));
            reading.ticks[size_t(core)] = v[7];
        }
        m_steal.push_back(std::move(reading));
    }

    double stealOf(const std::set<int>& cores, double from, double to) const
    {
        const StealReading* before = nullptr;
        const StealReading* after = nullptr;
        for (const StealReading& reading : m_steal) {
            if (reading.at <= from) {
                before = &reading;
            }
            if (reading.at >= to && !after) {
                after = &reading;
            }
        }
        before = before ? before : (m_steal.empty() ? nullptr : &m_steal.front());
        after = after ? after : (m_steal.empty() ? nullptr : &m_steal.back());
        if (!before || !after) {
            return 0;
        }
        unsigned long long ticks = 0;
        for (const int core : cores) {
            const size_t i = size_t(core);
            if (i < before->ticks.size() && i < after->ticks.size()) {
                ticks += after->ticks[i] - before->ticks[i];
            }
        }
        return double(ticks) * 1000.0 / double(sysconf(_SC_CLK_TCK));
    }

    static const char* callName(long number)
    {
        static const std::map<long, const char*> names = {
            {-1, "a fault (outside a system call)"},
            {SYS_poll, "poll of one descriptor"},
            {SYS_ppoll, "poll of one descriptor"},
            {SYS_futex, "futex (a lock, a join, a condition)"},
            {SYS_read, "read"},
            {SYS_write, "write"},
            {SYS_writev, "writev"},
            {SYS_sendto, "sendto"},
            {SYS_sendmsg, "sendmsg"},
            {SYS_recvfrom, "recvfrom"},
            {SYS_recvmsg, "recvmsg"},
            {SYS_connect, "connect"},
            {SYS_close, "close"},
            {SYS_openat, "openat"},
            {SYS_mmap, "mmap"},
            {SYS_munmap, "munmap"},
            {SYS_mprotect, "mprotect"},
            {SYS_madvise, "madvise"},
            {SYS_brk, "brk"},
            {SYS_shmat, "shmat"},
            {SYS_shmdt, "shmdt"},
            {SYS_clone, "clone"},
            {SYS_nanosleep, "nanosleep"},
            {SYS_clock_nanosleep, "clock_nanosleep"},
            {SYS_ioctl, "ioctl"},
        };
        const auto it = names.find(number);
        return it != names.end() ? it->second : "another system call";
    }

    int m_stat = -1;
    int m_syscall = -1;
    int m_machineStat = -1;
    std::atomic<bool> m_stop{false};
    std::vector<Sleep> m_sleeps;
    /// The core the thread was last on, every sample.
    std::vector<std::pair<double, int>> m_cpus;
    std::vector<StealReading> m_steal;
    double m_cpuAtStop = 0;
    std::thread m_thread;
};

/// Sleeps besides the loop's poll inside some spans: how long in all, in
/// what, and the longest run of samples in one thing.
struct SleepFigures {
    double ms = 0;
    double longest = 0;
    std::map<std::string, double> byWhat;
    /// What the hypervisor took from the thread's cores (none when unknown).
    std::optional<double> stealMs;
};

inline SleepFigures sleepsWithin(const SleepSampler& sampler,
                                 const std::vector<std::pair<double, double>>& spans)
{
    SleepFigures figures;
    double run = 0;
    const SleepSampler::Sleep* previous = nullptr;
    for (const SleepSampler::Sleep& sleep : sampler.sleeps()) {
        const bool inside = std::any_of(spans.begin(), spans.end(), [&](const auto& span) {
            return sleep.at >= span.first && sleep.at <= span.second;
        });
        if (!inside) {
            previous = nullptr;
            continue;
        }
        figures.ms += sleep.ms;
        figures.byWhat[sleep.what] += sleep.ms;
        const bool continues =
            previous && previous->what == sleep.what && sleep.at - previous->at <= sleep.ms + 0.5;
        run = continues ? run + sleep.ms : sleep.ms;
        figures.longest = std::max(figures.longest, run);
        previous = &sleep;
    }
    if (sampler.stealSampled()) {
        double steal = 0;
        for (const auto& [from, to] : spans) {
            steal += sampler.stealOnItsCores(from, to);
        }
        figures.stealMs = steal;
    }
    return figures;
}

/// "3.9 ms (futex (a lock, a join, a condition) 3.7, write 0.2), longest 3.1 ms; the
/// hypervisor took its cores 10 ms", or "none; ...".
inline std::string sleepText(const SleepFigures& figures)
{
    std::string text = "none";
    if (!figures.byWhat.empty()) {
        std::vector<std::pair<double, std::string>> ranked;
        for (const auto& [what, ms] : figures.byWhat) {
            ranked.emplace_back(ms, what);
        }
        std::sort(ranked.rbegin(), ranked.rend());
        char head[64];
        std::snprintf(head, sizeof head, "%.1f ms (", figures.ms);
        text = head;
        for (size_t i = 0; i < ranked.size(); ++i) {
            char part[96];
            std::snprintf(part, sizeof part, "%s%s %.1f", i ? ", " : "", ranked[i].second.c_str(),
                          ranked[i].first);
            text += part;
        }
        char tail[48];
        std::snprintf(tail, sizeof tail, "), longest %.1f ms", figures.longest);
        text += tail;
    }
    if (figures.stealMs) {
        char steal[96];
        std::snprintf(steal, sizeof steal,
                      "; the hypervisor took its cores %.0f ms (steal, in 10 ms steps)",
                      *figures.stealMs);
        text += steal;
    }
    return text;
}

struct GapFigures {
    double worst = 0;
    /// When the worst gap ended.
    double worstAt = 0;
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
            figures.worstAt = gap.at;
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
