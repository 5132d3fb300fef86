// Viewing as a person feels it. A real host (the X11 channel, the hosting
// holder and its LAN server) runs in this process on a private 1920x1080
// Xvfb showing a desktop picture; the scene program (viewing_scene) draws
// a person's changes from its own process; one, then four, real viewers run
// each in its own process (this program with --viewer), through
// connectDirectIp and watchSessionFrames on loopback, painting into a real
// canvas. Scenes at 30 changes/s: typing (one glyph cell a change), a
// 640x360 video box, a full-screen scroll; and a still screen.
//
// Every picture tells which change it shows (glyphs typed so far, or a code
// in the box or in the bottom line), read from each frame the viewer got and
// from the viewer's canvas at the end. All processes read CLOCK_MONOTONIC.
//
// Per scene and viewer count it prints: host CPU (this process less the
// bench's floor threads), viewer CPU, bytes and frames per second per
// viewer, change -> received and change -> painted (median, p90) for every
// change (a change a frame skipped counts until a frame shows it), the
// UI-loop worst gap and share of seconds with a gap over 16 ms on both ends
// (the host's only with several viewers: the watch's wake-ups would count
// in its CPU; then also what its UI thread slept in beside its poll, and
// the time the hypervisor took from its cores, which schedstat shows as
// sleep, and beside which of its own threads it waited for a core), and the
// latency the viewer shows against the measured one.
// With perf at hand, the host's CPU by stage (capture, encode, splice,
// serve, holder, ...) for each changing scene with one viewer and for the
// scroll with several, and what the host's UI thread ran inside its gaps.
//
// The headline floor is made only of raw parts, sampled on their own
// threads and X connection interleaved with the run, on the same screen: an
// XShm grab of the changed area, a single-thread libjpeg-turbo encode of it,
// a decode of those bytes at the canvas's reduction and a paint of its shown
// pixels, and a bare loopback transfer of a raw encode of the whole screen
// at the wire's quality (the wire carries a whole picture per answer). Half
// the frame period is printed beside it as context. Nothing is asserted;
// traffic stays on 127.0.0.1.
//
// The host, its X server and the scene run on one half of the cores, the
// viewers on the other, as if they watched from other machines (see
// core_split.h); --no-pinning lets them share every core.
//
// --window-ms=N measures each scene for N ms (default 6000, at most 50000);
// --long is 30 s. --scenes=typing,scroll and --viewers=1 run only those;
// the goals then show only what ran. --no-host-loop-watch leaves out the
// host's loop watch everywhere; --no-profile leaves out perf;
// --profile-detail names, for each stage, the frames its samples fell in.
#include "bench_desktop_host.h"
#include "bench_event_loop.h"
#include "bench_verdict.h"
#include "core_split.h"
#include "host_stage_profile.h"
#include "viewing_loop_watch.h"
#include "viewing_scene.h"

#include "media/canvas_jpeg_decoder.h"
#include "media/jpeg_encoder.h"
#include "platform/clock.h"
#include "platform/qt_http_client_factory.h"
#include "platform/random_source.h"
#include "providers/desktop_host_provider.h"
#include "services/bridge_keys.h"
#include "services/desktop_host_service.h"
#include "services/frame_stream.h"
#include "services/tessivo_bridge_service.h"
#include "widgets/remote_canvas.h"

#include "support/async_test_helpers.h"
#include "support/fake_preferences.h"
#include "support/fake_relay_service.h"
#include "support/fake_secure_store.h"
#include "support/xvfb_server.h"

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include <turbojpeg.h>

// After every Qt header: X11's macros (Bool, Status) break them.
#include "capture_floors.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <arpa/inet.h>
#include <errno.h>
#include <pthread.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tessivo;
namespace scene = tessivo::bench::scene;

namespace {

constexpr int requestedRate = 30; // the viewer's default
constexpr double changesPerSecond = 30;
constexpr int canvasWidth = 1280;
constexpr int canvasHeight = 720;
constexpr double stallMs = 16;

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

double median(const std::vector<double>& values)
{
    return percentile(values, 0.5);
}

/// Milliseconds on CLOCK_MONOTONIC, which every process here shares.
double nowMs()
{
    return bench::monotonicMs();
}

/// CPU of the whole process (threads that ended included), in ms.
double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
}

using bench::threadTable;
using bench::ThreadTable;

/// The busiest of the product's threads over a window, by name; the
/// bench's own ("bench ...") are left out.
std::string busiestThreads(const ThreadTable& before, const ThreadTable& after, double ms)
{
    std::map<std::string, double> byName;
    for (const auto& [tid, entry] : after) {
        if (entry.first.rfind("bench ", 0) == 0) {
            continue;
        }
        const auto earlier = before.find(tid);
        byName[entry.first] += entry.second - (earlier != before.end() ? earlier->second.second : 0);
    }
    std::vector<std::pair<double, std::string>> ranked;
    for (const auto& [name, cpu] : byName) {
        ranked.emplace_back(cpu, name);
    }
    std::sort(ranked.rbegin(), ranked.rend());
    std::string text;
    for (size_t i = 0; i < std::min<size_t>(5, ranked.size()); ++i) {
        char part[96];
        std::snprintf(part, sizeof part, "%s%s %.1f", i ? ", " : "", ranked[i].second.c_str(),
                      ranked[i].first / ms * 100);
        text += part;
    }
    return text;
}

using bench::GapFigures;
using bench::SleepFigures;
using bench::StallWatch;

GapFigures gapFigures(const std::vector<StallWatch::Gap>& gaps, double from, double to)
{
    return bench::gapFigures(gaps, from, to, stallMs);
}

/// "worst 12.3 ms (on a core 1.0, waiting for one 9.0, asleep 2.3), 0 % of seconds over
/// 16 ms (2 gaps: 1 mostly running, 1 mostly waiting for a core)". Asleep is the rest: in a
/// system call, or a virtual machine's core not run; with `worstSleeps`, what of it was not
/// the loop's poll.
std::string gapText(const GapFigures& g, const std::optional<SleepFigures>& worstSleeps = {})
{
    const std::string besidePoll =
        worstSleeps ? ", of it beside its poll " + bench::sleepText(*worstSleeps) : std::string();
    char text[640];
    std::snprintf(text, sizeof text,
                  "worst %.1f ms (on a core %.1f, waiting for one %.1f, asleep %.1f%s), %.0f %% of "
                  "seconds over %.0f ms (%d gaps: %d mostly running, %d mostly waiting for a core)",
                  g.worst, g.worstCpu, g.worstWait,
                  std::max(0.0, g.worst - g.worstCpu - g.worstWait), besidePoll.c_str(),
                  g.secondsOver * 100, stallMs, g.over, g.overRunning, g.overWaiting);
    return text;
}

scene::Kind kindNamed(const QString& name)
{
    if (name == u"typing"_s) {
        return scene::Kind::typing;
    }
    if (name == u"video"_s) {
        return scene::Kind::video;
    }
    if (name == u"scroll"_s) {
        return scene::Kind::scroll;
    }
    return scene::Kind::idle;
}

/// Reads a BGRX picture of the screen's size.
scene::Luma lumaOf(const std::vector<unsigned char>& pixels)
{
    return [&pixels](int x, int y) {
        const unsigned char* p = &pixels[(size_t(y) * scene::screenWidth + size_t(x)) * 4];
        return (int(p[2]) * 299 + int(p[1]) * 587 + int(p[0]) * 114) / 1000;
    };
}

/// Reads what the canvas shows, mapping screen pixels into its picture.
scene::Luma lumaOf(const QImage& shown, QRectF picture)
{
    return [shown, picture](int x, int y) {
        const int sx = std::clamp(int(picture.x() + (x + 0.5) * picture.width() / scene::screenWidth),
                                  0, shown.width() - 1);
        const int sy = std::clamp(int(picture.y() + (y + 0.5) * picture.height() / scene::screenHeight),
                                  0, shown.height() - 1);
        return qGray(shown.pixel(sx, sy));
    };
}

// ---------------------------------------------------------------------------
// The floor: raw parts on their own threads.

/// A kept loopback TCP connection whose far end reads each message on its
/// own thread and answers one byte once it has it all.
class LoopbackWire {
public:
    LoopbackWire()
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
            return;
        }
        m_near = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(m_near, reinterpret_cast<sockaddr*>(&address), length) != 0) {
            ::close(listener);
            return;
        }
        m_far = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        const int one = 1;
        ::setsockopt(m_near, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(m_far, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_reader = std::thread([this] { readLoop(); });
    }
    ~LoopbackWire() { close(); }

    /// Ends the far end's thread and the connection.
    void close()
    {
        if (m_near >= 0) {
            ::shutdown(m_near, SHUT_WR);
        }
        if (m_reader.joinable()) {
            m_reader.join();
        }
        for (int* fd : {&m_near, &m_far}) {
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        }
    }
    LoopbackWire(const LoopbackWire&) = delete;
    LoopbackWire& operator=(const LoopbackWire&) = delete;

    bool ready() const { return m_far >= 0; }
    /// The far end's CPU, known once closed.
    double readerCpuMs() const { return m_readerCpu; }

    /// Sends `bytes` and waits for the far end's answer; wall ms, or -1.
    double transfer(size_t bytes)
    {
        m_out.resize(bytes + 8, 'x');
        const uint64_t size = bytes;
        std::memcpy(m_out.data(), &size, 8);
        const double start = nowMs();
        size_t sent = 0;
        while (sent < m_out.size()) {
            const ssize_t n = ::send(m_near, m_out.data() + sent, m_out.size() - sent, 0);
            if (n <= 0) {
                return -1;
            }
            sent += size_t(n);
        }
        char answer = 0;
        if (::recv(m_near, &answer, 1, MSG_WAITALL) != 1) {
            return -1;
        }
        return nowMs() - start;
    }

private:
    void readLoop()
    {
        pthread_setname_np(pthread_self(), "bench wire");
        const double cpuStart = threadCpuMs();
        std::vector<char> in(1 << 16);
        for (;;) {
            uint64_t size = 0;
            if (::recv(m_far, &size, 8, MSG_WAITALL) != 8) {
                break;
            }
            size_t got = 0;
            while (got < size) {
                const ssize_t n = ::recv(m_far, in.data(), std::min(in.size(), size_t(size - got)), 0);
                if (n <= 0) {
                    m_readerCpu = threadCpuMs() - cpuStart;
                    return;
                }
                got += size_t(n);
            }
            const char answer = 1;
            if (::send(m_far, &answer, 1, 0) != 1) {
                break;
            }
        }
        m_readerCpu = threadCpuMs() - cpuStart;
    }

    int m_near = -1;
    int m_far = -1;
    std::vector<char> m_out;
    std::thread m_reader;
    double m_readerCpu = 0;
};

struct FloorSamples {
    std::vector<double> grabMs;
    std::vector<double> encodeMs;
    std::vector<double> decodeMs;
    std::vector<double> paintMs;
    std::vector<double> transferMs;
    std::vector<double> encodeCpuMs; ///< grab and encode, on the thread's clock
    std::vector<double> decodeCpuMs; ///< decode and paint
    std::vector<double> sendCpuMs;   ///< the near end's part of one transfer
    std::vector<double> encodedBytes;
    std::vector<double> wireBytes; ///< a raw encode of the whole screen
    /// Samples whose bytes decoded (the work check).
    int decoded = 0;
    double threadsCpuMs = 0; ///< everything the floor's threads spent
};

/// Samples the raw parts every 150 ms until `going` ends (at least five
/// times), on the screen as it is: an XShm grab of `area`, a bare encode of
/// those pixels at `quality`, 4:2:0, a bare decode of the result, a paint
/// (the copy of the decoded pixels the canvas shows, at its scale, into a
/// picture of its size), and a loopback transfer of what the wire must
/// carry: a bare encode of the whole screen at the same quality (made
/// anew every sixth sample), not the product's own frame.
FloorSamples sampleFloor(const QString& displayName, scene::Rect area, int quality,
                         const std::atomic<bool>& going)
{
    pthread_setname_np(pthread_self(), "bench floor");
    const double cpuStart = threadCpuMs();
    FloorSamples samples;
    Display* dpy = XOpenDisplay(displayName.toLocal8Bit().constData());
    if (!dpy || !XShmQueryExtension(dpy)) {
        if (dpy) {
            XCloseDisplay(dpy);
        }
        return samples;
    }
    LoopbackWire link;
    // Scoped so the images go before the display they were made on.
    {
        const bench::ShmGrab part(dpy, area.width, area.height);
        const bench::ShmGrab whole(dpy, scene::screenWidth, scene::screenHeight);
        tjhandle encoder = tjInitCompress();
        tjhandle decoder = tjInitDecompress();
        const unsigned long capacity =
            tjBufSize(scene::screenWidth, scene::screenHeight, TJSAMP_420);
        unsigned char* buffer = tjAlloc(int(capacity));
        // The canvas shows the screen at its own size: the decode is the
        // library's at the reduction the canvas would pick for it, and the
        // paint writes the area's shown pixels there once.
        const double scale = double(canvasWidth) / scene::screenWidth;
        const int shownWidth = std::max(1, int(std::ceil(area.width * scale)));
        const int shownHeight = std::max(1, int(std::ceil(area.height * scale)));
        const QSize decodedSize =
            CanvasJpegDecoder::decodedSize({area.width, area.height}, {shownWidth, shownHeight});
        const int decodeFlags =
            CanvasJpegDecoder::decodesFast({area.width, area.height}, {shownWidth, shownHeight})
                ? TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE
                : 0;
        std::vector<unsigned char> decoded(size_t(decodedSize.width()) *
                                           size_t(decodedSize.height()) * 4);
        std::vector<unsigned char> canvas(size_t(canvasWidth) * canvasHeight * 4, 0);
        size_t wire = 0;
        while (going || samples.grabMs.size() < 5) {
            if (!samples.grabMs.empty()) {
                std::this_thread::sleep_for(150ms);
            }
            if (samples.grabMs.size() % 6 == 0) {
                XShmGetImage(dpy, DefaultRootWindow(dpy), whole.image, 0, 0, AllPlanes);
                unsigned long size = capacity;
                if (tjCompress2(encoder, reinterpret_cast<unsigned char*>(whole.image->data),
                                scene::screenWidth, whole.image->bytes_per_line,
                                scene::screenHeight, TJPF_BGRX, &buffer, &size, TJSAMP_420, quality,
                                TJFLAG_NOREALLOC) == 0) {
                    wire = size;
                }
            }
            const double cpu0 = threadCpuMs();
            const double start = nowMs();
            XShmGetImage(dpy, DefaultRootWindow(dpy), part.image, area.x, area.y, AllPlanes);
            const double grabbed = nowMs();
            unsigned long size = capacity;
            tjCompress2(encoder, reinterpret_cast<unsigned char*>(part.image->data), area.width,
                        part.image->bytes_per_line, area.height, TJPF_BGRX, &buffer, &size,
                        TJSAMP_420, quality, TJFLAG_NOREALLOC);
            const double encoded = nowMs();
            const double cpu1 = threadCpuMs();
            const bool decodedOk =
                tjDecompress2(decoder, buffer, size, decoded.data(), decodedSize.width(), 0,
                              decodedSize.height(), TJPF_BGRX, decodeFlags) == 0;
            const double decodedAt = nowMs();
            const int left = std::min(int(area.x * scale), canvasWidth - shownWidth);
            const int top = std::min(int(area.y * scale), canvasHeight - shownHeight);
            for (int row = 0; row < shownHeight; ++row) {
                const int from =
                    std::min(decodedSize.height() - 1, row * decodedSize.height() / shownHeight);
                std::memcpy(&canvas[(size_t(top + row) * canvasWidth + size_t(left)) * 4],
                            &decoded[size_t(from) * size_t(decodedSize.width()) * 4],
                            size_t(std::min(shownWidth, decodedSize.width())) * 4);
            }
            const double done = nowMs();
            const double cpu2 = threadCpuMs();
            samples.decoded += decodedOk ? 1 : 0;
            samples.grabMs.push_back(grabbed - start);
            samples.encodeMs.push_back(encoded - grabbed);
            samples.decodeMs.push_back(decodedAt - encoded);
            samples.paintMs.push_back(done - decodedAt);
            samples.encodeCpuMs.push_back(cpu1 - cpu0);
            samples.decodeCpuMs.push_back(cpu2 - cpu1);
            samples.encodedBytes.push_back(double(size));
            if (link.ready() && wire > 0) {
                const double sendCpu = threadCpuMs();
                samples.transferMs.push_back(link.transfer(wire));
                samples.sendCpuMs.push_back(threadCpuMs() - sendCpu);
                samples.wireBytes.push_back(double(wire));
            }
        }
        tjFree(buffer);
        tjDestroy(encoder);
        tjDestroy(decoder);
    }
    XCloseDisplay(dpy);
    link.close();
    samples.threadsCpuMs = threadCpuMs() - cpuStart + link.readerCpuMs();
    return samples;
}

// ---------------------------------------------------------------------------
// One viewer process.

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

/// Connects, watches and paints until "stop" comes on its stdin (or
/// `lifeMs` passed), then prints what it saw:
/// "F arrival painted reading bytes shown-latency" per frame, "U at cpu"
/// samples, "G at gap" UI-loop gaps and "P reading" of its canvas at the
/// end. While it runs it prints only "READY", once it watches.
int viewerMain(const QStringList& args)
{
    if (args.size() < 4) {
        return 2;
    }
    const QString relayBase = args[0];
    const QString address = args[1];
    const int lifeMs = args[2].toInt();
    const scene::Kind kind = kindNamed(args[3]);
    const QString password = qEnvironmentVariable("TESSIVO_BENCH_ACCESS_CODE");
    test::FakePreferences prefs;
    test::FakeSecureStore secure;
    bench::BenchComputerName name{u"Laptop"_s};
    QtHttpClientFactory http;
    prefs.setString(bridge_keys::signalingServer, relayBase);
    const TessivoBridgeService::BuildSettings build{u"https://server.example.invalid"_s, {}};
    TessivoBridgeService bridge({prefs, secure, Clock::system(), RandomSource::system(), http, name},
                                build);
    QString session;
    try {
        session = test::runTask(bridge.connectDirectIp(address, password), 20'000ms);
    } catch (const std::exception& e) {
        std::printf("E connect failed: %s\n", e.what());
        return 1;
    }
    BenchCanvas canvas;
    canvas.resize(canvasWidth, canvasHeight);
    canvas.show();
    // Frames are read at the end. Each is copied into memory touched
    // before the run, so the product's buffers are let go as they would be
    // without the bench: kept, every frame would come in fresh pages and
    // the viewer's CPU would hold the page faults of the bench's keeping.
    struct Arrival {
        double at;
        quint64 serial;
        qsizetype offset;
        qsizetype size;
        qint64 shownLatency;
    };
    std::vector<Arrival> arrivals;
    arrivals.reserve(4096);
    // Room for the frames of the time the bench will watch; a frame past
    // it is not kept (and not read).
    std::vector<char> kept(std::size_t(std::max<qint64>(args.value(4).toLongLong(), 1 << 20)));
    std::fill(kept.begin(), kept.end(), char(1));
    qsizetype keptEnd = 0;
    std::unique_ptr<FrameStream> stream = bridge.watchSessionFrames(session, address);
    QObject::connect(stream.get(), &FrameStream::frameReceived,
                     [&](const std::optional<RemoteFrameData>& frame) {
                         if (!frame) {
                             return;
                         }
                         const double at = nowMs();
                         canvas.setFrame(*frame);
                         const qsizetype size = frame->bytes.size();
                         const bool fits = keptEnd + size <= qsizetype(kept.size());
                         if (fits) {
                             std::memcpy(kept.data() + keptEnd, frame->bytes.constData(),
                                         std::size_t(size));
                         }
                         arrivals.push_back({at, canvas.frameSerial(), fits ? keptEnd : -1, size,
                                             frame->latencyMs.value_or(-1)});
                         keptEnd += fits ? size : 0;
                     });
    StallWatch stalls;
    std::vector<std::pair<double, double>> cpu;
    cpu.reserve(1024);
    QTimer cpuSampler;
    QObject::connect(&cpuSampler, &QTimer::timeout, [&] { cpu.emplace_back(nowMs(), processCpuMs()); });
    cpuSampler.start(250);
    stream->start();
    std::printf("READY\n");
    std::fflush(stdout);
    {
        QEventLoop loop;
        QSocketNotifier stdinReadable(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&stdinReadable, &QSocketNotifier::activated, &loop, [&] {
            // "stop", or the bench gone.
            char buffer[64];
            (void)::read(STDIN_FILENO, buffer, sizeof buffer);
            loop.quit();
        });
        QTimer::singleShot(lifeMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    cpuSampler.stop();
    // What the canvas shows now, once the scene has been still a while.
    const QImage shown = canvas.grab().toImage();
    const int reading = scene::shownChange(kind, lumaOf(shown, canvas.pictureRect()));
    stream.reset();

    tjhandle decoder = tjInitDecompress();
    std::vector<unsigned char> pixels(size_t(scene::screenWidth) * scene::screenHeight * 4);
    size_t painted = 0;
    for (const Arrival& a : arrivals) {
        // The first paint of this frame or of a newer one (the canvas drops
        // a frame that a newer one overtakes).
        while (painted < canvas.paints.size() && canvas.paints[painted].serial < a.serial) {
            ++painted;
        }
        const double paintedAt = painted < canvas.paints.size() ? canvas.paints[painted].at : 0;
        int width = 0;
        int height = 0;
        int subsampling = 0;
        int frameReading = -1;
        auto* jpeg =
            reinterpret_cast<unsigned char*>(kept.data() + std::max<qsizetype>(a.offset, 0));
        if (a.offset >= 0 &&
            tjDecompressHeader2(decoder, jpeg, (unsigned long)a.size, &width, &height,
                                &subsampling) == 0 &&
            width == scene::screenWidth && height == scene::screenHeight &&
            tjDecompress2(decoder, jpeg, (unsigned long)a.size, pixels.data(), width, 0, height,
                          TJPF_BGRX, 0) == 0) {
            frameReading = scene::shownChange(kind, lumaOf(pixels));
        }
        std::printf("F %.3f %.3f %d %lld %lld\n", a.at, paintedAt, frameReading, (long long)a.size,
                    (long long)a.shownLatency);
    }
    tjDestroy(decoder);
    for (const auto& [at, ms] : cpu) {
        std::printf("U %.3f %.3f\n", at, ms);
    }
    for (const StallWatch::Gap& gap : stalls.gaps) {
        std::printf("G %.3f %.3f %.3f %.3f\n", gap.at, gap.ms, gap.cpuMs, gap.waitMs);
    }
    std::printf("P %d\nEND\n", reading);
    std::fflush(stdout);
    return 0;
}

// ---------------------------------------------------------------------------
// Reading the viewers' reports.

/// What one viewer saw inside the measured window.
struct ViewerRun {
    double bytes = 0;
    int frames = 0;
    int distinct = 0;
    int lastReading = -1; ///< of the last frame it got
    int canvasReading = -1;
    double cpuMs = 0;
    std::vector<StallWatch::Gap> gaps;
    std::vector<double> received; ///< change -> received, every change
    std::vector<double> painted;  ///< change -> painted, every change
    std::vector<double> shown;    ///< the latency the viewer shows, per new frame
    std::vector<double> shownMeasured; ///< change -> received of the same frames
    std::vector<double> frameBytes;
    QByteArray error;
};

double cpuAt(const std::vector<std::pair<double, double>>& samples, double at)
{
    if (samples.empty()) {
        return 0;
    }
    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i].first >= at) {
            const auto& [t0, c0] = samples[i - 1];
            const auto& [t1, c1] = samples[i];
            return c0 + (c1 - c0) * std::clamp((at - t0) / std::max(1e-9, t1 - t0), 0.0, 1.0);
        }
    }
    return samples.back().second;
}

/// `changes[k - 1]` is when change k was drawn; those inside [from, to]
/// are measured.
ViewerRun readViewer(const QByteArray& output, double from, double to,
                     const std::vector<double>& changes)
{
    ViewerRun run;
    std::vector<std::pair<double, double>> cpu;
    int lastReading = -1;
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        const QByteArray tag = f.value(0);
        if (tag == "E") {
            run.error = line;
        } else if (tag == "U" && f.size() >= 3) {
            cpu.emplace_back(f[1].toDouble(), f[2].toDouble());
        } else if (tag == "G" && f.size() >= 3) {
            run.gaps.push_back({f[1].toDouble(), f[2].toDouble(), f.value(3).toDouble(),
                                f.value(4).toDouble()});
        } else if (tag == "P" && f.size() >= 2) {
            run.canvasReading = f[1].toInt();
        } else if (tag == "F" && f.size() >= 6) {
            const double at = f[1].toDouble();
            const double paintedAt = f[2].toDouble();
            const int reading = f[3].toInt();
            const double shownLatency = f[5].toDouble();
            if (at >= from && at <= to) {
                ++run.frames;
                run.bytes += f[4].toDouble();
                run.frameBytes.push_back(f[4].toDouble());
            }
            run.lastReading = reading;
            const int previous = lastReading;
            lastReading = reading;
            if (reading <= previous || reading < 1 || reading > int(changes.size())) {
                continue;
            }
            if (at >= from && at <= to) {
                ++run.distinct;
            }
            // Every change this frame shows first, each from its own moment.
            for (int k = std::max(previous + 1, 1); k <= reading; ++k) {
                const double changed = changes[size_t(k - 1)];
                if (changed < from || changed > to) {
                    continue;
                }
                run.received.push_back(at - changed);
                if (paintedAt > 0) {
                    run.painted.push_back(paintedAt - changed);
                }
            }
            const double changed = changes[size_t(reading - 1)];
            if (changed >= from && changed <= to && shownLatency >= 0) {
                run.shown.push_back(shownLatency);
                run.shownMeasured.push_back(at - changed);
            }
        }
    }
    run.cpuMs = cpuAt(cpu, to) - cpuAt(cpu, from);
    return run;
}

void append(std::vector<double>& to, const std::vector<double>& from)
{
    to.insert(to.end(), from.begin(), from.end());
}

/// The scene program, driven over its stdin.
class SceneProcess {
public:
    explicit SceneProcess(const QString& display)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                         [this] { m_output += m_process.readAllStandardOutput(); });
        m_process.start(QCoreApplication::applicationDirPath() + u"/viewing_scene"_s, {display});
        m_ready = bench::waitFor([this] { return m_output.contains("READY\n"); }, 10'000);
    }
    ~SceneProcess()
    {
        m_process.write("quit\n");
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(1000);
        }
    }
    SceneProcess(const SceneProcess&) = delete;
    SceneProcess& operator=(const SceneProcess&) = delete;

    bool ready() const { return m_ready; }

    bool prepare(const char* name)
    {
        m_output.clear();
        m_process.write(QByteArray("prepare ") + name + "\n");
        return bench::waitFor([this] { return m_output.contains("PREPARED\n"); }, 10'000);
    }
    /// Starts changing; the change times come with finish().
    void start(const char* name, double rate, int ms)
    {
        m_output.clear();
        m_process.write(QByteArray("run ") + name + " " + QByteArray::number(rate) + " " +
                        QByteArray::number(ms) + "\n");
    }
    std::vector<double> finish()
    {
        bench::waitFor([this] { return m_output.contains("DONE\n"); }, 20'000);
        std::vector<double> changes;
        for (const QByteArray& line : m_output.split('\n')) {
            const QList<QByteArray> f = line.split(' ');
            if (f.value(0) == "C" && f.size() >= 3) {
                changes.push_back(f[2].toDouble());
            }
        }
        return changes;
    }

private:
    QProcess m_process;
    QByteArray m_output;
    bool m_ready = false;
};

struct HostCounts {
    qint64 captures = 0;
    qint64 encoded = 0;
};

HostCounts hostCounts(DesktopHostService& service)
{
    const QVariantMap d = test::runTask(service.captureDiagnostics(), 5'000ms);
    const qint64 captures = d.value(u"captures"_s).toLongLong();
    return {captures, captures - d.value(u"reusedFrames"_s).toLongLong()};
}

struct Outcome {
    double hostCpu = 0;
    double viewerCpu = 0; ///< the busiest viewer
    double viewerCpuFloor = 0;
    double kbPerSecond = 0;
    double distinctShare = 1; ///< the slowest viewer's distinct frames against min(changes, 30)
    double paintedMedian = 0;
    double paintedP90 = 0;
    double floorMs = 0;
    double shownRatio = 0;
    double shownShortMs = 0; ///< how far the shown latency falls short of the measured one
    GapFigures host;
    /// What the host's UI thread slept in beside its poll during its worst gap.
    std::optional<SleepFigures> hostWorstSleeps;
    GapFigures viewers;
    bool workSeen = false;
    double pictures = 0; ///< encoded by the host in the window
    double windowMs = 0;
    double blockedMs = 0; ///< the host's UI-loop gaps over 16 ms, added up
    std::optional<bench::StageSplit> split;
};

/// "capture 0.41 ms (1.2 %), encode ..., total 2.61 ms (7.4 %) per captured
/// picture, from 1234 samples".
std::string splitText(const bench::StageSplit& split, double pictures, double windowMs)
{
    std::string text;
    const double per = std::max(1.0, pictures);
    for (int k = 0; k < bench::stageCount; ++k) {
        char part[96];
        std::snprintf(part, sizeof part, "%s%s %.2f ms (%.1f %%)", k ? ", " : "",
                      bench::stageName(bench::Stage(k)), split.ms[size_t(k)] / per,
                      split.ms[size_t(k)] / windowMs * 100);
        text += part;
    }
    char tail[160];
    std::snprintf(tail, sizeof tail, "; total %.2f ms (%.1f %% of a core) per captured picture (%.0f), "
                                     "from %d samples",
                  split.totalMs / per, split.totalMs / windowMs * 100, pictures, split.samples);
    return text + tail;
}

/// "serve 41 %, holder 20 %, ... (87 samples)", the stages that have any.
std::string samplesText(const std::array<int, bench::stageCount>& counts)
{
    int total = 0;
    for (const int n : counts) {
        total += n;
    }
    std::string text;
    for (int k = 0; k < bench::stageCount; ++k) {
        if (counts[size_t(k)] == 0) {
            continue;
        }
        char part[64];
        std::snprintf(part, sizeof part, "%s%s %.0f %%", text.empty() ? "" : ", ",
                      bench::stageName(bench::Stage(k)), 100.0 * counts[size_t(k)] / std::max(1, total));
        text += part;
    }
    return text + " (" + std::to_string(total) + " samples)";
}

using tessivo::bench::verdict;

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.value(1) == u"--viewer"_s) {
        return viewerMain(arguments.mid(2));
    }
    int windowMs = 6000;
    QStringList sceneNames{u"idle"_s, u"typing"_s, u"video"_s, u"scroll"_s};
    QList<int> viewerCounts{1, 4};
    bool watchHostLoop = true;
    bool pinning = true;
    bool profile = true;
    bool profileDetail = false;
    for (const QString& argument : arguments.mid(1)) {
        if (argument == u"--no-host-loop-watch"_s) {
            watchHostLoop = false;
        } else if (argument == u"--no-pinning"_s) {
            pinning = false;
        } else if (argument == u"--no-profile"_s) {
            profile = false;
        } else if (argument == u"--profile-detail"_s) {
            profileDetail = true;
        } else if (argument.startsWith(u"--scenes="_s)) {
            sceneNames = argument.section(u'=', 1).split(u',');
        } else if (argument.startsWith(u"--viewers="_s)) {
            viewerCounts.clear();
            for (const QString& count : argument.section(u'=', 1).split(u',')) {
                viewerCounts.append(std::clamp(count.toInt(), 1, 8));
            }
        } else if (argument == u"--long"_s) {
            windowMs = 30'000;
        } else if (argument.startsWith(u"--window-ms="_s)) {
            // The editor holds 1610 glyphs: about 50 s of typing after the warm-up.
            windowMs = std::clamp(argument.section(u'=', 1).toInt(), 1000, 50'000);
        }
    }
    // Before any thread or child is made, so all of them follow.
    const bench::CoreSplit cores = pinning ? bench::CoreSplit::halves() : bench::CoreSplit();
    if (cores && !cores.pinThisProcess()) {
        std::fprintf(stderr, "viewing_end_to_end_bench: a thread could not be pinned\n");
    }
    // The floor probe opens its own connection from its own thread.
    XInitThreads();
    test::XvfbServer xvfb(u"%1x%2x24"_s.arg(scene::screenWidth).arg(scene::screenHeight));
    if (!xvfb.isRunning()) {
        std::fprintf(stderr, "viewing_end_to_end_bench: Xvfb did not start\n");
        return 1;
    }
    SceneProcess painter(xvfb.display());
    if (!painter.ready() || !painter.prepare("idle")) {
        std::fprintf(stderr, "viewing_end_to_end_bench: the scene program did not start\n");
        return 1;
    }

    // The host, as the hosting end-to-end test builds it.
    bench::BenchDesktopHost host(xvfb.display());
    DesktopHostService& service = host.service;
    const test::FakeRelayService& relay = host.relay;
    TessivoBridgeService& hostBridge = host.bridge;
    DesktopHostProvider& holder = host.holder;
    test::runTask(holder.startHosting(), 10'000ms);
    if (!holder.endpoint()) {
        std::fprintf(stderr, "viewing_end_to_end_bench: the host has no LAN endpoint\n");
        return 1;
    }
    const QString address = u"127.0.0.1:"_s + holder.endpoint()->section(u':', -1);
    const QString password = test::runTask(hostBridge.getActiveAccessPassword(), 5'000ms);

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("load average %.2f %.2f %.2f on %u cores; requested rate %d, scenes at %.0f "
                "changes/s, %d ms each; host in this process (its CPU less the floor's threads), "
                "scene and each viewer in its own; %s\n",
                load[0], load[1], load[2], std::thread::hardware_concurrency(), requestedRate,
                changesPerSecond, windowMs,
                cores ? ("host, X server and scene on " + cores.hostCores() + ", viewers on " +
                         cores.viewerCores())
                            .c_str()
                      : "all share every core");
    struct SceneRun {
        const char* name;
        scene::Kind kind;
    };
    const SceneRun runs[] = {{"idle", scene::Kind::idle},
                             {"typing", scene::Kind::typing},
                             {"video", scene::Kind::video},
                             {"scroll", scene::Kind::scroll}};
    constexpr int warmupMs = 2000;
    constexpr int tailMs = 1500;
    std::map<std::pair<int, std::string>, Outcome> outcomes;
    for (const int count : viewerCounts) {
        for (const SceneRun& run : runs) {
            if (!sceneNames.contains(QString::fromLatin1(run.name))) {
                continue;
            }
            const bool changing = run.kind != scene::Kind::idle;
            painter.prepare(run.name);
            bench::runEventsFor(500);
            std::vector<std::unique_ptr<QProcess>> children;
            std::vector<QByteArray> outputs(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i) {
                auto child = std::make_unique<QProcess>();
                child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
                QProcess* raw = child.get();
                child->setChildProcessModifier([&cores] { cores.pinViewer(); });
                QObject::connect(raw, &QProcess::readyReadStandardOutput, [raw, &outputs, i] {
                    outputs[size_t(i)] += raw->readAllStandardOutput();
                });
                // The access code goes in the environment, which only its
                // owner can read, not on the command line.
                QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
                environment.insert(u"TESSIVO_BENCH_ACCESS_CODE"_s, password);
                child->setProcessEnvironment(environment);
                child->start(
                    QCoreApplication::applicationFilePath(),
                    {u"--viewer"_s, relay.baseAddress(), address,
                     QString::number(4 * (warmupMs + windowMs) + 60'000),
                     QString::fromLatin1(run.name),
                     // 36 frames a second of up to 384 KB, with time to spare.
                     QString::number(qint64(warmupMs + windowMs + tailMs + 5'000) * 36 * 384)});
                children.push_back(std::move(child));
            }
            bench::waitFor(
                [&] {
                    return std::all_of(outputs.begin(), outputs.end(), [](const QByteArray& out) {
                        return out.contains("READY\n") || out.startsWith("E ");
                    });
                },
                60'000);
            if (changing) {
                painter.start(run.name, changesPerSecond, warmupMs + windowMs);
            }
            // The loop watch's wake-ups are the bench's, yet they would
            // count in the host's CPU: it runs only where the host's gaps
            // are a goal (several viewers), never where its CPU is.
            std::unique_ptr<StallWatch> hostStalls =
                watchHostLoop && count > 1 ? std::make_unique<StallWatch>() : nullptr;
            std::unique_ptr<bench::SleepSampler> hostSleeps =
                hostStalls ? std::make_unique<bench::SleepSampler>() : nullptr;
            const bool profiled = profile && changing &&
                                  (count == 1 || run.kind == scene::Kind::scroll);
            std::unique_ptr<bench::PerfRecording> recording;
            std::string profileProblem;
            if (profiled) {
                recording = std::make_unique<bench::PerfRecording>();
                if (!recording->start()) {
                    profileProblem = recording->why();
                    recording.reset();
                }
            }
            bench::runEventsFor(warmupMs);
            const HostCounts before = hostCounts(service);
            const double from = nowMs();
            const double cpuStart = processCpuMs();
            const double samplerCpuStart = hostSleeps ? hostSleeps->cpuMs() : 0;
            const auto threadsBefore = threadTable();
            std::atomic<bool> probing{true};
            FloorSamples floor;
            const scene::Rect area = changing ? scene::changedArea(run.kind) : scene::Rect{0, 0, 64, 64};
            const int wireQuality = JpegEncoder::qualityPercent(service.jpegQuality());
            std::thread floorProbe([&] { floor = sampleFloor(xvfb.display(), area, wireQuality, probing); });
            bench::runEventsFor(windowMs);
            const auto threadsAfter = threadTable();
            const double to = nowMs();
            probing = false;
            floorProbe.join();
            const double samplerCpuMs = hostSleeps ? hostSleeps->cpuMs() - samplerCpuStart : 0;
            if (hostSleeps) {
                hostSleeps->stop();
            }
            const double hostCpuMs = processCpuMs() - cpuStart - floor.threadsCpuMs - samplerCpuMs;
            const HostCounts after = hostCounts(service);
            const std::vector<double> changes = changing ? painter.finish() : std::vector<double>();
            // The last changes reach the viewers before their canvases are read.
            bench::runEventsFor(tailMs);
            for (auto& child : children) {
                child->write("stop\n");
            }
            for (auto& child : children) {
                bench::waitFor([&] { return child->state() == QProcess::NotRunning; }, 60'000);
                if (child->state() != QProcess::NotRunning) {
                    child->kill();
                    child->waitForFinished(2'000);
                }
            }
            for (size_t i = 0; i < children.size(); ++i) {
                outputs[i] += children[i]->readAllStandardOutput();
            }
            // Read once the viewers are done: perf's reading holds the loop.
            std::vector<bench::ProfileSample> profileSamples;
            if (recording) {
                profileSamples = recording->stop();
                if (profileSamples.empty()) {
                    profileProblem = recording->why();
                }
                recording.reset();
            }
            const double seconds = (to - from) / 1000;
            const auto measuredChanges = std::count_if(changes.begin(), changes.end(),
                                                       [&](double at) { return at >= from && at <= to; });

            ViewerRun all;
            double viewerCpu = 0;
            double viewerCpuSum = 0;
            int fewestDistinct = 1 << 30;
            int fewestFrames = 1 << 30;
            bool everyViewerSawIt = true;
            QByteArray problems;
            const int lastChange = int(changes.size());
            for (int i = 0; i < count; ++i) {
                const ViewerRun v = readViewer(outputs[size_t(i)], from, to, changes);
                if (!v.error.isEmpty()) {
                    problems += " viewer " + QByteArray::number(i) + ": " + v.error + ";";
                }
                all.bytes += v.bytes;
                all.frames += v.frames;
                all.distinct += v.distinct;
                all.gaps.insert(all.gaps.end(), v.gaps.begin(), v.gaps.end());
                append(all.received, v.received);
                append(all.painted, v.painted);
                append(all.shown, v.shown);
                append(all.shownMeasured, v.shownMeasured);
                append(all.frameBytes, v.frameBytes);
                viewerCpu = std::max(viewerCpu, v.cpuMs / (to - from));
                viewerCpuSum += v.cpuMs / (to - from);
                fewestDistinct = std::min(fewestDistinct, v.distinct);
                fewestFrames = std::min(fewestFrames, v.frames);
                const int expected = changing ? scene::expectedReading(run.kind, lastChange) : -1;
                if (changing && (v.lastReading != expected || v.canvasReading != expected)) {
                    everyViewerSawIt = false;
                    problems += " viewer " + QByteArray::number(i) + " got " +
                                QByteArray::number(v.lastReading) + ", canvas shows " +
                                QByteArray::number(v.canvasReading) + ", last change " +
                                QByteArray::number(expected) + ";";
                }
            }
            const double perViewerFramesPerSecond = all.frames / double(count) / seconds;
            const double kbPerSecond = all.bytes / count / seconds / 1024;
            const double encodedPerSecond = double(after.encoded - before.encoded) / seconds;
            const double grab = median(floor.grabMs);
            const double encode = median(floor.encodeMs);
            const double decode = median(floor.decodeMs);
            const double paint = median(floor.paintMs);
            const double transfer = median(floor.transferMs);
            const double halfPeriod = 1000.0 / requestedRate / 2;
            // Capture starts on the damage, so the half period is no longer
            // a cost the product must pay: context, not floor.
            const double rawMs = grab + encode + transfer + decode + paint;
            const double framesWanted = std::min(double(measuredChanges) / seconds, double(requestedRate));
            const double hostCpuFloor =
                (median(floor.encodeCpuMs) + count * median(floor.sendCpuMs)) * framesWanted / 10;
            const double viewerCpuFloor = median(floor.decodeCpuMs) * perViewerFramesPerSecond / 10;
            const GapFigures hostGaps =
                hostStalls ? gapFigures(hostStalls->gaps, from, to) : GapFigures();
            const GapFigures viewerGaps = gapFigures(all.gaps, from, to);
            const double hostCpu = hostCpuMs / (to - from) * 100;

            std::printf("%d viewer%s, %-6s: %lld changes (%.1f/s); per viewer %.1f frames/s, %.1f "
                        "distinct/s (slowest %.1f), %.1f KB/s; host encoded %.1f pictures/s\n",
                        count, count > 1 ? "s" : " ", run.name, (long long)measuredChanges,
                        double(measuredChanges) / seconds, perViewerFramesPerSecond,
                        all.distinct / double(count) / seconds, fewestDistinct / seconds, kbPerSecond,
                        encodedPerSecond);
            std::printf("    CPU, %% of a core: host %.1f%s (raw parts: grab + encode of the "
                        "changed area + %d loopback send%s of the whole raw picture, x %.1f "
                        "frames/s: %.1f); viewer %.1f busiest, %.1f mean (raw decode + paint x "
                        "frames/s %.1f)\n",
                        hostCpu, hostStalls ? ", with the bench's 4 ms loop watch" : "", count,
                        count > 1 ? "s" : "", framesWanted, changing ? hostCpuFloor : 0.0,
                        viewerCpu * 100, viewerCpuSum / count * 100, changing ? viewerCpuFloor : 0.0);
            std::printf("    host's busiest threads, %% of a core: %s\n",
                        busiestThreads(threadsBefore, threadsAfter, to - from).c_str());
            Outcome& outcome = outcomes[{count, run.name}];
            outcome.hostCpu = hostCpu;
            outcome.viewerCpu = viewerCpu * 100;
            outcome.viewerCpuFloor = viewerCpuFloor;
            outcome.kbPerSecond = kbPerSecond;
            outcome.distinctShare =
                changing ? fewestDistinct / seconds / std::max(1e-9, framesWanted) : 1.0;
            outcome.host = hostGaps;
            outcome.viewers = viewerGaps;
            outcome.pictures = double(after.encoded - before.encoded);
            outcome.windowMs = to - from;
            if (profiled) {
                if (profileSamples.empty()) {
                    std::printf("    host CPU by stage: not measured (%s)\n", profileProblem.c_str());
                } else {
                    outcome.split =
                        bench::splitByStage(threadsBefore, threadsAfter, profileSamples, from, to);
                    std::printf("    host CPU by stage: %s\n",
                                splitText(*outcome.split, outcome.pictures, to - from).c_str());
                    if (profileDetail) {
                        std::printf("    what decided the samples of each stage:\n%s",
                                    bench::stageDetail(profileSamples, threadsAfter, from, to).c_str());
                    }
                }
            }
            if (changing && !all.painted.empty()) {
                outcome.paintedMedian = median(all.painted);
                outcome.paintedP90 = percentile(all.painted, 0.9);
                outcome.floorMs = rawMs;
                outcome.shownRatio = median(all.shown) / std::max(1e-9, median(all.shownMeasured));
                outcome.shownShortMs = median(all.shownMeasured) - median(all.shown);
                std::printf("    change -> received median %.1f p90 %.1f ms; change -> painted "
                            "median %.1f p90 %.1f ms (%zu change arrivals)\n",
                            median(all.received), percentile(all.received, 0.9), outcome.paintedMedian,
                            outcome.paintedP90, all.painted.size());
                std::printf("    the raw parts alone %.2f ms = grab %.2f + encode %.2f (%.0f B of "
                            "%dx%d) + loopback %.2f (%.0f B: a raw encode of the whole screen at "
                            "quality %d) + decode %.2f + paint %.2f; painted median / raw parts = "
                            "%.1fx (%zu floor samples, %d decoded); context: half the frame "
                            "period %.1f ms, which capture on damage does not wait\n",
                            rawMs, grab, encode, median(floor.encodedBytes), area.width, area.height,
                            transfer, median(floor.wireBytes), wireQuality, decode, paint,
                            outcome.paintedMedian / rawMs, floor.grabMs.size(), floor.decoded,
                            halfPeriod);
                std::printf("    shown latency median %.1f ms against measured change -> received "
                            "%.1f ms of the same frames: %.2fx\n",
                            median(all.shown), median(all.shownMeasured), outcome.shownRatio);
            }
            const bool sleepsSampled = hostSleeps && hostSleeps->sampled();
            if (sleepsSampled && hostGaps.worst > 0) {
                outcome.hostWorstSleeps = bench::sleepsWithin(
                    *hostSleeps, {{hostGaps.worstAt - hostGaps.worst, hostGaps.worstAt}});
            }
            std::printf("    UI loop gaps, host: %s\n",
                        hostStalls ? gapText(hostGaps, outcome.hostWorstSleeps).c_str()
                                   : "not watched (its CPU is measured)");
            if (hostStalls) {
                std::vector<std::pair<double, double>> spans;
                for (const StallWatch::Gap& gap : hostStalls->gaps) {
                    if (gap.at >= from && gap.at <= to && gap.ms > stallMs) {
                        spans.emplace_back(gap.at - gap.ms, gap.at);
                        outcome.blockedMs += gap.ms;
                    }
                }
                const std::string ran =
                    spans.empty() || profileSamples.empty()
                        ? std::string()
                        : "; inside those gaps the UI thread ran: " +
                              samplesText(bench::uiSamplesWithin(profileSamples, spans));
                const std::string slept =
                    spans.empty() || !sleepsSampled
                        ? std::string()
                        : "; slept beside its poll: " +
                              bench::sleepText(bench::sleepsWithin(*hostSleeps, spans));
                std::printf(
                    "    host UI loop blocked over %.0f ms: %zu times, %.0f ms in all (%.1f "
                    "%% of the window)%s%s\n",
                    stallMs, spans.size(), outcome.blockedMs, outcome.blockedMs / (to - from) * 100,
                    ran.c_str(), slept.c_str());
                std::string window = "not sampled (no /proc access to the thread)";
                if (sleepsSampled) {
                    // Over a window the UI thread visits most cores: the machine's steal says more.
                    SleepFigures overWindow = bench::sleepsWithin(*hostSleeps, {{from, to}});
                    overWindow.stealMs.reset();
                    window = bench::sleepText(overWindow);
                    if (hostSleeps->stealSampled()) {
                        const auto [steal, cores] = hostSleeps->stealOnAllCores(from, to);
                        char all[96];
                        std::snprintf(all, sizeof all,
                                      "; the hypervisor took %.0f ms of all %d cores (%.1f %%)",
                                      steal, cores,
                                      steal / std::max(1.0, cores * (to - from)) * 100);
                        window += all;
                    }
                }
                std::printf(
                    "    host UI thread asleep beside its loop's poll over the window: %s\n",
                    window.c_str());
            }
            std::printf("    UI loop gaps, viewers: %s\n", gapText(viewerGaps).c_str());
            if (changing) {
                const bool floorDid = floor.decoded == int(floor.grabMs.size()) &&
                                      floor.wireBytes.size() == floor.grabMs.size();
                outcome.workSeen = everyViewerSawIt && measuredChanges > 0 && fewestDistinct > 0 &&
                                   problems.isEmpty() && floorDid;
                std::printf("    work check: %d changes drawn, every viewer got new frames (fewest "
                            "%d distinct, %d frames) and the last change in its frames and canvas, "
                            "every floor sample decoded and sent: %s%s%s\n",
                            lastChange, fewestDistinct, fewestFrames, outcome.workSeen ? "ok" : "FAILED",
                            problems.constData(), floorDid ? "" : " (a floor sample failed)");
            } else {
                outcome.workSeen = problems.isEmpty() && fewestFrames >= 0;
                std::printf("    work check: still screen, %d frames to the slowest viewer: %s%s\n",
                            fewestFrames, problems.isEmpty() ? "ok" : "FAILED", problems.constData());
            }
            std::fflush(stdout);
            bench::runEventsFor(500);
        }
    }

    getloadavg(load, 3);
    // Each goal is said for the runs it needs; a partial run (--scenes,
    // --viewers) says only those.
    std::printf("goals (load average now %.2f %.2f %.2f)%s:\n", load[0], load[1], load[2],
                outcomes.size() == 8 ? "" : ", of the scenes that ran");
    const auto found = [&](int count, const char* name) -> const Outcome* {
        const auto it = outcomes.find({count, name});
        return it == outcomes.end() ? nullptr : &it->second;
    };
    if (const Outcome *one = found(1, "idle"), *four = found(4, "idle"); one || four) {
        const double worst = std::max(one ? one->kbPerSecond : 0.0, four ? four->kbPerSecond : 0.0);
        std::printf("    still screen below 10 KB/s per viewer: %.1f KB/s at most: %s\n", worst,
                    verdict(worst < 10));
    }
    const std::pair<const char*, double> hostGoals[] = {{"typing", 5}, {"video", 20}, {"scroll", 40}};
    for (const auto& [name, limit] : hostGoals) {
        if (const Outcome* r = found(1, name)) {
            std::printf("    host CPU %s, 1 viewer: %.1f %% <= %.0f %%: %s\n", name, r->hostCpu, limit,
                        verdict(r->hostCpu <= limit));
        }
    }
    if (const Outcome* r = found(1, "typing")) {
        std::printf("    viewer CPU typing %.1f %% <= 15 %%: %s\n", r->viewerCpu,
                    verdict(r->viewerCpu <= 15));
    }
    if (const Outcome* r = found(1, "scroll")) {
        std::printf("    viewer CPU scroll %.1f %% <= 1.2x raw decode + paint x frames/s (%.1f %%): %s\n",
                    r->viewerCpu, 1.2 * r->viewerCpuFloor, verdict(r->viewerCpu <= 1.2 * r->viewerCpuFloor));
    }
    bool allFollow = true;
    std::string follow;
    for (const int count : {1, 4}) {
        for (const char* name : {"typing", "video", "scroll"}) {
            const Outcome* r = found(count, name);
            if (!r) {
                continue;
            }
            std::printf("    %d viewer%s %-6s: painted median %.1f ms <= 1.3x the raw parts %.2f ms "
                        "(%.1fx): %s; p90 %.1f ms <= 45 ms: %s; shown latency %.2fx of measured >= "
                        "0.8 (or within the 1 ms the page shows): %s; work seen: %s\n",
                        count, count > 1 ? "s" : " ", name, r->paintedMedian, r->floorMs,
                        r->floorMs > 0 ? r->paintedMedian / r->floorMs : 0.0,
                        verdict(r->floorMs > 0 && r->paintedMedian <= 1.3 * r->floorMs), r->paintedP90,
                        verdict(r->floorMs > 0 && r->paintedP90 <= 45), r->shownRatio,
                        verdict(r->shownRatio >= 0.8 || r->shownShortMs <= 1.0), r->workSeen ? "yes" : "NO");
            follow += " " + std::to_string(count) + " " + name + " " +
                      std::to_string(int(std::lround(100 * r->distinctShare))) + " %;";
            allFollow = allFollow && r->distinctShare >= 0.9;
        }
    }
    if (!follow.empty()) {
        std::printf("    distinct frames within 10 %% of min(changes, 30), slowest viewer:%s %s\n",
                    follow.c_str(), verdict(allFollow));
    }
    if (const Outcome* busy = found(4, "scroll")) {
        if (!watchHostLoop) {
            std::printf("    UI loops under 16 ms, 4 viewers scrolling: the host's not watched in this "
                        "run; viewers worst %.1f ms (%.0f %% of seconds over): %s\n",
                        busy->viewers.worst, busy->viewers.secondsOver * 100,
                        verdict(busy->viewers.worst <= stallMs));
        } else {
            std::printf("    host UI loop under 16 ms, 4 viewers scrolling: %s; blocked over 16 ms "
                        "for %.0f ms in all (%.1f %% of the window): %s\n",
                        gapText(busy->host, busy->hostWorstSleeps).c_str(), busy->blockedMs,
                        busy->blockedMs / std::max(1.0, busy->windowMs) * 100,
                        verdict(busy->host.worst <= stallMs));
            std::printf("    viewers' UI loops under 16 ms, 4 viewers scrolling: worst %.1f ms (%.0f "
                        "%% of seconds over): %s\n",
                        busy->viewers.worst, busy->viewers.secondsOver * 100,
                        verdict(busy->viewers.worst <= stallMs));
        }
    }
    // Where the host's CPU goes, scene by scene, in one table.
    std::vector<std::pair<std::string, const Outcome*>> profiled;
    for (const auto& [key, outcome] : outcomes) {
        if (outcome.split) {
            profiled.emplace_back(std::to_string(key.first) + " " + key.second, &outcome);
        }
    }
    if (!profiled.empty()) {
        std::printf("host CPU per captured picture by stage, ms (%% of a core):\n    %-12s", "");
        for (const auto& [name, outcome] : profiled) {
            std::printf(" %18s", name.c_str());
        }
        std::printf("\n");
        for (int k = 0; k <= bench::stageCount; ++k) {
            std::printf("    %-12s", k < bench::stageCount ? bench::stageName(bench::Stage(k)) : "total");
            for (const auto& [name, outcome] : profiled) {
                const double ms = k < bench::stageCount ? outcome->split->ms[size_t(k)] : outcome->split->totalMs;
                std::printf("   %7.3f (%5.1f %%)", ms / std::max(1.0, outcome->pictures),
                            ms / std::max(1.0, outcome->windowMs) * 100);
            }
            std::printf("\n");
        }
    }
    test::runTask(holder.stopHosting(), 10'000ms);
    holder.dispose();
    bench::runEventsFor(500);
    return 0;
}
