// Viewing as a user feels it: a real host (the X11 channel, the hosting
// holder and its LAN server) on a private 1920x1080 Xvfb in this process, and
// one, then four, real viewers, each in its own process (this program run
// with --viewer), through connectDirectIp and watchSessionFrames on
// loopback, each painting into a real canvas. The bench draws the scene
// itself: a static screen, typing (a small square changing twice a second)
// and full-screen scrolling at 30 Hz. Every change paints a marker whose
// shade names the change, so a frame tells which change it shows. Host and
// viewers read one clock (CLOCK_MONOTONIC). Prints, per scene and viewer
// count: change -> received and change -> painted (median, p95), distinct
// frames per second against the screen's changes, bytes per second per
// viewer, the host process's CPU beside its grab + encode floor x frames per
// second, the host's and the viewers' UI-loop worst stall beside idle
// baselines of the same run, and the design floor (half the capture period +
// grab + encode + transfer + decode and paint, each measured in the run).
// Nothing is asserted; traffic stays on 127.0.0.1.
#include "bench_event_loop.h"
#include "linux/desktop_host_handler.h"
#include "platform/clock.h"
#include "platform/linux/x11_display_target.h"
#include "platform/linux/x11_host_input.h"
#include "platform/method_channel.h"
#include "platform/qt_http_client_factory.h"
#include "platform/random_source.h"
#include "providers/desktop_host_provider.h"
#include "services/bridge_device_name_source.h"
#include "services/bridge_keys.h"
#include "services/desktop_host_service.h"
#include "services/frame_stream.h"
#include "services/tessivo_bridge_service.h"
#include "utils/spawn.h"
#include "widgets/remote_canvas.h"

#include "support/async_test_helpers.h"
#include "support/fake_preferences.h"
#include "support/fake_relay_service.h"
#include "support/fake_secure_store.h"
#include "support/loopback_server.h"
#include "support/xvfb_server.h"

#include <QApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTimer>

#include <turbojpeg.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <mutex>
#include <thread>
#include <atomic>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tessivo;

namespace {

constexpr int screenWidth = 1920;
constexpr int screenHeight = 1080;
constexpr int markerSize = 64;
constexpr int shades = 16;

class NamedComputer final : public BridgeDeviceNameSource {
public:
    explicit NamedComputer(QString name) : m_name(std::move(name)) {}
    QString computerName() override { return m_name; }
    QString localHostName() override { return m_name.toLower() + u".local"_s; }

private:
    QString m_name;
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/// Runs the event loop for `ms` without spinning (the CPU figure is the
/// host's and viewers', not the bench's).
void pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

/// The scene on the host's screen, drawn over the bench's own X connection.
class Scene {
public:
    explicit Scene(const QString& display)
    {
        m_display = XOpenDisplay(display.toLocal8Bit().constData());
        if (!m_display) {
            return;
        }
        const int screen = DefaultScreen(m_display);
        m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 0, 0,
                                       screenWidth, screenHeight, 0, 0, 0x203050);
        XMapRaised(m_display, m_window);
        m_gc = XCreateGC(m_display, m_window, 0, nullptr);
        for (int y = 0; y < screenHeight; y += 24) {
            stripe(y);
        }
        XSync(m_display, False);
    }
    ~Scene()
    {
        if (m_display) {
            XFreeGC(m_display, m_gc);
            XDestroyWindow(m_display, m_window);
            XCloseDisplay(m_display);
        }
    }
    bool ready() const { return m_display != nullptr; }

    /// One change: the typed square, or the whole screen scrolled by 8 px.
    /// Returns when the X server has drawn it; the marker names the change.
    void change(bool scroll)
    {
        ++m_count;
        if (scroll) {
            XCopyArea(m_display, m_window, m_window, m_gc, 0, 8, screenWidth, screenHeight - 8, 0,
                      0);
            stripe(screenHeight - 8);
        } else {
            XSetForeground(m_display, m_gc, (m_count & 1) ? 0xf0f0f0UL : 0x101010UL);
            XFillRectangle(m_display, m_window, m_gc, 900, 500, 12, 20);
        }
        const unsigned long shade = (unsigned long)(m_count % shades) * (255 / (shades - 1));
        XSetForeground(m_display, m_gc, (shade << 16) | (shade << 8) | shade);
        XFillRectangle(m_display, m_window, m_gc, 0, 0, markerSize, markerSize);
        XSync(m_display, False);
    }
    int count() const { return m_count; }

private:
    void stripe(int y)
    {
        XSetForeground(m_display, m_gc, 0x404040UL + (unsigned long)((y * 7919) % 0xbfbfbf));
        XFillRectangle(m_display, m_window, m_gc, 0, y, screenWidth, 8);
        XSetForeground(m_display, m_gc, 0xffffffUL);
        XDrawString(m_display, m_window, m_gc, 80 + (y % 400), y + 7, "The quick brown fox", 19);
    }

    Display* m_display = nullptr;
    Window m_window = 0;
    GC m_gc = nullptr;
    int m_count = 0;
};

/// The change a frame shows, read from its marker in a 1/8 decode.
class MarkerReader {
public:
    MarkerReader() : m_handle(tjInitDecompress()), m_pixels(size_t(240) * 135 * 4) {}
    ~MarkerReader() { tjDestroy(m_handle); }
    MarkerReader(const MarkerReader&) = delete;
    MarkerReader& operator=(const MarkerReader&) = delete;

    int shadeOf(const QByteArray& jpeg)
    {
        if (tjDecompress2(m_handle, reinterpret_cast<const unsigned char*>(jpeg.constData()),
                          (unsigned long)jpeg.size(), m_pixels.data(), 240, 0, 135, TJPF_BGRX,
                          TJFLAG_FASTDCT) != 0) {
            return -1;
        }
        const unsigned char grey = m_pixels[(size_t(4) * 240 + 4) * 4];
        return (int(grey) * (shades - 1) + 127) / 255;
    }

private:
    tjhandle m_handle;
    std::vector<unsigned char> m_pixels;
};


/// Milliseconds on CLOCK_MONOTONIC, which every process here shares.
double nowMs()
{
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double median(const std::vector<double>& values)
{
    return percentile(values, 0.5);
}

/// One loopback TCP transfer of `bytes` bytes, connect not included: the
/// wire's share of a frame's way from the host to a viewer.
double loopbackTransferMs(size_t bytes)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0) {
            ::close(listener);
        }
        return 0;
    }
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        ::close(client);
        ::close(listener);
        return 0;
    }
    const int server = ::accept(listener, nullptr, nullptr);
    std::vector<char> out(bytes, 'x');
    std::vector<char> in(65536);
    const double start = nowMs();
    std::thread sender([&] {
        size_t sent = 0;
        while (sent < bytes) {
            const ssize_t n = ::send(server, out.data() + sent, bytes - sent, 0);
            if (n <= 0) {
                break;
            }
            sent += size_t(n);
        }
    });
    size_t received = 0;
    while (received < bytes) {
        const ssize_t n = ::recv(client, in.data(), in.size(), 0);
        if (n <= 0) {
            break;
        }
        received += size_t(n);
    }
    const double elapsed = nowMs() - start;
    sender.join();
    ::close(server);
    ::close(client);
    ::close(listener);
    return elapsed;
}

/// The UI loop's gaps between ticks of a 4 ms timer; `worst` is reset by
/// the caller.
class StallWatch {
public:
    StallWatch()
    {
        m_tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            const double now = nowMs();
            if (m_last > 0) {
                const double gap = now - m_last;
                worst = std::max(worst, gap);
                if (onGap) {
                    onGap(now, gap);
                }
            }
            m_last = now;
        });
        m_tick.start(4);
    }
    double worst = 0;
    std::function<void(double, double)> onGap;

private:
    QTimer m_tick;
    double m_last = 0;
};

} // namespace


namespace {

/// The raw floor of one capture of the host's screen, sampled on its own
/// thread and X connection during a run, on the same pixels: one XShm grab
/// and a bare single-call libjpeg-turbo encode at quality 80, 4:2:0 (the
/// like-for-like floor; the host's own encode, in strips, is read from its
/// diagnostics below). Medians.
struct CaptureFloor {
    double grabMs = 0;
    double encodeMs = 0;
};

CaptureFloor measureCaptureFloor(const QString& displayName, const std::atomic<bool>& going)
{
    CaptureFloor floor;
    Display* dpy = XOpenDisplay(displayName.toLocal8Bit().constData());
    if (!dpy || !XShmQueryExtension(dpy)) {
        if (dpy) {
            XCloseDisplay(dpy);
        }
        return floor;
    }
    const int screen = DefaultScreen(dpy);
    XShmSegmentInfo shm{};
    XImage* image = XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen),
                                    ZPixmap, nullptr, &shm, screenWidth, screenHeight);
    shm.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
    shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    XShmAttach(dpy, &shm);
    XSync(dpy, False);
    shmctl(shm.shmid, IPC_RMID, nullptr);
    tjhandle handle = tjInitCompress();
    const unsigned long capacity = tjBufSize(screenWidth, screenHeight, TJSAMP_420);
    unsigned char* buffer = tjAlloc(int(capacity));
    std::vector<double> grabs;
    std::vector<double> encodes;
    // One sample every 400 ms while the run goes on, so the floor sees the
    // run's own load; at least five.
    while (going || grabs.size() < 5) {
        if (!grabs.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        const double start = nowMs();
        XShmGetImage(dpy, DefaultRootWindow(dpy), image, 0, 0, AllPlanes);
        const double grabbed = nowMs();
        unsigned long size = capacity;
        tjCompress2(handle, reinterpret_cast<unsigned char*>(image->data), screenWidth,
                    image->bytes_per_line, screenHeight, TJPF_BGRX, &buffer, &size, TJSAMP_420, 80,
                    TJFLAG_NOREALLOC);
        grabs.push_back(grabbed - start);
        encodes.push_back(nowMs() - grabbed);
    }
    tjFree(buffer);
    tjDestroy(handle);
    XShmDetach(dpy, &shm);
    XSync(dpy, False);
    shmdt(shm.shmaddr);
    image->data = nullptr;
    XDestroyImage(image);
    XCloseDisplay(dpy);
    floor.grabMs = median(grabs);
    floor.encodeMs = median(encodes);
    return floor;
}

/// The product's own grab and encode times, read from the handler's
/// diagnostics while a run goes on.
struct CaptureSamples {
    std::vector<double> grabMs;
    std::vector<double> encodeMs;
    qint64 captures = -1;
    qint64 encoded = -1;
    qint64 firstEncoded = -1;
};

QCoro::Task<> sampleCapture(DesktopHostService& service, CaptureSamples& samples)
{
    const QVariantMap d = co_await service.captureDiagnostics();
    const qint64 captures = d.value(u"captures"_s).toLongLong();
    const qint64 encoded = captures - d.value(u"reusedFrames"_s).toLongLong();
    if (samples.firstEncoded < 0) {
        samples.firstEncoded = encoded;
    } else {
        if (captures != samples.captures) {
            samples.grabMs.push_back(d.value(u"lastGrabMs"_s).toDouble());
        }
        if (encoded != samples.encoded) {
            samples.encodeMs.push_back(d.value(u"lastEncodeMs"_s).toDouble());
        }
    }
    samples.captures = captures;
    samples.encoded = encoded;
}

/// The idle loop's usual worst gap: the median of the worst gaps of four
/// half-second spells, so one stray stall of a shared machine does not set it.
double idleBaseline(StallWatch& stalls)
{
    std::vector<double> worst;
    for (int i = 0; i < 4; ++i) {
        stalls.worst = 0;
        pump(500);
        worst.push_back(stalls.worst);
    }
    stalls.worst = 0;
    return median(worst);
}

/// The product's canvas, noting when each frame's picture reached the screen.
class BenchCanvas : public RemoteCanvas {
public:
    BenchCanvas() : RemoteCanvas(u"bench"_s, Clock::system()) {}
    struct Paint {
        quint64 serial;
        double at;
    };
    std::vector<Paint> paints;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        RemoteCanvas::paintEvent(event);
        if (paintedSerial() != 0 && (paints.empty() || paints.back().serial != paintedSerial())) {
            paints.push_back({paintedSerial(), nowMs()});
        }
    }
};

/// One viewer process: connects, measures its idle loop, then watches and
/// paints for `lifeMs`, printing one line per frame on the shared clock.
int viewerMain(const QStringList& args)
{
    if (args.size() < 3) {
        return 2;
    }
    const QString relayBase = args[0];
    const QString address = args[1];
    const QString password = qEnvironmentVariable("TESSIVO_BENCH_ACCESS_CODE");
    const int lifeMs = args[2].toInt();
    test::FakePreferences prefs;
    test::FakeSecureStore secure;
    NamedComputer name{u"Laptop"_s};
    QtHttpClientFactory http;
    prefs.setString(bridge_keys::signalingServer, relayBase);
    const TessivoBridgeService::BuildSettings build{u"https://server.example.invalid"_s, {}};
    TessivoBridgeService bridge(
        {prefs, secure, Clock::system(), RandomSource::system(), http, name}, build);
    QString session;
    try {
        session = test::runTask(bridge.connectDirectIp(address, password), 20'000ms);
    } catch (const std::exception& e) {
        std::printf("E connect failed: %s\n", e.what());
        return 1;
    }
    StallWatch stalls;
    pump(300);
    std::printf("IDLE %.3f\n", idleBaseline(stalls));
    stalls.onGap = [](double at, double gap) {
        if (gap > 6) {
            std::printf("G %.3f %.3f\n", at, gap);
        }
    };
    BenchCanvas canvas;
    canvas.resize(1280, 720);
    canvas.show();
    // Frames are kept (shared, not copied) and their markers read at the
    // end, so the bench adds no work between arrival and paint.
    struct Arrival {
        double at;
        quint64 serial;
        QByteArray bytes;
    };
    std::vector<Arrival> arrivals;
    std::unique_ptr<FrameStream> stream = bridge.watchSessionFrames(session, address);
    QObject::connect(stream.get(), &FrameStream::frameReceived,
                     [&](const std::optional<RemoteFrameData>& frame) {
                         if (!frame) {
                             return;
                         }
                         const double at = nowMs();
                         canvas.setFrame(*frame);
                         arrivals.push_back({at, canvas.frameSerial(), frame->bytes});
                     });
    stream->start();
    std::printf("READY\n");
    std::fflush(stdout);
    QTimer flusher;
    QObject::connect(&flusher, &QTimer::timeout, [] { std::fflush(stdout); });
    flusher.start(100);
    pump(lifeMs);
    stream.reset();
    MarkerReader reader;
    size_t painted = 0;
    for (const Arrival& a : arrivals) {
        // The first paint of this frame or of a newer one (the canvas
        // drops a frame that a newer one overtakes).
        while (painted < canvas.paints.size() && canvas.paints[painted].serial < a.serial) {
            ++painted;
        }
        const double paintedAt = painted < canvas.paints.size() ? canvas.paints[painted].at : 0;
        std::printf("F %.3f %.3f %.3f %d %lld\n", a.at, a.at, paintedAt, reader.shadeOf(a.bytes),
                    (long long)a.bytes.size());
    }
    stream.reset();
    pump(300);
    std::fflush(stdout);
    return 0;
}

constexpr double lateMs = 300;

struct Change {
    double at;
    int shade;
};

/// What one viewer saw inside the measured window.
struct ViewerRun {
    double idleGap = 0;
    double worstGap = 0;
    double bytes = 0;
    int frames = 0;
    int distinct = 0;
    std::vector<double> received;
    std::vector<double> painted;
    std::vector<double> paints;
    std::vector<double> frameBytes;
};

ViewerRun readViewer(const QByteArray& output, double from, double to,
                     const std::vector<Change>& changes)
{
    ViewerRun run;
    int lastShade = -1;
    std::vector<bool> used(changes.size(), false);
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.value(0) == "IDLE") {
            run.idleGap = f.value(1).toDouble();
        } else if (f.value(0) == "G" && f.size() >= 3) {
            const double at = f[1].toDouble();
            if (at >= from && at <= to) {
                run.worstGap = std::max(run.worstGap, f[2].toDouble());
            }
        } else if (f.value(0) == "F" && f.size() >= 6) {
            const double at = f[1].toDouble();
            const int shade = f[4].toInt();
            const bool isNew = shade != lastShade;
            lastShade = shade;
            // A change late in the window may reach the viewer just after it.
            const bool inWindow = at >= from && at <= to;
            if (!inWindow && (at < from || at > to + lateMs)) {
                continue;
            }
            if (inWindow) {
                ++run.frames;
                run.bytes += f[5].toDouble();
                run.frameBytes.push_back(f[5].toDouble());
            }
            if (!isNew) {
                continue;
            }
            ++run.distinct;
            // The latest change of this shade before the frame came.
            for (size_t i = changes.size(); i-- > 0;) {
                if (changes[i].at <= at && changes[i].shade == shade) {
                    if (!used[i]) {
                        used[i] = true;
                        run.received.push_back(at - changes[i].at);
                        if (f[3].toDouble() > 0) {
                            run.painted.push_back(f[3].toDouble() - changes[i].at);
                            run.paints.push_back(f[3].toDouble() - f[2].toDouble());
                        }
                    }
                    break;
                }
            }
        }
    }
    return run;
}

void append(std::vector<double>& to, const std::vector<double>& from)
{
    to.insert(to.end(), from.begin(), from.end());
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.value(1) == u"--viewer"_s) {
        return viewerMain(arguments.mid(2));
    }
    // The scene and the floor probe use their own connections from their own threads.
    XInitThreads();
    tessivo::test::XvfbServer xvfb(u"%1x%2x24"_s.arg(screenWidth).arg(screenHeight));
    if (!xvfb.isRunning()) {
        std::fprintf(stderr, "viewing_end_to_end_bench: Xvfb did not start\n");
        return 1;
    }
    Scene scene(xvfb.display());
    if (!scene.ready()) {
        std::fprintf(stderr, "viewing_end_to_end_bench: cannot open %s\n", qPrintable(xvfb.display()));
        return 1;
    }

    // The host, as the hosting end-to-end test builds it.
    X11DisplayTarget target{xvfb.display()};
    MethodChannelRegistry registry;
    native::DesktopHostHandler handler{target};
    handler.install(registry);
    NativeMethodChannel channel{channels::desktopHost, registry};
    X11HostInput input{target};
    DesktopHostService service{channel, input};
    test::LoopbackServer relayServer;
    relayServer.listen();
    test::FakeRelayService relay(relayServer);
    relay.setPollHold(300ms);
    QtHttpClientFactory http;
    test::FakePreferences hostPrefs;
    test::FakeSecureStore hostSecure;
    NamedComputer hostName{u"Studio"_s};
    hostPrefs.setString(bridge_keys::signalingServer, relay.baseAddress());
    const TessivoBridgeService::BuildSettings build{u"https://server.example.invalid"_s, {}};
    TessivoBridgeService hostBridge({hostPrefs, hostSecure, Clock::system(), RandomSource::system(),
                                     http, hostName},
                                    build);
    DesktopHostProvider::Limits limits;
    limits.lan.bindAddress = QHostAddress(QHostAddress::LocalHost);
    limits.lan.preferredPort = 0;
    limits.lan.interfaces = [] { return QList<LanNetworkInterface>(); };
    QWidget view;
    DesktopHostProvider holder({hostBridge, service, Clock::system(), http, RandomSource::system()},
                               limits, DesktopHostProvider::IncomingPrompt(), [&] { return &view; });
    test::runTask(holder.startHosting(), 10'000ms);
    if (!holder.endpoint()) {
        std::fprintf(stderr, "viewing_end_to_end_bench: the host has no LAN endpoint\n");
        return 1;
    }
    const QString address = u"127.0.0.1:"_s + holder.endpoint()->section(u':', -1);
    const QString password = test::runTask(hostBridge.getActiveAccessPassword(), 5'000ms);

    StallWatch hostStalls;
    pump(500);
    const double hostIdleGap = idleBaseline(hostStalls);

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("load average %.2f %.2f %.2f; requested rate 30 (the viewer's default); host in "
                "this process, each viewer in its own\n",
                load[0], load[1], load[2]);
    struct SceneRun {
        const char* name;
        double changesPerSecond;
        bool scroll;
    };
    const SceneRun runs[] = {{"static", 0, false}, {"typing", 2, false}, {"scrolling", 30, true}};
    constexpr int warmupMs = 2500;
    constexpr int windowMs = 6000;
    CaptureSamples samples;
    std::vector<Change> changes;
    std::mutex changesMutex;
    struct Outcome {
        double kbPerSecond = 0;
        double distinctShare = 1; ///< slowest viewer against min(changes, 30)
        double paintedMs = 0;
        double floorMs = 0;
        double cpu = 0;
        double cpuFloor = 0;
    };
    std::map<std::pair<int, std::string>, Outcome> outcomes;
    for (const int count : {1, 4}) {
        for (const SceneRun& run : runs) {
            std::vector<std::unique_ptr<QProcess>> children;
            std::vector<QByteArray> outputs(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i) {
                auto child = std::make_unique<QProcess>();
                child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
                QProcess* raw = child.get();
                QObject::connect(raw, &QProcess::readyReadStandardOutput,
                                 [raw, &outputs, i] { outputs[size_t(i)] += raw->readAllStandardOutput(); });
                // The access code goes in the environment, which only its
                // owner can read, not on the command line.
                QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
                environment.insert(u"TESSIVO_BENCH_ACCESS_CODE"_s, password);
                child->setProcessEnvironment(environment);
                child->start(QCoreApplication::applicationFilePath(),
                             {u"--viewer"_s, relay.baseAddress(), address,
                              QString::number(warmupMs + windowMs + 3000)});
                children.push_back(std::move(child));
            }
            const auto allReady = [&] {
                for (const QByteArray& out : outputs) {
                    if (!out.contains("READY\n") && !out.contains("E ")) {
                        return false;
                    }
                }
                return true;
            };
            bench::waitFor(allReady, 60'000);
            pump(warmupMs); // capture starts, first frames
            samples = CaptureSamples{};
            spawn(sampleCapture(service, samples), u"bench diagnostics"_s);
            changes.clear();
            hostStalls.worst = 0;
            const double cpuStart = cpuSeconds();
            const double from = nowMs();
            std::atomic<bool> probing{true};
            CaptureFloor raw;
            std::thread floorProbe([&] { raw = measureCaptureFloor(xvfb.display(), probing); });
            // The scene changes on its own thread and X connection, so
            // drawing (and the X server's work for it) never stalls the
            // host's loop.
            std::atomic<bool> changing{run.changesPerSecond > 0};
            std::thread changer([&] {
                if (!changing) {
                    return;
                }
                const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(1.0 / run.changesPerSecond));
                auto next = std::chrono::steady_clock::now() + period;
                while (changing) {
                    std::this_thread::sleep_until(next);
                    next += period;
                    scene.change(run.scroll);
                    const std::lock_guard lock(changesMutex);
                    changes.push_back({nowMs(), scene.count() % shades});
                }
            });
            QTimer sampler;
            QObject::connect(&sampler, &QTimer::timeout,
                             [&] { spawn(sampleCapture(service, samples), u"bench diagnostics"_s); });
            sampler.start(50);
            pump(windowMs);
            const double to = nowMs();
            changing = false;
            changer.join();
            probing = false;
            floorProbe.join();
            sampler.stop();
            const double seconds = (to - from) / 1000;
            const double cpu = (cpuSeconds() - cpuStart) / seconds;
            const double hostGap = hostStalls.worst;
            // Changes drawn after the window closed (the thread's last turn) do not count.
            const auto changed = std::count_if(changes.begin(), changes.end(),
                                               [&](const Change& c) { return c.at <= to; });
            const double period = double(holder.frameIntervalMs());
            const qint64 encodedFrames = samples.encoded - samples.firstEncoded;
            for (auto& child : children) {
                if (!child->waitForFinished(15'000)) {
                    child->kill();
                    child->waitForFinished(2'000);
                }
                pump(10);
            }
            for (size_t i = 0; i < children.size(); ++i) {
                outputs[i] += children[i]->readAllStandardOutput();
            }

            ViewerRun all;
            double distinctMin = 1e9;
            double viewerIdle = 0;
            for (int i = 0; i < count; ++i) {
                const ViewerRun v = readViewer(outputs[size_t(i)], from, to, changes);
                all.bytes += v.bytes;
                all.distinct += v.distinct;
                all.frames += v.frames;
                all.worstGap = std::max(all.worstGap, v.worstGap);
                viewerIdle = std::max(viewerIdle, v.idleGap);
                distinctMin = std::min(distinctMin, double(v.distinct));
                append(all.received, v.received);
                append(all.painted, v.painted);
                append(all.paints, v.paints);
                append(all.frameBytes, v.frameBytes);
                if (outputs[size_t(i)].startsWith("E ")) {
                    std::printf("    viewer %d: %s\n", i, outputs[size_t(i)].trimmed().constData());
                }
            }
            const double changesPerSecond = changed / seconds;
            const double target = std::min(changesPerSecond, 30.0);
            const double grabMs = median(samples.grabMs);
            const double encodeMs = median(samples.encodeMs);
            std::printf("%d viewer%s, %-9s: changes %.1f/s, distinct frames %.1f/s per viewer "
                        "(slowest %.1f; %.0f %% of min(changes, 30)), %.1f KB/s per viewer\n",
                        count, count > 1 ? "s" : " ", run.name, changesPerSecond,
                        all.distinct / double(count) / seconds, distinctMin / seconds,
                        target > 0 ? 100 * distinctMin / seconds / target : 100.0,
                        all.bytes / count / seconds / 1024);
            std::printf("    host process CPU %.0f %% of a core, %.1f pictures encoded/s; grab + "
                        "encode floor (%.1f + %.1f ms) x pictures/s = %.0f %% of a core; the "
                        "host's own grab %.1f ms, encode %.1f ms (medians of %zu and %zu)\n",
                        cpu * 100, encodedFrames / seconds, raw.grabMs, raw.encodeMs,
                        (raw.grabMs + raw.encodeMs) * encodedFrames / seconds / 10, grabMs,
                        encodeMs, samples.grabMs.size(), samples.encodeMs.size());
            Outcome& outcome = outcomes[{count, run.name}];
            outcome.kbPerSecond = all.bytes / count / seconds / 1024;
            outcome.distinctShare = target > 0 ? distinctMin / seconds / target : 1.0;
            outcome.cpu = cpu;
            outcome.cpuFloor = (raw.grabMs + raw.encodeMs) * encodedFrames / seconds / 1000;
            if (!all.received.empty()) {
                std::vector<double> transfers;
                for (int i = 0; i < 5; ++i) {
                    transfers.push_back(loopbackTransferMs(size_t(median(all.frameBytes))));
                }
                const double transfer = median(transfers);
                const double paint = median(all.paints);
                const double floor = period / 2 + raw.grabMs + raw.encodeMs + transfer + paint;
                std::printf("    change -> received median %.1f ms p95 %.1f ms; change -> painted "
                            "median %.1f ms p95 %.1f ms (%zu changes)\n",
                            median(all.received), percentile(all.received, 0.95),
                            median(all.painted), percentile(all.painted, 0.95),
                            all.painted.size());
                std::printf("    design floor %.1f ms = half period %.1f + grab %.1f + encode %.1f "
                            "+ transfer %.1f + decode and paint %.1f; painted / floor = %.2fx\n",
                            floor, period / 2, raw.grabMs, raw.encodeMs, transfer, paint,
                            median(all.painted) / floor);
                outcome.paintedMs = median(all.painted);
                outcome.floorMs = floor;
            }
            std::printf("    UI loop worst stall: host %.1f ms (idle %.1f), viewers %.1f ms "
                        "(idle %.1f)\n",
                        hostGap, hostIdleGap, all.worstGap, viewerIdle);
            std::fflush(stdout);
            pump(1000);
        }
    }
    getloadavg(load, 3);
    const Outcome& scroll1 = outcomes[{1, "scrolling"}];
    const Outcome& scroll4 = outcomes[{4, "scrolling"}];
    const auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
    std::printf("goals (load average now %.2f %.2f %.2f):\n", load[0], load[1], load[2]);
    std::printf("    static screen below 10 KB/s per viewer: %.1f and %.1f KB/s: %s\n",
                outcomes[{1, "static"}].kbPerSecond, outcomes[{4, "static"}].kbPerSecond,
                verdict(std::max(outcomes[{1, "static"}].kbPerSecond,
                                 outcomes[{4, "static"}].kbPerSecond) < 10));
    std::printf("    scrolling, 1 viewer: change -> painted median %.1f ms <= 1.3x floor %.1f ms "
                "(%.2fx) and <= 45 ms: %s\n",
                scroll1.paintedMs, scroll1.floorMs,
                scroll1.floorMs > 0 ? scroll1.paintedMs / scroll1.floorMs : 0.0,
                verdict(scroll1.floorMs > 0 && scroll1.paintedMs <= 1.3 * scroll1.floorMs &&
                        scroll1.paintedMs <= 45));
    std::printf("    distinct frames within 10 %% of min(changes, 30): 1 viewer %.0f %%, 4 viewers "
                "%.0f %% (slowest): %s\n",
                100 * scroll1.distinctShare, 100 * scroll4.distinctShare,
                verdict(std::min(scroll1.distinctShare, scroll4.distinctShare) >= 0.9));
    std::printf("    host CPU scrolling, 1 viewer: %.0f %% of a core beside grab + encode floor x "
                "pictures/s %.0f %%\n",
                100 * scroll1.cpu, 100 * scroll1.cpuFloor);
    test::runTask(holder.stopHosting(), 10'000ms);
    holder.dispose();
    pump(500);
    return 0;
}
