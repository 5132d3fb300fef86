// What the remote desktop screen adds to the canvas alone: TSF1 frames are
// pushed over a loopback WebSocket through the real frame stream, the
// session holder (frame rate 60) and the screen in a 1280x800 window, with
// the side panel shown and hidden. Prints, from one run: the median arrival
// -> painted time, painted frames per second and the longest stall of the
// UI loop, beside the canvas alone at the same size and the decode floor.
// Nothing is asserted. Traffic stays on 127.0.0.1.
#include "app/holder_context.h"
#include "platform/clock.h"
#include "platform/qt_http_client_factory.h"
#include "platform/random_source.h"
#include "providers/connection_provider.h"
#include "providers/session_provider.h"
#include "screens/remote_desktop_screen.h"
#include "services/bridge_device_name_source.h"
#include "services/bridge_keys.h"
#include "services/tessivo_bridge_service.h"
#include "widgets/remote_canvas.h"
#include "widgets/viewer_layout.h"

#include "bench_pictures.h"
#include "support/fake_preferences.h"
#include "support/fake_resolve_service.h"
#include "support/fake_secure_store.h"
#include "support/fake_session_endpoint.h"
#include "support/loopback_server.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QPainter>
#include <QTimer>
#include <QtEndian>

#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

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

/// A second picture, so consecutive frames differ.
QByteArray secondFrame()
{
    QImage image = QImage::fromData(bench::screenLikeJpeg(), "JPEG");
    QPainter painter(&image);
    painter.fillRect(100, 100, 400, 300, QColor(250, 120, 30));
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

double floorDecodeMs(const QByteArray& jpeg)
{
    tjhandle handle = tjInitDecompress();
    std::vector<unsigned char> pixels(size_t(1920) * 1080 * 4);
    std::vector<double> samples;
    for (int i = 0; i < 41; ++i) {
        const auto start = Steady::now();
        tjDecompress2(handle, reinterpret_cast<const unsigned char*>(jpeg.constData()),
                      (unsigned long)jpeg.size(), pixels.data(), 1920, 0, 1080, TJPF_BGRX, 0);
        samples.push_back(msSince(start));
    }
    tjDestroy(handle);
    return median(samples);
}

/// The canvas alone at `size`: setFrame and a paint, median.
double canvasAloneMs(const QByteArray (&frames)[2], QSize size)
{
    RemoteCanvas canvas(u"session-bench"_s, Clock::system());
    canvas.resize(size);
    canvas.show();
    QCoreApplication::processEvents();
    std::vector<double> samples;
    for (int i = 0; i < 61; ++i) {
        const auto start = Steady::now();
        canvas.setFrame(frames[i % 2], 1920, 1080);
        canvas.repaint();
        if (i > 0) {
            samples.push_back(msSince(start));
        }
    }
    return median(samples);
}

struct Run {
    double arrivalToPaintedMs = 0;
    double arrivedPerSecond = 0;
    double paintedPerSecond = 0;
    double longestStallMs = 0;
};

Run stream(FakeSessionEndpoint& endpoint, RemoteCanvas& canvas, const QByteArray (&packets)[2],
           int rate, int seconds)
{
    std::vector<double> latencies;
    Steady::time_point lastSent;
    int sent = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        endpoint.pushPacket(packets[sent % 2]);
        lastSent = Steady::now();
        ++sent;
    });
    // A 1 ms heartbeat: the longest gap between its beats is the longest stall.
    double longest = 0;
    Steady::time_point lastBeat = Steady::now();
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        longest = std::max(longest, msSince(lastBeat));
        lastBeat = Steady::now();
    });
    const int painted0 = canvas.paintedFrames();
    int paintedSeen = painted0;
    tick.start(1000 / rate);
    beat.start(1);
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < seconds * 1000LL) { // bounded by time
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        if (canvas.paintedFrames() != paintedSeen && sent > 0) {
            paintedSeen = canvas.paintedFrames();
            latencies.push_back(msSince(lastSent));
        }
    }
    tick.stop();
    beat.stop();
    const double spent = elapsed.elapsed() / 1000.0;
    return {median(latencies), sent / spent, (canvas.paintedFrames() - painted0) / spent, longest};
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const QByteArray frames[2] = {bench::screenLikeJpeg(), secondFrame()};
    const QByteArray packets[2] = {tsf1(frames[0]), tsf1(frames[1])};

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

    const double floor = floorDecodeMs(frames[0]);
    std::printf("1920x1080 JPEG q80 4:2:0, %lld bytes; floor (raw decode) median %.3f ms\n",
                qlonglong(frames[0].size()), floor);
    for (const bool panel : {true, false}) {
        if (layout->sidePanelShown() != panel) {
            layout->toggleSidePanel();
        }
        while (layout->sidePanelAnimating()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        QCoreApplication::processEvents();
        const QSize picture = canvas.pictureRect().size().toSize();
        const double alone = canvasAloneMs(frames, canvas.size());
        std::printf("panel %s: canvas %dx%d, picture %dx%d; canvas alone median %.3f ms = %.2fx "
                    "floor\n",
                    panel ? "shown " : "hidden", canvas.width(), canvas.height(), picture.width(),
                    picture.height(), alone, alone / floor);
        for (const int rate : {30, 60}) {
            const Run r = stream(endpoint, canvas, packets, rate, 3);
            std::printf("    TSF1 at %2d/s: arrived %5.1f/s, painted %5.1f/s, arrival -> painted "
                        "median %6.3f ms = %.2fx floor (budget 1.2x), longest UI stall %.1f ms "
                        "(budget 16)\n",
                        rate, r.arrivedPerSecond, r.paintedPerSecond, r.arrivalToPaintedMs,
                        r.arrivalToPaintedMs / floor, r.longestStallMs);
        }
    }
    delete screen;
    session.dispose();
    return 0;
}
