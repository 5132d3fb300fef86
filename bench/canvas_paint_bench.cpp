// The viewer's cost of showing a frame: from a 1920x1080 JPEG's arrival at
// the canvas to its painted picture (decode at the shown size, scale, paint),
// against a like-for-like floor: a raw libjpeg-turbo decode of the same
// bytes at the same scaling factor. Then the painted frames per second when
// frames arrive over loopback at 30 and 60 per second. Runs offscreen, then
// again on a real X display (a private Xvfb) in a child of itself. Prints
// medians; nothing here is asserted, but a sample whose paint never
// happened is not counted and is reported.
#include "platform/clock.h"
#include "widgets/canvas_jpeg_decoder.h"
#include "widgets/remote_canvas.h"
#include "support/xvfb_server.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using Steady = std::chrono::steady_clock;

constexpr int frameWidth = 1920;
constexpr int frameHeight = 1080;

QImage screenLikePicture(quint32 seed)
{
    QImage image(frameWidth, frameHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, frameWidth, frameHeight);
    gradient.setColorAt(0, QColor(20, 40, 90));
    gradient.setColorAt(1, QColor(200, 220, 240));
    painter.fillRect(image.rect(), gradient);
    QRandomGenerator random(seed);
    for (int i = 0; i < 400; ++i) {
        painter.fillRect(int(random.bounded(1900)), int(random.bounded(1060)),
                         int(random.bounded(300)), int(random.bounded(40)),
                         QColor::fromRgb(random.generate()));
    }
    painter.setPen(Qt::black);
    painter.setFont(QFont(u"Sans"_s, 14));
    for (int y = 40; y < frameHeight; y += 36) {
        painter.drawText(40, y, u"The quick brown fox jumps over the lazy dog 0123456789"_s);
    }
    return image;
}

/// Quality 80, 4:2:0, as the host sends.
QByteArray encodeJpeg(const QImage& image)
{
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(handle, image.constBits(), image.width(), int(image.bytesPerLine()), image.height(),
                TJPF_BGRX, &out, &size, TJSAMP_420, 80, 0);
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
    tjFree(out);
    tjDestroy(handle);
    return bytes;
}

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

/// A canvas that notes when each paint has finished.
class TimedCanvas : public tessivo::RemoteCanvas {
public:
    using RemoteCanvas::RemoteCanvas;
    std::function<void()> onPainted;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        RemoteCanvas::paintEvent(event);
        if (onPainted) {
            onPainted();
        }
    }
};

/// The floor: a raw libjpeg-turbo decode of the whole picture into memory
/// already touched, as fast as the library goes.
class FloorDecoder {
public:
    FloorDecoder() : m_handle(tjInitDecompress()), m_pixels(size_t(frameWidth) * frameHeight * 4) {}
    ~FloorDecoder() { tjDestroy(m_handle); }
    FloorDecoder(const FloorDecoder&) = delete;
    FloorDecoder& operator=(const FloorDecoder&) = delete;

    /// One decode at `size` (the library picks the scaling factor that gives it).
    double sampleMs(const QByteArray& jpeg, QSize size = {frameWidth, frameHeight})
    {
        const auto start = Steady::now();
        tjDecompress2(m_handle, reinterpret_cast<const unsigned char*>(jpeg.constData()),
                      (unsigned long)jpeg.size(), m_pixels.data(), size.width(), 0, size.height(),
                      TJPF_BGRX, 0);
        return msSince(start);
    }

private:
    tjhandle m_handle;
    std::vector<unsigned char> m_pixels;
};

double floorDecodeMs(const QByteArray& jpeg)
{
    FloorDecoder decoder;
    std::vector<double> samples;
    for (int i = 0; i < 41; ++i) {
        samples.push_back(decoder.sampleMs(jpeg));
    }
    return median(samples);
}

/// Median of a paint of a picture already decoded: the cost beside decoding.
double repaintOnlyMs(const QByteArray& frame, QSize canvasSize)
{
    TimedCanvas canvas(u"session-bench"_s, tessivo::Clock::system());
    canvas.resize(canvasSize);
    canvas.show();
    QCoreApplication::processEvents();
    canvas.setFrame(frame, frameWidth, frameHeight);
    canvas.repaint();
    std::vector<double> samples;
    for (int i = 0; i < 61; ++i) {
        const auto start = Steady::now();
        canvas.repaint();
        samples.push_back(msSince(start));
    }
    return median(samples);
}

double qtDecodeMs(const QByteArray& jpeg)
{
    std::vector<double> samples;
    for (int i = 0; i < 41; ++i) {
        const auto start = Steady::now();
        QImage image = QImage::fromData(jpeg, "JPEG");
        samples.push_back(msSince(start));
        if (image.isNull()) {
            return 0;
        }
    }
    return median(samples);
}

struct PaintResult {
    double arrivalToPaintedMs = 0;
    /// The floor measured between the samples above, so both see the same
    /// load on a shared machine: the raw decode at the canvas's decode size.
    double floorMs = 0;
    /// Samples dropped because the canvas did not paint.
    int unpainted = 0;
    int samples = 0;
};

/// Median arrival-to-painted time on a canvas of the given size.
PaintResult arrivalToPainted(const QByteArray (&frames)[2], QSize canvasSize)
{
    TimedCanvas canvas(u"session-bench"_s, tessivo::Clock::system());
    canvas.resize(canvasSize);
    canvas.show();
    QCoreApplication::processEvents();
    int paints = 0;
    canvas.onPainted = [&] { ++paints; };
    const QSize floorSize = tessivo::CanvasJpegDecoder::decodedSize({frameWidth, frameHeight},
                                                                    canvas.size());
    FloorDecoder floor;
    std::vector<double> samples;
    std::vector<double> floors;
    int unpainted = 0;
    for (int i = 0; i < 81; ++i) {
        const int before = paints;
        const auto start = Steady::now();
        canvas.setFrame(frames[i % 2], frameWidth, frameHeight);
        canvas.repaint();
        const double spent = msSince(start);
        if (paints == before) {
            ++unpainted;
        } else if (i > 0) { // the first paint sets up the backing store
            samples.push_back(spent);
        }
        floors.push_back(floor.sampleMs(frames[i % 2], floorSize));
    }
    return {samples.empty() ? 0.0 : median(samples), median(floors), unpainted,
            int(samples.size())};
}

/// The two steps of a frame shown at `shown`, each alone: the decode at the
/// reduction the canvas picks, and the smooth scale of what is left.
std::pair<double, double> decodeAndScaleMs(const QByteArray& jpeg, QSize shown)
{
    tessivo::CanvasJpegDecoder decoder;
    const QSize own(frameWidth, frameHeight);
    std::vector<double> decodes;
    std::vector<double> scales;
    for (int i = 0; i < 41; ++i) {
        auto start = Steady::now();
        const QImage decoded = decoder.decode(jpeg, own, shown);
        decodes.push_back(msSince(start));
        start = Steady::now();
        const QImage scaled = decoded.size() == shown ? decoded
                                                      : decoded.scaled(shown, Qt::IgnoreAspectRatio,
                                                                       Qt::SmoothTransformation);
        scales.push_back(msSince(start));
        if (scaled.isNull()) {
            return {};
        }
    }
    return {median(decodes), median(scales)};
}

struct StreamResult {
    double arrivalsPerSecond = 0;
    double paintedPerSecond = 0;
    double medianLatencyMs = 0;
};

/// Frames pushed at `rate` per second through a loopback TCP connection;
/// each arrival goes straight to the canvas, which paints on the event loop.
StreamResult streamOverLoopback(const QByteArray (&frames)[2], int rate, int seconds)
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "canvas_paint_bench: cannot listen on 127.0.0.1\n");
        return {};
    }
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    if (!client.waitForConnected(2000) || !server.waitForNewConnection(2000)) {
        std::fprintf(stderr, "canvas_paint_bench: loopback connect failed\n");
        return {};
    }
    std::unique_ptr<QTcpSocket> sender(server.nextPendingConnection());

    TimedCanvas canvas(u"session-bench"_s, tessivo::Clock::system());
    canvas.resize(1280, 720);
    canvas.show();

    std::vector<double> latencies;
    Steady::time_point lastArrival;
    bool pending = false;
    int arrivals = 0;
    canvas.onPainted = [&] {
        if (pending) {
            latencies.push_back(msSince(lastArrival));
            pending = false;
        }
    };

    QByteArray inbox;
    QObject::connect(&client, &QTcpSocket::readyRead, [&] {
        inbox += client.readAll();
        while (inbox.size() >= 4) {
            const quint32 length = qFromBigEndian<quint32>(inbox.constData());
            if (inbox.size() < qsizetype(4 + length)) {
                break;
            }
            const QByteArray jpeg = inbox.mid(4, length);
            inbox.remove(0, 4 + length);
            ++arrivals;
            lastArrival = Steady::now();
            pending = true;
            canvas.setFrame(jpeg, frameWidth, frameHeight);
        }
    });

    int sent = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const QByteArray& jpeg = frames[sent % 2];
        char header[4];
        qToBigEndian<quint32>(quint32(jpeg.size()), header);
        sender->write(header, 4);
        sender->write(jpeg);
        ++sent;
    });
    const int painted0 = canvas.paintedFrames();
    tick.start(1000 / rate);
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < seconds * 1000LL) { // bounded by time
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    tick.stop();
    const double spent = elapsed.elapsed() / 1000.0;
    return {arrivals / spent, (canvas.paintedFrames() - painted0) / spent, median(latencies)};
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("TESSIVO_BENCH_ON_X")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The offscreen run starts a private X server and runs again on it.
    const bool onX = qEnvironmentVariableIsSet("TESSIVO_BENCH_ON_X");
    QApplication app(argc, argv);
    std::unique_ptr<tessivo::test::XvfbServer> xvfb;
    if (!onX) {
        xvfb = std::make_unique<tessivo::test::XvfbServer>(u"1920x1080x24"_s);
    }
    std::printf("== %s ==\n", onX ? "real X display (Xvfb, xcb)" : "offscreen");
    const QByteArray frames[2] = {encodeJpeg(screenLikePicture(7)),
                                  encodeJpeg(screenLikePicture(8))};

    const double floor = floorDecodeMs(frames[0]);
    std::printf("1920x1080 JPEG q80 4:2:0, %lld bytes\n", qlonglong(frames[0].size()));
    std::printf("floor: raw libjpeg-turbo decode, full size     median %7.3f ms\n", floor);
    std::printf("Qt's JPEG reader, full size                   median %7.3f ms\n",
                qtDecodeMs(frames[0]));
    const QSize sizes[] = {{1920, 1080}, {1280, 720}, {960, 540}};
    for (const QSize size : sizes) {
        const PaintResult r = arrivalToPainted(frames, size);
        if (r.samples == 0) {
            std::printf("arrival -> painted on a %4dx%-4d canvas     FAILED: no paint happened\n",
                        size.width(), size.height());
            continue;
        }
        std::printf("arrival -> painted on a %4dx%-4d canvas     median %7.3f ms = %.2fx floor "
                    "%.3f ms beside it (the same scaled decode; budget 1.2x; repaint alone "
                    "%.3f ms)%s\n",
                    size.width(), size.height(), r.arrivalToPaintedMs,
                    r.floorMs > 0 ? r.arrivalToPaintedMs / r.floorMs : 0.0, r.floorMs,
                    repaintOnlyMs(frames[0], size),
                    r.unpainted > 0 ? qPrintable(u"; %1 samples without a paint dropped"_s.arg(r.unpainted))
                                    : "");
        const auto [decodeMs, scaleMs] = decodeAndScaleMs(frames[0], size);
        const QSize decoded =
            tessivo::CanvasJpegDecoder::decodedSize({frameWidth, frameHeight}, size);
        std::printf(
            "    of which: decode at %4dx%-4d median %.3f ms, smooth scale median %.3f ms\n",
            decoded.width(), decoded.height(), decodeMs, scaleMs);
    }
    for (const int rate : {30, 60}) {
        const StreamResult r = streamOverLoopback(frames, rate, 3);
        std::printf("loopback at %2d/s on 1280x720: arrived %5.1f/s, painted %5.1f/s, "
                    "arrival -> painted median %6.3f ms\n",
                    rate, r.arrivalsPerSecond, r.paintedPerSecond, r.medianLatencyMs);
    }
    std::fflush(stdout);
    if (xvfb) {
        if (!xvfb->isRunning()) {
            std::printf("== real X display: Xvfb did not start, not measured ==\n");
            return 0;
        }
        QProcess child;
        QProcessEnvironment environment = xvfb->environment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.insert(u"TESSIVO_BENCH_ON_X"_s, u"1"_s);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {});
        if (!child.waitForFinished(10 * 60 * 1000)) {
            child.kill();
            child.waitForFinished();
        }
    }
    return 0;
}
