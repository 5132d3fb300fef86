// What a peer that never reads costs the host. The real hosting holder (the
// X11 channel on a private Xvfb, its LAN server on 127.0.0.1) runs in this
// process; a child process (this program with --flood) keeps 16 connections
// from 127.0.0.2 that pipeline GET /health without ever reading, opening a
// new one whenever one is cut, for 60 s. Meanwhile a thread of this process
// asks /health from 127.0.0.3 every 50 ms on a fresh connection, as a
// viewer's probe does.
//
// It prints this process's resident memory before, its highest rise during
// the flood and its rise 5 s after the flood ended, and the probe's latency
// (median and max) during the flood beside its floor: the same probe on the
// same server before and after the flood. Goals: a rise under 20 MB, and
// /health within 50 ms. Nothing is asserted; traffic stays on 127.0.0.0/8.
//
// --seconds=N floods for N seconds (default 60, 5 to 300).
#include "bench_desktop_host.h"
#include "bench_event_loop.h"
#include "bench_verdict.h"

#include "support/async_test_helpers.h"
#include "support/xvfb_server.h"

#include <QApplication>
#include <QProcess>
#include <QTimer>

#include <X11/Xlib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tessivo;

namespace {

constexpr int floodConnections = 16;
constexpr double rssGoalMb = 20.0;
constexpr double latencyGoalMs = 50.0;

/// This process's resident memory in MB.
double residentMb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
        }
    }
    return 0;
}

double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/// A TCP connection to 127.0.0.1:`port` from `source`, or -1.
int connectFrom(const char* source, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

/// The child: pipelines GET /health on 16 connections and never reads.
int floodMain(quint16 port, int seconds)
{
    std::string burst;
    for (int i = 0; i < 256; ++i) {
        burst += "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    }
    struct Peer {
        int fd = -1;
        size_t offset = 0;
    };
    std::vector<Peer> peers(floodConnections);
    long long opened = 0;
    long long cut = 0;
    long long sentBytes = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        std::vector<pollfd> waits;
        for (Peer& peer : peers) {
            if (peer.fd < 0) {
                peer.fd = connectFrom("127.0.0.2", port);
                if (peer.fd < 0) {
                    continue;
                }
                ::fcntl(peer.fd, F_SETFL, ::fcntl(peer.fd, F_GETFL) | O_NONBLOCK);
                peer.offset = 0;
                ++opened;
            }
            waits.push_back({peer.fd, POLLOUT, 0});
        }
        ::poll(waits.data(), waits.size(), 20);
        for (Peer& peer : peers) {
            if (peer.fd < 0) {
                continue;
            }
            const ssize_t sent = ::send(peer.fd, burst.data() + peer.offset,
                                        burst.size() - peer.offset, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                sentBytes += sent;
                peer.offset = (peer.offset + size_t(sent)) % burst.size();
            } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                ::close(peer.fd);
                peer.fd = -1;
                ++cut;
            }
        }
        if (peers.end() == std::find_if(peers.begin(), peers.end(),
                                        [](const Peer& p) { return p.fd >= 0; })) {
            std::this_thread::sleep_for(20ms);
        }
    }
    for (Peer& peer : peers) {
        if (peer.fd >= 0) {
            ::close(peer.fd);
        }
    }
    std::printf("flood: %lld connections opened, %lld cut by the host, %.1f MB of requests "
                "sent\n",
                opened, cut, double(sentBytes) / 1e6);
    std::fflush(stdout);
    return 0;
}

/// Asks /health from 127.0.0.3 every 50 ms, each on a fresh connection.
class HealthProbe {
public:
    explicit HealthProbe(quint16 port) : m_port(port)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~HealthProbe()
    {
        m_stop = true;
        m_thread.join();
    }

    /// The latencies (ms) since the last call, and how many probes failed.
    std::vector<double> take(int* failures)
    {
        const std::lock_guard lock(m_mutex);
        *failures = std::exchange(m_failures, 0);
        return std::exchange(m_samples, {});
    }

private:
    void run()
    {
        while (!m_stop) {
            const auto start = std::chrono::steady_clock::now();
            const bool ok = probeOnce();
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            {
                const std::lock_guard lock(m_mutex);
                if (ok) {
                    m_samples.push_back(ms);
                } else {
                    ++m_failures;
                }
            }
            std::this_thread::sleep_until(start + 50ms);
        }
    }

    bool probeOnce() const
    {
        const int fd = connectFrom("127.0.0.3", m_port);
        if (fd < 0) {
            return false;
        }
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const char request[] = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        bool ok = ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == ssize_t(sizeof request - 1);
        std::string answer;
        char chunk[4096];
        while (ok) {
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) {
                break;
            }
            answer.append(chunk, size_t(got));
        }
        ::close(fd);
        return ok && answer.rfind("HTTP/1.1 200 ", 0) == 0 && answer.back() == '}';
    }

    quint16 m_port;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<double> m_samples;
    int m_failures = 0;
    std::thread m_thread;
};

using tessivo::bench::verdict;

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    int seconds = 60;
    for (const QString& argument : arguments.mid(1)) {
        if (argument.startsWith(u"--seconds="_s)) {
            seconds = std::clamp(argument.section(u'=', 1).toInt(), 5, 300);
        }
    }
    if (arguments.value(1) == u"--flood"_s) {
        return floodMain(quint16(arguments.value(2).toUInt()), seconds);
    }

    XInitThreads();
    test::XvfbServer xvfb(u"1280x720x24"_s);
    if (!xvfb.isRunning()) {
        std::fprintf(stderr, "lan_flood_bench: Xvfb did not start\n");
        return 1;
    }
    bench::BenchDesktopHost host(xvfb.display());
    DesktopHostProvider& holder = host.holder;
    test::runTask(holder.startHosting(), 10'000ms);
    if (!holder.endpoint()) {
        std::fprintf(stderr, "lan_flood_bench: the host has no LAN endpoint\n");
        return 1;
    }
    const quint16 port = quint16(holder.endpoint()->section(u':', -1).toUInt());

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("load average %.2f %.2f %.2f on %u cores; host in this process, %d never-reading "
                "connections from 127.0.0.2 in a child for %d s, /health probed from 127.0.0.3 "
                "every 50 ms\n",
                load[0], load[1], load[2], std::thread::hardware_concurrency(), floodConnections,
                seconds);

    HealthProbe probe(port);
    int failures = 0;
    // Warm-up and the floor before the flood.
    bench::runEventsFor(3000);
    (void)probe.take(&failures);
    bench::runEventsFor(3000);
    std::vector<double> floor = probe.take(&failures);
    const double rssBefore = residentMb();

    QProcess flood;
    flood.setProcessChannelMode(QProcess::ForwardedChannels);
    flood.start(QCoreApplication::applicationFilePath(),
                {u"--flood"_s, QString::number(port), u"--seconds="_s + QString::number(seconds)});
    if (!flood.waitForStarted(5000)) {
        std::fprintf(stderr, "lan_flood_bench: the flood did not start\n");
        return 1;
    }
    double rssPeak = rssBefore;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { rssPeak = std::max(rssPeak, residentMb()); });
    sampler.start(250);
    bench::waitFor([&] { return flood.state() == QProcess::NotRunning; }, (seconds + 30) * 1000);
    sampler.stop();
    int floodFailures = 0;
    const std::vector<double> during = probe.take(&floodFailures);
    if (flood.state() != QProcess::NotRunning) {
        flood.kill();
        flood.waitForFinished(5000);
    }

    // The floor again, and the memory once the host let the connections go.
    bench::runEventsFor(5000);
    const double rssAfter = residentMb();
    int afterFailures = 0;
    std::vector<double> floorAfter = probe.take(&afterFailures);
    floor.insert(floor.end(), floorAfter.begin(), floorAfter.end());

    const double rise = rssPeak - rssBefore;
    const double left = rssAfter - rssBefore;
    const double duringMedian = median(during);
    const double duringMax = during.empty() ? 0 : *std::max_element(during.begin(), during.end());
    const double floorMedian = median(floor);
    std::printf("resident memory: %.1f MB before, highest rise during the flood %.1f MB (goal "
                "under %.0f MB: %s), rise 5 s after it ended %.1f MB (%s)\n",
                rssBefore, rise, rssGoalMb, verdict(rise < rssGoalMb), left,
                verdict(left < rssGoalMb));
    std::printf("/health from another address during the flood: median %.2f ms, max %.2f ms over "
                "%zu probes, %d failed (goal within %.0f ms: median %s, max %s); floor (the same "
                "probe before and after) median %.2f ms, ratio %.2f\n",
                duringMedian, duringMax, during.size(), floodFailures, latencyGoalMs,
                verdict(duringMedian <= latencyGoalMs), verdict(duringMax <= latencyGoalMs),
                floorMedian, floorMedian > 0 ? duringMedian / floorMedian : 0.0);
    return 0;
}
