#pragma once

// The UI loop's gaps, for the viewing bench: the time between ticks of a
// 4 ms timer, and for each gap how much of it the loop's thread ran, waited
// for a core, or slept (in a system call: its poll, or something that
// blocks), so a gap the product's own work made tells itself apart from one
// the machine's load made. A sampler says what the thread slept in when it
// was not its loop's poll (a lock, a join, a socket, a fault), and beside
// which of the host's own threads it waited for a core.

#include <QObject>
#include <QTimer>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

/// A thread's time on a core and waiting on a run queue so far, in ms, from
/// its open schedstat file (zero when unread).
struct SchedTimes {
    double cpuMs = 0;
    double waitMs = 0;
};

inline SchedTimes readSchedTimes(int schedstat)
{
    char text[96] = {};
    unsigned long long cpu = 0;
    unsigned long long wait = 0;
    if (schedstat < 0 || ::pread(schedstat, text, sizeof text - 1, 0) <= 0 ||
        std::sscanf(text, "%llu %llu", &cpu, &wait) != 2) {
        return {};
    }
    return {double(cpu) / 1e6, double(wait) / 1e6};
}

/// The core a task last ran on, from its stat text after the name's ")".
inline int processorOf(const char* afterName)
{
    // "processor" is the 37th field after the name.
    const char* field = afterName + 2;
    for (int i = 1; i < 37 && field; ++i) {
        field = std::strchr(field, ' ');
        field = field ? field + 1 : nullptr;
    }
    return field ? std::atoi(field) : -1;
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
            const SchedTimes sched = readSchedTimes(m_schedstat);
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
    QTimer m_tick;
    int m_schedstat = -1;
    double m_last = 0;
    SchedTimes m_lastSched;
};

/// What kept a thread off a core besides its loop's poll and its run queue,
/// sampled every millisecond from a thread of the bench's own ("bench
/// sleeps"): its state from /proc and, asleep, the system call it is in;
/// and the time the hypervisor took from the cores it ran on (steal, which
/// the thread's schedstat counts as neither running nor waiting, so it looks
/// like sleep). The schedstat figures of a gap say only that it slept.
/// While it waits for a core, also which threads of this process are
/// runnable on that core: whether it queued behind the host's own work (the
/// encoder's strips, the capture) or behind no thread of the host's (the X
/// server, the scene, the machine's other load).
class SleepSampler {
public:
    struct Sleep {
        double at;
        /// The time since the sample before (the sampler may run late).
        double ms;
        const char* what;
    };
    struct Wait {
        /// When it was first seen queued (or when the wait was counted).
        double at;
        double ms;
        /// What was runnable on its core at each sample that saw it queued;
        /// none when the wait was too short for a sample to see.
        std::vector<std::vector<std::string>> beside;
    };

    /// Samples the thread that makes it, until stop().
    SleepSampler()
    {
        const std::string task = "/proc/self/task/" + std::to_string(::gettid());
        m_stat = ::open((task + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        m_syscall = ::open((task + "/syscall").c_str(), O_RDONLY | O_CLOEXEC);
        m_schedstat = ::open((task + "/schedstat").c_str(), O_RDONLY | O_CLOEXEC);
        m_watched = ::gettid();
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        m_processName = name;
        m_machineStat = ::open("/proc/stat", O_RDONLY | O_CLOEXEC);
        m_sleeps.reserve(1 << 16);
        m_waits.reserve(1 << 15);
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
        for (const int fd : {m_stat, m_syscall, m_schedstat, m_machineStat}) {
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
    const std::vector<Wait>& waits() const { return m_waits; }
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
        const pid_t self = ::gettid();
        SchedTimes lastSched = readSchedTimes(m_schedstat);
        // The wait is counted only once the thread is back on a core, so
        // what it queued behind is taken while it is runnable and not run.
        Wait pending{0, 0, {}};
        while (!m_stop) {
            const timespec period{0, 1'000'000};
            clock_nanosleep(CLOCK_MONOTONIC, 0, &period, nullptr);
            const double now = monotonicMs();
            int cpu = -1;
            char state = 0;
            const char* what = sleepingIn(&cpu, &state);
            if (what && m_sleeps.size() < m_sleeps.capacity()) {
                m_sleeps.push_back({now, std::min(now - last, 5.0), what});
            }
            if (cpu >= 0 && m_cpus.size() < m_cpus.capacity()) {
                m_cpus.emplace_back(now, cpu);
            }
            const SchedTimes sched = readSchedTimes(m_schedstat);
            if (sched.waitMs > lastSched.waitMs) {
                pending.at =
                    pending.beside.empty() ? now - (sched.waitMs - lastSched.waitMs) : pending.at;
                pending.ms = sched.waitMs - lastSched.waitMs;
                if (m_waits.size() < m_waits.capacity()) {
                    m_waits.push_back(std::move(pending));
                }
                pending = {0, 0, {}};
            } else if (state == 'R' && cpu >= 0 && sched.cpuMs - lastSched.cpuMs < 0.1 &&
                       pending.beside.size() < 64) {
                pending.at = pending.beside.empty() ? now : pending.at;
                pending.beside.push_back(runnableOn(cpu, self));
            }
            lastSched = sched;
            if (now - lastSteal >= 10 && m_steal.size() < m_steal.capacity()) {
                readSteal(now);
                lastSteal = now;
            }
            last = now;
        }
    }

    /// What the thread sleeps in now; none while it runs, waits for a core
    /// or sleeps in its loop's poll. `cpu` gets the core it last ran on,
    /// `state` its state letter.
    const char* sleepingIn(int* cpu, char* state) const
    {
        char text[512] = {};
        const ssize_t got = ::pread(m_stat, text, sizeof text - 1, 0);
        const char* name = got > 0 ? std::strrchr(text, ')') : nullptr;
        if (!name) {
            return nullptr;
        }
        *cpu = processorOf(name);
        *state = name[2];
        if (*state != 'S' && *state != 'D') {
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

    /// The names of this process's other threads runnable (on it or queued)
    /// on `cpu` now. Not the sampler's own: it is on a core for microseconds
    /// a sample, and what it woke beside is still runnable.
    std::vector<std::string> runnableOn(int cpu, pid_t self) const
    {
        std::vector<std::string> names;
        DIR* tasks = opendir("/proc/self/task");
        if (!tasks) {
            return names;
        }
        while (const dirent* entry = readdir(tasks)) {
            const pid_t tid = pid_t(std::atoi(entry->d_name));
            if (tid <= 0 || tid == self || tid == m_watched) {
                continue;
            }
            const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            char text[512] = {};
            const ssize_t got = ::read(fd, text, sizeof text - 1);
            ::close(fd);
            const char* open = got > 0 ? std::strchr(text, '(') : nullptr;
            const char* close = got > 0 ? std::strrchr(text, ')') : nullptr;
            if (!open || !close || close < open || close[2] != 'R') {
                continue;
            }
            if (processorOf(close) == cpu) {
                // A thread never named keeps the program's name.
                const std::string name(open + 1, close);
                names.push_back(name == m_processName ? "unnamed" : name);
            }
        }
        closedir(tasks);
        return names;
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
    int m_schedstat = -1;
    int m_machineStat = -1;
    pid_t m_watched = 0;
    std::string m_processName;
    std::atomic<bool> m_stop{false};
    std::vector<Sleep> m_sleeps;
    std::vector<Wait> m_waits;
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
    /// Waiting for a core, by what of the host's was runnable on it.
    double waitMs = 0;
    std::map<std::string, double> waitBeside;
};

/// A wait seen with no thread of the host's runnable on its core (the X
/// server, the scene, the machine's other load), and one too short to see.
inline constexpr const char* besideNoHostThread = "no thread of the host's";
inline constexpr const char* besideUnseen = "unseen (under 1 ms)";

inline SleepFigures sleepsWithin(const SleepSampler& sampler,
                                 const std::vector<std::pair<double, double>>& spans)
{
    SleepFigures figures;
    double run = 0;
    const SleepSampler::Sleep* previous = nullptr;
    const auto inside = [&spans](double at) {
        return std::any_of(spans.begin(), spans.end(), [at](const auto& span) {
            return at >= span.first && at <= span.second;
        });
    };
    for (const SleepSampler::Sleep& sleep : sampler.sleeps()) {
        if (!inside(sleep.at)) {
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
    for (const SleepSampler::Wait& wait : sampler.waits()) {
        if (!inside(wait.at)) {
            continue;
        }
        figures.waitMs += wait.ms;
        if (wait.beside.empty()) {
            figures.waitBeside[besideUnseen] += wait.ms;
        }
        const double perSample = wait.ms / double(std::max<size_t>(1, wait.beside.size()));
        for (const std::vector<std::string>& names : wait.beside) {
            if (names.empty()) {
                figures.waitBeside[besideNoHostThread] += perSample;
            }
            for (const std::string& name : names) {
                figures.waitBeside[name] += perSample / double(names.size());
            }
        }
    }
    return figures;
}

/// "futex 3.7, write 0.2": the entries, the largest first.
inline std::string rankedText(const std::map<std::string, double>& msByName)
{
    std::vector<std::pair<double, std::string>> ranked;
    for (const auto& [name, ms] : msByName) {
        ranked.emplace_back(ms, name);
    }
    std::sort(ranked.rbegin(), ranked.rend());
    std::string text;
    for (size_t i = 0; i < ranked.size(); ++i) {
        char part[96];
        std::snprintf(part, sizeof part, "%s%s %.1f", i ? ", " : "", ranked[i].second.c_str(),
                      ranked[i].first);
        text += part;
    }
    return text;
}

/// "3.9 ms (futex (a lock, a join, a condition) 3.7, write 0.2), longest 3.1 ms; the
/// hypervisor took its cores 10 ms; waited for a core 9.0 ms, beside jpeg strip 6.1,
/// no thread of the host's 2.9", or "none; ...".
inline std::string sleepText(const SleepFigures& figures)
{
    std::string text = "none";
    if (!figures.byWhat.empty()) {
        char head[64];
        std::snprintf(head, sizeof head, "%.1f ms (", figures.ms);
        text = head + rankedText(figures.byWhat);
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
    if (figures.waitMs >= 0.05) {
        char head[64];
        std::snprintf(head, sizeof head, "; waited for a core %.1f ms, beside ", figures.waitMs);
        text += head + rankedText(figures.waitBeside);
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
