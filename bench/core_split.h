#pragma once

// The viewing bench's cores: the host (this process), its X server and the
// scene on one half of the cores it may use, the viewers on the other. A
// host serves viewers on other machines; on one machine the viewer woken by
// each answer would take the host's core (the scheduler puts a woken task
// beside its waker), and the host's UI loop would wait for a viewer's
// decode, which no user's host does.

#include <dirent.h>
#include <sched.h>

#include <cstdlib>
#include <string>

namespace tessivo::bench {

class CoreSplit {
public:
    /// No split: everything shares the cores.
    CoreSplit() = default;

    /// The first half of the allowed cores for the host, the rest for the
    /// viewers; no split below four cores.
    static CoreSplit halves()
    {
        CoreSplit split;
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 4) {
            return split;
        }
        const int hostCount = CPU_COUNT(&allowed) / 2;
        CPU_ZERO(&split.m_host);
        CPU_ZERO(&split.m_viewers);
        int taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, taken++ < hostCount ? &split.m_host : &split.m_viewers);
            }
        }
        split.m_active = true;
        return split;
    }

    explicit operator bool() const { return m_active; }

    /// Every thread of this process now, and so every thread and child it
    /// makes later, on the host's cores.
    bool pinThisProcess() const
    {
        if (!m_active) {
            return false;
        }
        bool all = true;
        if (DIR* tasks = opendir("/proc/self/task")) {
            while (const dirent* entry = readdir(tasks)) {
                const pid_t tid = pid_t(std::atoi(entry->d_name));
                if (tid > 0) {
                    all = sched_setaffinity(tid, sizeof m_host, &m_host) == 0 && all;
                }
            }
            closedir(tasks);
        }
        return all;
    }

    /// In a viewer's child before it runs (async-signal-safe).
    void pinViewer() const
    {
        if (m_active) {
            sched_setaffinity(0, sizeof m_viewers, &m_viewers);
        }
    }

    /// "cores 0-7" for the host's side, "cores 8-15" for the viewers'.
    std::string hostCores() const { return listed(m_host); }
    std::string viewerCores() const { return listed(m_viewers); }

private:
    static std::string listed(const cpu_set_t& set)
    {
        std::string text;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &set) || (cpu > 0 && CPU_ISSET(cpu - 1, &set))) {
                continue;
            }
            int last = cpu;
            while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) {
                ++last;
            }
            text += (text.empty() ? "" : ",") + std::to_string(cpu) +
                    (last > cpu ? "-" + std::to_string(last) : std::string());
        }
        return "cores " + text;
    }

    bool m_active = false;
    cpu_set_t m_host{};
    cpu_set_t m_viewers{};
};

} // namespace tessivo::bench
