// Viewing as a user feels it: a real host (the X11 channel, the hosting
// holder and its LAN server) on a private 1920x1080 Xvfb, and one, then four,
// real viewers through connectDirectIp and watchSessionFrames on loopback,
// the first painting into a real canvas. The bench draws the scene itself:
// a static screen, typing (a small square changing twice a second) and
// full-screen scrolling at 30 Hz. Every change paints a marker whose shade
// names the change, so a frame tells which change it shows. Prints, per
// scene and viewer count: change -> received and change -> painted (median,
// p95), distinct frames per second against the screen's changes, bytes per
// second per viewer, the process's CPU (host and viewers share it), the UI
// loop's worst stall beside an idle baseline of the same run, and the design
// floor. Nothing is asserted; traffic stays on 127.0.0.1.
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
#include "widgets/remote_canvas.h"

#include "support/async_test_helpers.h"
#include "support/fake_preferences.h"
#include "support/fake_relay_service.h"
#include "support/fake_secure_store.h"
#include "support/loopback_server.h"
#include "support/xvfb_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTimer>

#include <turbojpeg.h>

#include <X11/Xlib.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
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

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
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

    // Up to four viewers, each with its own bridge.
    struct ViewerSide {
        test::FakePreferences prefs;
        test::FakeSecureStore secure;
        NamedComputer name{u"Laptop"_s};
        std::unique_ptr<TessivoBridgeService> bridge;
        QString session;
        std::unique_ptr<FrameStream> stream;
        qint64 bytes = 0;
        int frames = 0;
        int lastShade = -1;
        int distinct = 0;
    };
    std::vector<std::unique_ptr<ViewerSide>> viewers;
    for (int i = 0; i < 4; ++i) {
        auto side = std::make_unique<ViewerSide>();
        side->prefs.setString(bridge_keys::signalingServer, relay.baseAddress());
        side->bridge = std::make_unique<TessivoBridgeService>(
            TessivoBridgeService::Dependencies{side->prefs, side->secure, Clock::system(),
                                               RandomSource::system(), http, side->name},
            build);
        side->session = test::runTask(side->bridge->connectDirectIp(address, password), 10'000ms);
        viewers.push_back(std::move(side));
    }

    RemoteCanvas canvas(u"bench"_s, Clock::system());
    canvas.resize(1280, 720);
    canvas.show();
    MarkerReader reader;
    QElapsedTimer clock;
    clock.start();
    std::map<int, double> changedAt; // shade -> ms of its latest change
    std::vector<double> received;
    std::vector<double> painted;
    std::vector<double> paints;

    const auto watch = [&](int count) {
        for (int i = 0; i < count; ++i) {
            ViewerSide& side = *viewers[size_t(i)];
            side.stream = side.bridge->watchSessionFrames(side.session, address);
            QObject::connect(side.stream.get(), &FrameStream::frameReceived,
                             [&, i](const std::optional<RemoteFrameData>& frame) {
                                 if (!frame) {
                                     return;
                                 }
                                 ViewerSide& v = *viewers[size_t(i)];
                                 const double at = double(clock.nsecsElapsed()) / 1e6;
                                 v.bytes += frame->bytes.size();
                                 ++v.frames;
                                 const int shade = reader.shadeOf(frame->bytes);
                                 if (shade != v.lastShade) {
                                     ++v.distinct;
                                     v.lastShade = shade;
                                     if (i == 0 && changedAt.count(shade)) {
                                         received.push_back(at - changedAt[shade]);
                                         QElapsedTimer paint;
                                         paint.start();
                                         canvas.setFrame(*frame);
                                         canvas.repaint();
                                         paints.push_back(double(paint.nsecsElapsed()) / 1e6);
                                         painted.push_back(double(clock.nsecsElapsed()) / 1e6 -
                                                           changedAt[shade]);
                                         changedAt.erase(shade);
                                     }
                                 }
                             });
            side.stream->start();
        }
    };
    const auto unwatch = [&] {
        for (auto& side : viewers) {
            side->stream.reset();
        }
        pump(1500);
    };

    // The UI loop's worst gap between ticks of a 4 ms timer.
    double worstGap = 0;
    double lastTick = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double now = double(clock.nsecsElapsed()) / 1e6;
        if (lastTick > 0) {
            worstGap = std::max(worstGap, now - lastTick);
        }
        lastTick = now;
    });
    tick.start(4);
    pump(1000);
    worstGap = 0;
    pump(2000);
    const double idleGap = worstGap;

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("load average %.2f %.2f %.2f; requested rate 30 (the viewer's default)\n", load[0],
                load[1], load[2]);
    struct SceneRun {
        const char* name;
        double changesPerSecond;
        bool scroll;
    };
    const SceneRun runs[] = {{"static", 0, false}, {"typing", 2, false}, {"scrolling", 30, true}};
    for (const int count : {1, 4}) {
        for (const SceneRun& run : runs) {
            watch(count);
            pump(2500); // capture starts, first frames
            for (auto& side : viewers) {
                side->bytes = 0;
                side->frames = 0;
                side->distinct = 0;
            }
            received.clear();
            painted.clear();
            paints.clear();
            changedAt.clear();
            worstGap = 0;
            const double cpuStart = cpuSeconds();
            const int changesStart = scene.count();
            const double seconds = 6;
            QTimer changer;
            changer.setTimerType(Qt::PreciseTimer);
            QObject::connect(&changer, &QTimer::timeout, [&] {
                scene.change(run.scroll);
                changedAt[scene.count() % shades] = double(clock.nsecsElapsed()) / 1e6;
            });
            if (run.changesPerSecond > 0) {
                changer.start(int(std::lround(1000.0 / run.changesPerSecond)));
            }
            pump(int(seconds * 1000));
            changer.stop();
            const double cpu = (cpuSeconds() - cpuStart) / seconds;
            const int changes = scene.count() - changesStart;
            double bytes = 0;
            double distinct = 0;
            for (int i = 0; i < count; ++i) {
                bytes += double(viewers[size_t(i)]->bytes);
                distinct += viewers[size_t(i)]->distinct;
            }
            const QVariantMap diagnostics = test::runTask(service.captureDiagnostics(), 5'000ms);
            const double grab = diagnostics.value(u"lastGrabMs"_s).toDouble();
            const double encode = diagnostics.value(u"lastEncodeMs"_s).toDouble();
            const double period = double(holder.frameIntervalMs());
            const double paintMedian = percentile(paints, 0.5);
            std::printf("%d viewer%s, %-9s: changes %.1f/s, distinct frames %.1f/s per viewer, "
                        "%.1f KB/s per viewer, process CPU %.0f %% of a core\n",
                        count, count > 1 ? "s" : " ", run.name, changes / seconds,
                        distinct / count / seconds, bytes / count / seconds / 1024, cpu * 100);
            if (!received.empty()) {
                const double floor = period / 2 + grab + encode + paintMedian;
                std::printf("    change -> received median %.1f ms p95 %.1f ms; change -> painted "
                            "median %.1f ms p95 %.1f ms; design floor %.1f ms (half period %.1f + "
                            "grab %.1f + encode %.1f + decode and paint %.1f; transfer not "
                            "separated) = %.2fx; grab + encode x frames/s = %.0f %% of a core\n",
                            percentile(received, 0.5), percentile(received, 0.95),
                            percentile(painted, 0.5), percentile(painted, 0.95), floor, period / 2,
                            grab, encode, paintMedian, percentile(painted, 0.5) / floor,
                            (grab + encode) * distinct / count / seconds / 10);
            }
            std::printf("    UI loop worst stall %.1f ms (idle baseline %.1f ms)\n", worstGap,
                        idleGap);
            unwatch();
        }
    }
    tick.stop();
    test::runTask(holder.stopHosting(), 10'000ms);
    holder.dispose();
    pump(500);
    return 0;
}
