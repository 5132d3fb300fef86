#pragma once

// Where the host's CPU goes, stage by stage, for the viewing bench: the
// kernel's per-thread CPU (/proc/self/task) says how much each thread
// spent; a `perf record -e cpu-clock` of this process over the same window,
// with stacks unwound from the binaries' unwind tables, says what each
// thread spent it on. Each sample is put in the stage of the innermost frame
// that names one (a socket write called from the LAN server is serving, an
// allocation inside the encoder is encoding), and each thread's CPU is
// shared out by its samples, so the stages add up to what /proc counted.

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tessivo::bench {

/// CPU so far of each live thread of this process, in ms, by thread id,
/// with its name ("UI" for the main thread, "unnamed" for threads that
/// carry the program's name).
inline std::map<pid_t, std::pair<std::string, double>> threadTable()
{
    std::map<pid_t, std::pair<std::string, double>> table;
    const double msPerTick = 1000.0 / double(sysconf(_SC_CLK_TCK));
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) {
        return table;
    }
    while (const dirent* entry = readdir(tasks)) {
        const pid_t tid = pid_t(std::atoi(entry->d_name));
        if (tid <= 0) {
            continue;
        }
        const std::string dir = std::string("/proc/self/task/") + entry->d_name;
        char name[64] = {};
        char stat[1024] = {};
        FILE* comm = std::fopen((dir + "/comm").c_str(), "r");
        FILE* stats = std::fopen((dir + "/stat").c_str(), "r");
        if (comm && std::fgets(name, sizeof name, comm) && stats &&
            std::fgets(stat, sizeof stat, stats)) {
            name[std::strcspn(name, "\n")] = 0;
            // Fields after the name's closing parenthesis; utime and stime
            // are the 12th and 13th of them.
            const char* rest = std::strrchr(stat, ')');
            unsigned long long utime = 0;
            unsigned long long stime = 0;
            if (rest &&
                std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
                            &utime, &stime) == 2) {
                const bool unnamed =
                    std::string(name) == std::string(program_invocation_short_name).substr(0, 15);
                table[tid] = {tid == getpid() ? std::string("UI")
                                              : (unnamed ? std::string("unnamed") : std::string(name)),
                              double(utime + stime) * msPerTick};
            }
        }
        if (comm) {
            std::fclose(comm);
        }
        if (stats) {
            std::fclose(stats);
        }
    }
    closedir(tasks);
    return table;
}

using ThreadTable = std::map<pid_t, std::pair<std::string, double>>;

enum class Stage {
    capture,    ///< the capture worker: damage, grab, compare, hand-off
    encode,     ///< strip encodes (and the shrink), on the worker and its strip threads
    splice,     ///< joining the kept strips into one JPEG
    serve,      ///< the LAN server: requests, held requests, answers, socket writes
    holder,     ///< the hosting holder's per-frame work: timer, channel call, frame record
    relayCalls, ///< the host's own calls to the relay server (registration, polls)
    bench,      ///< the bench's own code in this process (its fake relay, its loop watch)
    loop,       ///< the UI loop itself: waking, timers, dispatch no stage above claims
    other,      ///< other threads' work no stage above claims
};
constexpr int stageCount = int(Stage::other) + 1;

inline const char* stageName(Stage stage)
{
    static constexpr std::array<const char*, stageCount> names = {
        "capture", "encode", "splice", "serve", "holder", "relay calls", "bench's own", "UI loop", "other"};
    return names[size_t(stage)];
}

struct StackFrame {
    std::string symbol;
    std::string object; ///< the binary or library, as perf names it
};

/// The stage of one sample, from its frames innermost first; `why` (when
/// given) gets the frame that decided it, or the innermost user frames
/// when none did.
inline Stage classifyStack(const std::vector<StackFrame>& frames, bool uiThread, std::string* why = nullptr)
{
    const auto has = [](const std::string& text, std::initializer_list<const char*> parts) {
        return std::any_of(parts.begin(), parts.end(),
                           [&](const char* part) { return text.find(part) != std::string::npos; });
    };
    // Library code at the top of a stack belongs to whoever called it;
    // only X and libjpeg-turbo say what they are by themselves, and only
    // off the UI thread (which uses X for input, not capture).
    // A symbol the library does not name is told by its library.
    const auto named = [](const StackFrame& f, size_t most) {
        if (f.symbol != "[unknown]") {
            return f.symbol.substr(0, most);
        }
        return "[" + f.object.substr(f.object.rfind('/') + 1) + "]";
    };
    const auto decided = [&](Stage stage, const StackFrame& f) {
        if (why) {
            *why = named(f, 120);
        }
        return stage;
    };
    for (const StackFrame& f : frames) {
        const std::string& s = f.symbol;
        if (f.object.find("kernel") != std::string::npos) {
            continue;
        }
        if (has(s, {"tessivo::test::", "tessivo::bench::"})) {
            return decided(Stage::bench, f);
        }
        if (has(s, {"stitchJpegStrips", "readJpegBaselineLayout", "joinKeptIntervals", "keepIntervals",
                    "findRestartIntervals"})) {
            return decided(Stage::splice, f);
        }
        if (has(s, {"JpegEncoder", "ScaledPicture", "RowShrinker", "StripPool", "tjCompress"}) ||
            has(f.object, {"turbojpeg", "libjpeg"})) {
            return decided(Stage::encode, f);
        }
        if (has(s, {"ScreenGrabber", "CaptureWorker::run", "CaptureWorker::perform"}) ||
            (!uiThread && has(f.object, {"libX11", "libxcb", "libXext", "libXfixes", "libXdamage"}))) {
            return decided(Stage::capture, f);
        }
        if (has(s, {"LanHttp", "LanRelay", "LanRequestHold", "LanTrust", "guardLanRequest"})) {
            return decided(Stage::serve, f);
        }
        if (has(s, {"TessivoBridgeService", "HttpClient", "RelayFrameUpload", "pollScreenDemand",
                    "pollHostedCommand", "registerOnce", "registerPreviewHost", "HostRegistration",
                    "QNetworkAccess", "QHttpNetwork"})) {
            return decided(Stage::relayCalls, f);
        }
        if (has(s, {"DesktopHostProvider", "DesktopHostService", "DesktopHostHandler", "MethodChannel",
                    "CaptureWorker"})) {
            return decided(Stage::holder, f);
        }
    }
    if (why) {
        why->clear();
        int shown = 0;
        for (const StackFrame& f : frames) {
            if (f.object.find("kernel") == std::string::npos && shown++ < 3) {
                *why += (why->empty() ? "" : " < ") + named(f, 60);
            }
        }
    }
    return uiThread ? Stage::loop : Stage::other;
}

struct ProfileSample {
    pid_t tid = 0;
    double atMs = 0; ///< CLOCK_MONOTONIC
    Stage stage = Stage::other;
    /// The frame that decided the stage (the innermost ones when none did).
    std::string why;
};

/// Reads `perf script -F tid,time,ip,sym,dso` output: a line "tid time:"
/// per sample, then one indented line "address symbol (object)" per frame.
inline std::vector<ProfileSample> readPerfScript(const std::string& path, pid_t uiThread)
{
    std::vector<ProfileSample> samples;
    std::ifstream in(path);
    std::string line;
    ProfileSample current;
    std::vector<StackFrame> frames;
    bool open = false;
    const auto finish = [&] {
        if (open) {
            current.stage = classifyStack(frames, current.tid == uiThread, &current.why);
            samples.push_back(current);
        }
        frames.clear();
        open = false;
    };
    while (std::getline(in, line)) {
        if (line.empty()) {
            continue;
        }
        if (line[0] != '\t') {
            finish();
            long tid = 0;
            double seconds = 0;
            if (std::sscanf(line.c_str(), " %ld %lf:", &tid, &seconds) == 2) {
                current = ProfileSample{pid_t(tid), seconds * 1000, Stage::other, {}};
                open = true;
            }
            continue;
        }
        // "\t    ffffffff813d7c2d finish_task_switch.isra.0 ([kernel.kallsyms])"
        const size_t start = line.find_first_not_of(" \t");
        const size_t afterAddress = line.find(' ', start);
        const size_t objectAt = line.rfind(" (");
        if (afterAddress == std::string::npos || objectAt == std::string::npos || objectAt < afterAddress) {
            continue;
        }
        frames.push_back({line.substr(afterAddress + 1, objectAt - afterAddress - 1),
                          line.substr(objectAt + 2, line.size() - objectAt - 3)});
    }
    finish();
    return samples;
}

/// A `perf record` of this process, when perf is there and may sample it.
class PerfRecording {
public:
    /// `hz` samples per second of a thread's CPU time.
    explicit PerfRecording(int hz = 2000) : m_hz(hz) {}
    ~PerfRecording()
    {
        if (m_perf.state() != QProcess::NotRunning) {
            m_perf.kill();
            m_perf.waitForFinished(5000);
        }
    }
    PerfRecording(const PerfRecording&) = delete;
    PerfRecording& operator=(const PerfRecording&) = delete;

    static QString perfProgram() { return QStandardPaths::findExecutable(QStringLiteral("perf")); }

    /// Starts sampling; false (with `why()`) when perf cannot.
    bool start()
    {
        const QString perf = perfProgram();
        if (perf.isEmpty() || !m_dir.isValid()) {
            m_why = "perf not installed";
            return false;
        }
        m_perf.setProcessChannelMode(QProcess::MergedChannels);
        // Stacks are unwound from a copy of each sample's user stack: the
        // product is built without frame pointers.
        m_perf.start(perf, {QStringLiteral("record"), QStringLiteral("-q"), QStringLiteral("-e"),
                            QStringLiteral("cpu-clock"), QStringLiteral("-F"), QString::number(m_hz),
                            QStringLiteral("--call-graph"), QStringLiteral("dwarf,8192"),
                            QStringLiteral("-k"), QStringLiteral("CLOCK_MONOTONIC"), QStringLiteral("-p"),
                            QString::number(getpid()), QStringLiteral("-o"), dataPath()});
        if (!m_perf.waitForStarted(5000)) {
            m_why = "perf did not start";
            return false;
        }
        // perf says nothing once it samples; a refusal ends it at once.
        if (m_perf.waitForFinished(400)) {
            m_why = "perf refused: " + m_perf.readAll().trimmed().toStdString();
            return false;
        }
        return true;
    }

    /// Stops sampling and reads what it took (empty on a failure).
    std::vector<ProfileSample> stop()
    {
        if (m_perf.state() == QProcess::NotRunning) {
            return {};
        }
        ::kill(pid_t(m_perf.processId()), SIGINT);
        if (!m_perf.waitForFinished(30'000)) {
            m_perf.kill();
            m_perf.waitForFinished(5000);
            m_why = "perf did not stop";
            return {};
        }
        QProcess script;
        const QString text = m_dir.filePath(QStringLiteral("perf.txt"));
        script.setStandardOutputFile(text);
        script.setStandardErrorFile(QProcess::nullDevice());
        script.start(perfProgram(), {QStringLiteral("script"), QStringLiteral("-i"), dataPath(),
                                     QStringLiteral("-F"), QStringLiteral("tid,time,ip,sym,dso"),
                                     QStringLiteral("--no-inline")});
        if (!script.waitForFinished(120'000) || script.exitCode() != 0) {
            script.kill();
            script.waitForFinished(5000);
            m_why = "perf script failed";
            return {};
        }
        std::vector<ProfileSample> samples = readPerfScript(text.toStdString(), getpid());
        if (samples.empty()) {
            m_why = "perf took no samples";
        }
        return samples;
    }

    const std::string& why() const { return m_why; }

private:
    QString dataPath() const { return m_dir.filePath(QStringLiteral("perf.data")); }

    int m_hz;
    QTemporaryDir m_dir;
    QProcess m_perf;
    std::string m_why;
};

/// The host's CPU over a window by stage, in ms: each thread's /proc CPU
/// shared out by its samples in [from, to]. Threads whose name starts
/// with "bench " (the floor's) are left out.
struct StageSplit {
    std::array<double, stageCount> ms{};
    double totalMs = 0;
    int samples = 0;
    /// Threads with CPU but no sample: their CPU is counted as `other`.
    double unsampledMs = 0;
};

inline StageSplit splitByStage(const ThreadTable& before, const ThreadTable& after,
                               const std::vector<ProfileSample>& samples, double from, double to)
{
    std::map<pid_t, std::array<int, stageCount>> counts;
    StageSplit split;
    for (const ProfileSample& s : samples) {
        if (s.atMs >= from && s.atMs <= to) {
            counts[s.tid][size_t(s.stage)] += 1;
        }
    }
    for (const auto& [tid, entry] : after) {
        if (entry.first.rfind("bench ", 0) == 0) {
            continue;
        }
        const auto earlier = before.find(tid);
        const double cpu = entry.second - (earlier != before.end() ? earlier->second.second : 0);
        if (cpu <= 0) {
            continue;
        }
        split.totalMs += cpu;
        const auto found = counts.find(tid);
        int total = 0;
        if (found != counts.end()) {
            for (const int n : found->second) {
                total += n;
            }
        }
        if (total == 0) {
            split.ms[size_t(Stage::other)] += cpu;
            split.unsampledMs += cpu;
            continue;
        }
        split.samples += total;
        for (int k = 0; k < stageCount; ++k) {
            split.ms[size_t(k)] += cpu * found->second[size_t(k)] / total;
        }
    }
    return split;
}

/// The UI thread's samples by stage inside the given spans [start, end].
inline std::array<int, stageCount> uiSamplesWithin(const std::vector<ProfileSample>& samples,
                                                   const std::vector<std::pair<double, double>>& spans)
{
    std::array<int, stageCount> counts{};
    const pid_t ui = getpid();
    for (const ProfileSample& s : samples) {
        if (s.tid != ui) {
            continue;
        }
        for (const auto& [start, end] : spans) {
            if (s.atMs >= start && s.atMs <= end) {
                counts[size_t(s.stage)] += 1;
                break;
            }
        }
    }
    return counts;
}

/// The frames that decided the most samples of each stage in [from, to]
/// (the floor's threads, "bench ...", left out): "    serve (12 samples):
/// 40 % LanHttpConnection::writeAnswer; ...", a line a stage.
inline std::string stageDetail(const std::vector<ProfileSample>& samples, const ThreadTable& threads, double from,
                               double to, int most = 5)
{
    std::array<std::map<std::string, int>, stageCount> byStage;
    std::array<int, stageCount> totals{};
    for (const ProfileSample& s : samples) {
        const auto thread = threads.find(s.tid);
        const bool floorThread = thread != threads.end() && thread->second.first.rfind("bench ", 0) == 0;
        if (s.atMs >= from && s.atMs <= to && !floorThread) {
            byStage[size_t(s.stage)][s.why] += 1;
            totals[size_t(s.stage)] += 1;
        }
    }
    std::string text;
    for (int k = 0; k < stageCount; ++k) {
        if (totals[size_t(k)] == 0) {
            continue;
        }
        std::vector<std::pair<int, std::string>> ranked;
        for (const auto& [why, n] : byStage[size_t(k)]) {
            ranked.emplace_back(n, why);
        }
        std::sort(ranked.rbegin(), ranked.rend());
        text += std::string("        ") + stageName(Stage(k)) + " (" + std::to_string(totals[size_t(k)]) +
                " samples):";
        for (size_t i = 0; i < ranked.size() && int(i) < most; ++i) {
            char share[16];
            std::snprintf(share, sizeof share, " %.0f %% ", 100.0 * ranked[i].first / totals[size_t(k)]);
            text += (i ? ";" : "") + std::string(share) + ranked[i].second;
        }
        text += "\n";
    }
    return text;
}

} // namespace tessivo::bench
