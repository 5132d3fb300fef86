// What the remote desktop screen adds to the canvas alone: TSF1 frames are
// pushed over a loopback WebSocket through the real frame stream, the
// session holder (frame rate 60) and the screen in a 1280x800 window, with
// the side panel shown and hidden. Prints, from one run: the median arrival
// -> painted time, painted frames per second and the longest stall of the
// UI loop, against the decode floor, with the canvas alone at the same size
// as context. The floor (the library's decode of the same bytes at the
// canvas's reduction) is sampled on a thread of its own beside each push,
// so each product sample has one taken at the same moment under the same
// load; the canvas alone, which is the product's own code, is sampled
// between the streaming rounds. Every goal says met or not. Nothing is
// asserted. Traffic stays on 127.0.0.1.
#include "bench_verdict.h"
#include "media/canvas_jpeg_decoder.h"
#include "platform/clock.h"
#include "platform/qt_http_client_factory.h"
#include "platform/random_source.h"
#include "providers/connection_provider.h"
#include "providers/holder_context.h"
#include "providers/session_provider.h"
#include "screens/remote_desktop_screen.h"
#include "services/bridge_device_name_source.h"
#include "services/bridge_keys.h"
#include "services/tessivo_bridge_service.h"
#include "widgets/remote_canvas.h"
#include "widgets/viewer_layout.h"

#include "bench_event_loop.h"
#include "bench_pictures.h"
#include "support/fake_preferences.h"
#include "support/fake_resolve_service.h"
#include "support/fake_secure_store.h"
#include "support/fake_session_endpoint.h"
#include "support/loopback_server.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QPainter>
#include <QTimer>
#include <QtEndian>

#include <turbojpeg.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <chrono>
#include <map>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

using bench::waitFor;
using Steady = std::chrono::steady_clock;

const QString kPeer = u"123456789"_s;
/// SHA-256 of "123456".
const QString kHash123456 =
    u"8d969eef6ecad3c29a3a629280e686cf0c3f5d5a86aff3ca12020c923adc6c92"_s;

class NamedComputer final : public BridgeDeviceNameSource {
public:
    QString computerName() override { return u"Bench"_s; }
    QString localHostName() override { return u"bench.local"_s; }
};

double median(std::vector<double> samples)
{
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

double msSince(Steady::time_point start)
{
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

using tessivo::bench::verdict;

/// Three pictures in turn: the canvas skips bytes equal to the shown ones,
/// so with two a single coalesced frame would hide the next one too.
constexpr int kFrames = 3;

QByteArray variantFrame(int variant)
{
    QImage image = QImage::fromData(bench::screenLikeJpeg(), "JPEG");
    QPainter painter(&image);
    painter.fillRect(100 + 40 * variant, 100, 400, 300, QColor(250, 120, 30 + 80 * variant));
    painter.end();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return out;
}

QByteArray tsf1(const QByteArray& jpeg)
{
    QByteArray packet(28, '\0');
    memcpy(packet.data(), "TSF1", 4);
    qToLittleEndian<quint32>(1920, packet.data() + 4);
    qToLittleEndian<quint32>(1080, packet.data() + 8);
    return packet + jpeg;
}

/// The floor: the library's decode of the same bytes at the reduction the
/// canvas picks for the picture's size, into memory already touched, on a
/// thread of its own, one sample for each push (a push that finds the
/// last sample still running takes none).
class FloorDecoder {
public:
    explicit FloorDecoder(QSize shown)
        : m_size(CanvasJpegDecoder::decodedSize({1920, 1080}, shown)),
          m_pixels(size_t(1920) * 1080 * 4), m_thread([this] { run(); })
    {
    }
    ~FloorDecoder()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    FloorDecoder(const FloorDecoder&) = delete;
    FloorDecoder& operator=(const FloorDecoder&) = delete;

    /// Decodes `jpeg` (which must outlive the sample) now, beside the product.
    void sample(const QByteArray& jpeg)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_next || m_busy) {
                ++m_skipped;
                return;
            }
            m_next = &jpeg;
        }
        m_wake.notify_one();
    }
    /// The samples so far (waits for one that runs).
    std::vector<double> samples()
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return !m_next && !m_busy; });
        return m_ms;
    }
    int failed()
    {
        std::lock_guard lock(m_mutex);
        return m_failed;
    }
    int skipped()
    {
        std::lock_guard lock(m_mutex);
        return m_skipped;
    }

private:
    void run()
    {
        tjhandle handle = tjInitDecompress();
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || m_next; });
            if (m_stopping) {
                break;
            }
            const QByteArray* jpeg = std::exchange(m_next, nullptr);
            m_busy = true;
            lock.unlock();
            const auto start = Steady::now();
            const bool ok = tjDecompress2(handle, reinterpret_cast<const unsigned char*>(jpeg->constData()),
                                          (unsigned long)jpeg->size(), m_pixels.data(), m_size.width(), 0,
                                          m_size.height(), TJPF_BGRX, 0) == 0;
            const double ms = msSince(start);
            lock.lock();
            m_busy = false;
            m_ms.push_back(ms);
            m_failed += ok ? 0 : 1;
            m_idle.notify_all();
        }
        tjDestroy(handle);
    }

    QSize m_size;
    std::vector<unsigned char> m_pixels;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    const QByteArray* m_next = nullptr;
    bool m_busy = false;
    bool m_stopping = false;
    std::vector<double> m_ms;
    int m_failed = 0;
    int m_skipped = 0;
    std::thread m_thread;
};

/// When a canvas last finished a paint that showed a new frame. The paint
/// runs inside the filter, so the time is taken as it ends, not when the
/// bench next looks.
class PaintClock final : public QObject {
public:
    explicit PaintClock(RemoteCanvas& canvas) : m_canvas(canvas), m_seen(canvas.paintedSerial())
    {
        canvas.installEventFilter(this);
    }
    ~PaintClock() override { m_canvas.removeEventFilter(this); }

    /// Called with the serial of each newly painted frame, at its paint's end.
    std::function<void(quint64)> onPainted;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != &m_canvas || event->type() != QEvent::Paint || m_inPaint) {
            return false;
        }
        m_inPaint = true;
        static_cast<QObject&>(m_canvas).event(event);
        m_inPaint = false;
        if (m_canvas.paintedSerial() != m_seen) {
            m_seen = m_canvas.paintedSerial();
            paintedAt = Steady::now();
            if (onPainted) {
                onPainted(m_seen);
            }
        }
        return true;
    }

    Steady::time_point paintedAt;

private:
    RemoteCanvas& m_canvas;
    quint64 m_seen;
    bool m_inPaint = false;
};

/// One sample of the canvas alone: `setFrame` to the end of the paint that
/// shows it, or a negative time when no paint came.
double canvasAloneSampleMs(RemoteCanvas& canvas, const PaintClock& clock, const QByteArray& jpeg)
{
    const int before = canvas.paintedFrames();
    const auto start = Steady::now();
    canvas.setFrame(jpeg, 1920, 1080);
    if (!waitFor([&] { return canvas.paintedFrames() != before; }, 2000)) {
        return -1;
    }
    return std::chrono::duration<double, std::milli>(clock.paintedAt - start).count();
}

struct Run {
    std::vector<double> latencies;
    std::vector<double> floors;
    int floorsFailed = 0;
    int floorsSkipped = 0;
    std::vector<double> alone;
    int sent = 0;
    int handed = 0;
    int taken = 0;
    int painted = 0;
    int unpaintedAlone = 0;
    double streamedSeconds = 0;
    double longestStallMs = 0;
};

/// `rounds` rounds of half a second of frames at `rate` through the screen,
/// a floor sample beside each push, each round followed by a few
/// canvas-alone samples at the same size.
Run stream(FakeSessionEndpoint& endpoint, SessionProvider& session, RemoteCanvas& canvas,
           RemoteCanvas& alone, const PaintClock& aloneClock, const QByteArray (&frames)[kFrames], const QByteArray (&packets)[kFrames],
           int rate, int rounds)
{
    Run run;
    const QSizeF shownF = canvas.pictureRect().size() * canvas.devicePixelRatioF();
    const QSize shown(int(std::ceil(shownF.width())), int(std::ceil(shownF.height())));
    FloorDecoder floor(shown);

    // Each frame the screen hands to the canvas is timed from the push of
    // the packet it came in: the holder notifies right after the screen
    // has set the frame.
    Steady::time_point lastPush;
    std::map<quint64, Steady::time_point> pushedAt;
    quint64 seenSerial = canvas.frameSerial();
    QObject::connect(&session, &SessionProvider::changed, &canvas, [&] {
        if (canvas.frameSerial() != seenSerial) {
            seenSerial = canvas.frameSerial();
            pushedAt[seenSerial] = lastPush;
        }
    });
    bool streaming = false;
    PaintClock painted(canvas);
    painted.onPainted = [&](quint64 serial) {
        if (const auto at = pushedAt.find(serial); at != pushedAt.end()) {
            run.latencies.push_back(msSince(at->second));
        }
        pushedAt.erase(pushedAt.begin(), pushedAt.upper_bound(serial));
    };
    // Pushes keep to the rate itself (a 16 ms repeat would be 62.5/s): each
    // is scheduled from the round's start, not from the previous push.
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setSingleShot(true);
    Steady::time_point roundStart;
    int sentInRound = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        lastPush = Steady::now();
        endpoint.pushPacket(packets[run.sent % kFrames]);
        floor.sample(frames[run.sent % kFrames]);
        ++run.sent;
        ++sentInRound;
        const double due = sentInRound * 1000.0 / rate;
        tick.start(std::max(0, int(std::lround(due - msSince(roundStart)))));
    });
    // A 1 ms heartbeat: the longest gap between its beats while frames
    // stream is the longest stall.
    Steady::time_point lastBeat = Steady::now();
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        if (streaming) {
            run.longestStallMs = std::max(run.longestStallMs, msSince(lastBeat));
        }
        lastBeat = Steady::now();
    });
    beat.start(1);
    for (int round = 0; round < rounds; ++round) {
        const int painted0 = canvas.paintedFrames();
        const quint64 handed0 = canvas.frameSerial();
        const quint64 taken0 = session.frameSerial();
        lastBeat = Steady::now();
        streaming = true;
        roundStart = Steady::now();
        sentInRound = 0;
        tick.start(0);
        // Half a second of pushes; the round lasts from the first push to a
        // period past the last.
        const int perRound = rate / 2;
        waitFor([&] { return sentInRound >= perRound; }, 2000);
        tick.stop();
        run.streamedSeconds +=
            (std::chrono::duration<double>(lastPush - roundStart).count() + 1.0 / rate);
        streaming = false;
        // Let the last frame land before counting and sampling.
        waitFor([&] { return false; }, 100);
        run.painted += canvas.paintedFrames() - painted0;
        run.handed += int(canvas.frameSerial() - handed0);
        run.taken += int(session.frameSerial() - taken0);
        for (int i = 0; i < 3; ++i) {
            const double ms = canvasAloneSampleMs(alone, aloneClock, frames[(round + i) % kFrames]);
            if (ms < 0) {
                ++run.unpaintedAlone;
            } else {
                run.alone.push_back(ms);
            }
        }
    }
    beat.stop();
    QObject::disconnect(&session, &SessionProvider::changed, &canvas, nullptr);
    run.floors = floor.samples();
    run.floorsFailed = floor.failed();
    run.floorsSkipped = floor.skipped();
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const QByteArray frames[kFrames] = {bench::screenLikeJpeg(), variantFrame(0), variantFrame(1)};
    const QByteArray packets[kFrames] = {tsf1(frames[0]), tsf1(frames[1]), tsf1(frames[2])};

    LoopbackServer accounts;
    LoopbackServer peerServer;
    if (!accounts.listen() || !peerServer.listen()) {
        std::fprintf(stderr, "remote_screen_bench: cannot listen on 127.0.0.1\n");
        return 1;
    }
    FakeResolveService resolve(accounts);
    FakeSessionEndpoint endpoint(peerServer);
    endpoint.setRelayCredentials(kPeer, u"relay-token"_s);
    FakeResolveService::Peer peer;
    peer.passwordHash = kHash123456;
    peer.endpoint = endpoint.relayEndpoint(kPeer, u"relay-token"_s).toString(QUrl::FullyEncoded);
    resolve.addPeer(kPeer, peer);

    FakePreferences prefs;
    FakeSecureStore secure;
    QtHttpClientFactory http;
    NamedComputer names;
    prefs.setString(bridge_keys::signalingServer, accounts.url(QString()).toString());
    TessivoBridgeService bridge(TessivoBridgeService::Dependencies{prefs, secure, Clock::system(),
                                                                   RandomSource::system(), http,
                                                                   names},
                                TessivoBridgeService::BuildSettings{
                                    u"https://server.example.invalid"_s, {}});
    const QString sessionId = QCoro::waitFor(bridge.connectToPeer(kPeer, u"123456"_s));

    SessionProvider session(bridge, Clock::system(), SessionProvider::systemClipboard(), false);
    ConnectionProvider connections(bridge);
    SessionInfo info;
    info.sessionId = sessionId;
    info.peerDeviceId = kPeer;
    info.state = SessionState::active;
    info.startedAt = QDateTime::currentDateTime();
    session.setSession(info, u"123456"_s);
    session.setQualityPreset(u"auto"_s, 60);

    QWidget window;
    HolderContext context;
    context.installBorrowed(&session);
    context.installBorrowed(&connections);
    context.attachTo(&window);
    window.resize(1280, 800);
    auto* screen = new RemoteDesktopScreen(sessionId, &window);
    screen->resize(window.size());
    window.show();
    DesktopViewerLayout* layout = screen->viewerLayout();
    RemoteCanvas& canvas = *layout->canvas();

    // Wait for the push connection and a first picture.
    QElapsedTimer wait;
    wait.start();
    while (canvas.paintedFrames() == 0 && wait.elapsed() < 10'000) {
        endpoint.pushPacket(packets[0]);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    if (canvas.paintedFrames() == 0) {
        std::fprintf(stderr, "remote_screen_bench: no frame reached the screen\n");
        return 1;
    }

    std::printf("1920x1080 JPEG q80 4:2:0, %lld bytes\n", qlonglong(frames[0].size()));
    // The canvas alone, in a window of its own at the screen's canvas size.
    RemoteCanvas alone(u"session-bench"_s, Clock::system());
    const PaintClock aloneClock(alone);
    for (const bool panel : {true, false}) {
        if (layout->sidePanelShown() != panel) {
            layout->toggleSidePanel();
        }
        waitFor([&] { return !layout->sidePanelAnimating(); }, 5000);
        waitFor([&] { return false; }, 50);
        const QSize picture = canvas.pictureRect().size().toSize();
        alone.resize(canvas.size());
        alone.show();
        canvasAloneSampleMs(alone, aloneClock, frames[1]); // sets up its backing store
        std::printf("panel %s: canvas %dx%d, picture %dx%d\n", panel ? "shown " : "hidden",
                    canvas.width(), canvas.height(), picture.width(), picture.height());
        for (const int rate : {30, 60}) {
            const Run r = stream(endpoint, session, canvas, alone, aloneClock, frames, packets, rate, 8);
            const double floor = median(r.floors);
            const double latency = median(r.latencies);
            const double aloneMs = median(r.alone);
            const double ratio = floor > 0 ? latency / floor : 0.0;
            const double arrived = r.sent / r.streamedSeconds;
            const double paintedRate = r.painted / r.streamedSeconds;
            std::printf("    TSF1 at %2d/s: arrived %5.1f/s, taken by the holder %5.1f/s, handed to the canvas %5.1f/s, painted "
                        "%5.1f/s (keeps up, >= 90 %%: %s), arrival -> painted median %6.3f ms = %.2fx floor <= "
                        "1.2x: %s, longest UI stall %.1f ms <= 16: %s\n",
                        rate, arrived, r.taken / r.streamedSeconds, r.handed / r.streamedSeconds, paintedRate,
                        verdict(paintedRate >= 0.9 * arrived), latency, ratio, verdict(floor > 0 && ratio <= 1.2),
                        r.longestStallMs, verdict(r.longestStallMs <= 16));
            std::printf("        floor (raw decode at the canvas's reduction, beside each push) median %6.3f ms "
                        "(%zu samples, %d pushes found it busy); context: canvas alone median %6.3f ms = %.2fx "
                        "floor%s\n",
                        floor, r.floors.size(), r.floorsSkipped, aloneMs, floor > 0 ? aloneMs / floor : 0.0,
                        r.unpaintedAlone > 0
                            ? qPrintable(u" (%1 samples without a paint dropped)"_s.arg(r.unpaintedAlone))
                            : "");
            const bool worked = r.painted > 0 && r.floorsFailed == 0 && !r.floors.empty() && !r.latencies.empty();
            std::printf("        work check: %d frames painted, %zu timed, every floor sample decoded: %s\n",
                        r.painted, r.latencies.size(), worked ? "ok" : "FAILED");
        }
        alone.hide();
    }
    delete screen;
    session.dispose();
    return 0;
}
