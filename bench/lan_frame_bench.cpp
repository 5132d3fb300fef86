// How fast the LAN relay serves /frame.jpg to 4 viewers pulling at once over
// keep-alive loopback connections, and how much of the host's UI thread each
// served frame costs. Printed as medians beside a floor from the same run:
// a bare responder on the same event loop that writes the same answer bytes
// without parsing, routing or token checks.
#include "bench_pictures.h"

#include "platform/clock.h"
#include "platform/host_input.h"
#include "platform/method_channel.h"
#include "platform/random_source.h"
#include "services/desktop_host_service.h"
#include "services/lan_relay_host.h"
#include "services/lan_relay_server.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int viewers = 4;
constexpr int rounds = 5;
constexpr auto roundLength = std::chrono::milliseconds(1500);

using tessivo::bench::screenLikeJpeg;

class IdleChannel final : public tessivo::MethodChannel {
public:
    QString name() const override { return u"bench"_s; }
    QCoro::Task<QVariant> invokeMethod(const QString&, const QVariant&) override
    {
        co_return QVariant();
    }
};

class IdleInput final : public tessivo::HostInput {
protected:
    QCoro::Task<std::optional<QRectF>> readDisplayBounds(std::optional<int>) override
    {
        co_return QRectF(0, 0, 1920, 1080);
    }
    QCoro::Task<bool> doClick(QPointF) override { co_return true; }
    QCoro::Task<bool> doRightClick(QPointF) override { co_return true; }
    QCoro::Task<bool> doDrag(QPointF, QPointF) override { co_return true; }
    QCoro::Task<bool> doScroll(int) override { co_return true; }
    QCoro::Task<bool> doTypeText(const QString&) override { co_return true; }
    QCoro::Task<std::optional<QString>> readClipboardText() override
    {
        co_return std::optional<QString>();
    }
    QCoro::Task<bool> writeClipboardText(const QString&) override { co_return true; }
    QCoro::Task<bool> doWakeDisplay() override { co_return true; }
};

class BenchHost final : public tessivo::LanRelayHost {
public:
    BenchHost(tessivo::DesktopHostService& desktop, QByteArray jpeg)
        : m_desktop(desktop), m_frame{std::move(jpeg), 1920, 1080, 1704067200000LL}
    {
    }
    bool hostCurrent(int generation) const override { return generation == 1; }
    int hostGeneration() const override { return 1; }
    bool hostingEnabled() const override { return true; }
    QString hostStateText() const override { return u"running"_s; }
    int activeViewerCount() const override { return viewers; }
    int uploadedFrames() const override { return 0; }
    bool hasPermission() const override { return true; }
    std::optional<tessivo::AndroidHostFrame> latestFrame() const override { return m_frame; }
    void syncCaptureDemand() override {}
    QCoro::Task<> registerPreviewHost() override { co_return; }
    QCoro::Task<QString> getActiveAccessPassword() override { co_return u"bench-password"_s; }
    QCoro::Task<> trustIncomingViewer(QString, QString, QString) override { co_return; }
    tessivo::DesktopHostService& desktopHost() override { return m_desktop; }

private:
    tessivo::DesktopHostService& m_desktop;
    tessivo::AndroidHostFrame m_frame;
};

/// The floor: answers every request head it sees with the same bytes.
class BareResponder {
public:
    explicit BareResponder(QByteArray answer) : m_answer(std::move(answer))
    {
        m_server.listen(QHostAddress(QHostAddress::LocalHost), 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    qsizetype end = 0;
                    while ((end = buffer->indexOf("\r\n\r\n")) >= 0) {
                        buffer->remove(0, end + 4);
                        socket->write(m_answer);
                    }
                });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    QByteArray m_answer;
    QTcpServer m_server;
};

// --- the viewers: plain blocking sockets on their own threads -------------------

int connectLoopback(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

/// Reads one answer; its body is returned, none when the connection failed.
std::optional<std::string> readAnswer(int fd, std::string& buffer)
{
    char chunk[65536];
    for (int guard = 0; guard < 100000; ++guard) {
        const size_t end = buffer.find("\r\n\r\n");
        if (end != std::string::npos) {
            size_t length = 0;
            const size_t at = buffer.find("Content-Length: ");
            if (at != std::string::npos && at < end) {
                length = std::stoul(buffer.substr(at + 16));
            }
            if (buffer.size() >= end + 4 + length) {
                std::string body = buffer.substr(end + 4, length);
                buffer.erase(0, end + 4 + length);
                return body;
            }
        }
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            return std::nullopt;
        }
        buffer.append(chunk, static_cast<size_t>(got));
    }
    return std::nullopt;
}

void sendAll(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        sent += static_cast<size_t>(n);
    }
}

std::string trustToken(quint16 port)
{
    const int fd = connectLoopback(port);
    if (fd < 0) {
        return {};
    }
    const std::string body =
        R"({"deviceId":"bench","hostname":"bench","peerOs":"linux","password":"bench-password"})";
    sendAll(fd, "POST /session/trust HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json"
                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    std::string buffer;
    const std::optional<std::string> answer = readAnswer(fd, buffer);
    ::close(fd);
    const std::string key = "\"session_token\":\"";
    if (!answer || answer->find(key) == std::string::npos) {
        return {};
    }
    return answer->substr(answer->find(key) + key.size(), 64);
}

struct Round {
    double framesPerSecond = 0;
    double cpuMicrosPerFrame = 0;
};

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

/// Four viewers pull frames for one round while the UI loop serves them.
Round runRound(quint16 port, const std::string& token, size_t expectedBytes)
{
    std::atomic<bool> stop{false};
    std::atomic<long> frames{0};
    std::atomic<int> finished{0};
    std::atomic<bool> broken{false};
    const std::string request =
        "GET /frame.jpg?session_token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<std::thread> threads;
    for (int v = 0; v < viewers; ++v) {
        threads.emplace_back([&] {
            const int fd = connectLoopback(port);
            std::string buffer;
            while (fd >= 0 && !stop.load()) {
                sendAll(fd, request);
                const std::optional<std::string> body = readAnswer(fd, buffer);
                if (!body || body->size() != expectedBytes) {
                    broken = true;
                    break;
                }
                frames.fetch_add(1);
            }
            if (fd >= 0) {
                ::close(fd);
            }
            finished.fetch_add(1);
        });
    }
    const double cpuStart = threadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(roundLength, [&] { stop = true; });
    while (finished.load() < viewers) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const double seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    const double cpu = threadCpuSeconds() - cpuStart;
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (broken) {
        std::fprintf(stderr, "a viewer got a broken answer\n");
    }
    const long served = std::max(1L, frames.load());
    return Round{static_cast<double>(served) / seconds, cpu * 1e6 / static_cast<double>(served)};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const QByteArray jpeg = screenLikeJpeg();

    IdleChannel channel;
    IdleInput input;
    tessivo::DesktopHostService desktop(channel, input);
    BenchHost host(desktop, jpeg);
    tessivo::LanRelayOptions options;
    options.bindAddress = QHostAddress(QHostAddress::LocalHost);
    options.preferredPort = 0;
    options.closeDelay = std::chrono::milliseconds(0);
    tessivo::LanRelayServer server(host, tessivo::Clock::system(), tessivo::RandomSource::system(),
                                   options);
    bool started = false;
    [](tessivo::LanRelayServer& s, bool& done) -> QCoro::Task<> {
        co_await s.ensureStarted();
        done = true;
    }(server, started);
    while (!started) {
        QCoreApplication::processEvents();
    }

    std::string token;
    std::atomic<bool> trusted{false};
    const quint16 port = server.port();
    std::thread trust([&] {
        token = trustToken(port);
        trusted = true;
    });
    while (!trusted.load()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    trust.join();
    if (token.size() != 64) {
        std::fprintf(stderr, "trust failed\n");
        return 1;
    }

    QByteArray bare = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                      QByteArray::number(jpeg.size()) + "\r\n\r\n" + jpeg;
    BareResponder floor(bare);

    std::vector<double> lanFps, lanCpu, floorFps, floorCpu;
    for (int r = 0; r < rounds; ++r) {
        const Round lan = runRound(server.port(), token, static_cast<size_t>(jpeg.size()));
        lanFps.push_back(lan.framesPerSecond);
        lanCpu.push_back(lan.cpuMicrosPerFrame);
        const Round bareRound = runRound(floor.port(), token, static_cast<size_t>(jpeg.size()));
        floorFps.push_back(bareRound.framesPerSecond);
        floorCpu.push_back(bareRound.cpuMicrosPerFrame);
    }
    const double fps = median(lanFps);
    const double cpu = median(lanCpu);
    const double fpsFloor = median(floorFps);
    const double cpuFloor = median(floorCpu);
    std::printf(
        "frame: 1920x1080 JPEG, %lld bytes; %d viewers on keep-alive loopback connections\n",
        static_cast<long long>(jpeg.size()), viewers);
    std::printf("LAN /frame.jpg     median %.0f answers/s, %.1f us UI-thread CPU per frame\n", fps,
                cpu);
    std::printf("bare responder     median %.0f answers/s, %.1f us UI-thread CPU per frame\n",
                fpsFloor, cpuFloor);
    std::printf("ratio to floor     %.2fx CPU per frame, %.2fx answers/s\n", cpu / cpuFloor,
                fps / fpsFloor);
    std::printf("at 30 frames/s to %d viewers the host spends %.1f%% of one core serving\n",
                viewers, cpu * 30 * viewers / 1e4);
    return 0;
}
