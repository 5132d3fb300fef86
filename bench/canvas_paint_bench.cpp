// The viewer's cost of showing a frame: from a 1920x1080 JPEG's arrival at
// the canvas to its painted picture (decode and shrink on the canvas's
// worker, hand-back, paint), against a like-for-like floor taken between
// the samples: a raw single-thread libjpeg-turbo decode of the same bytes at
// the same scaling factor and with the flags the canvas uses (the fast ones
// when it shrinks afterwards). Then the painted frames per second, the UI
// loop's longest stall and the process's CPU when frames arrive over
// loopback at 30 and 60 per second. Runs offscreen, then again on a real X
// display (a private Xvfb) in a child of itself. Prints medians; nothing
// here is asserted, but a sample whose paint never happened is not counted
// and is reported. CPU time is printed beside wall time: the process's for
// the canvas (all its threads), the calling thread's for the floor. Frames
// come plain, striped with restart markers by the host's own encoder, and as
// the host encodes a screen that changes in places (its restart intervals of 240x16,
// only the touched ones encoded again): there a whole new picture per frame,
// one glyph more per frame (typing), where the canvas decodes only the
// intervals that changed, and the screen scrolled a few rows per frame, where
// every interval changes.
#include "media/canvas_jpeg_decoder.h"
#include "media/jpeg_encoder.h"
#include "platform/clock.h"
#include "support/xvfb_server.h"
#include "widgets/canvas_decode_worker.h"
#include "widgets/remote_canvas.h"

#include "bench_event_loop.h"
#include "bench_verdict.h"
#include "canvas_bench_frames.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegion>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <turbojpeg.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using tessivo::bench::encodeAsTheHost;
using tessivo::bench::encodeChangedAsTheHost;
using tessivo::bench::encodeJpeg;
using tessivo::bench::frameHeight;
using tessivo::bench::frameWidth;
using tessivo::bench::screenLikePicture;
using tessivo::bench::scrollFrames;
using tessivo::bench::typingFrames;
using tessivo::bench::verdict;
using tessivo::bench::waitFor;
using Steady = std::chrono::steady_clock;

double median(std::vector<double> samples)
{
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

double cpuMs(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double processCpuMs()
{
    return cpuMs(CLOCK_PROCESS_CPUTIME_ID);
}

double threadCpuMs()
{
    return cpuMs(CLOCK_THREAD_CPUTIME_ID);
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

/// The floor: a raw libjpeg-turbo decode into memory already touched, as
/// fast as the library goes.
class FloorDecoder {
public:
    FloorDecoder() : m_handle(tjInitDecompress()), m_pixels(size_t(frameWidth) * frameHeight * 4) {}
    ~FloorDecoder() { tjDestroy(m_handle); }
    FloorDecoder(const FloorDecoder&) = delete;
    FloorDecoder& operator=(const FloorDecoder&) = delete;

    /// One decode at `size` (the library picks the scaling factor that gives it).
    double sampleMs(const QByteArray& jpeg, QSize size = {frameWidth, frameHeight}, int flags = 0)
    {
        const double cpuStart = threadCpuMs();
        const auto start = Steady::now();
        tjDecompress2(m_handle, reinterpret_cast<const unsigned char*>(jpeg.constData()),
                      (unsigned long)jpeg.size(), m_pixels.data(), size.width(), 0, size.height(),
                      TJPF_BGRX, flags);
        const double wall = msSince(start);
        lastCpuMs = threadCpuMs() - cpuStart;
        return wall;
    }
    /// The calling thread's CPU time of the last sample.
    double lastCpuMs = 0;

    /// The library's decode at the reduction the canvas picks for a picture
    /// shown at `shown`, with its default flags or with the fast ones the
    /// canvas uses when it shrinks afterwards.
    double sameDecodeMs(const QByteArray& jpeg, QSize shown, bool fast = false)
    {
        const QSize own(frameWidth, frameHeight);
        return sampleMs(jpeg, tessivo::CanvasJpegDecoder::decodedSize(own, shown),
                        fast ? TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE : 0);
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

/// Device pixels of the picture on the canvas: what its worker decodes to.
QSize shownPixels(const tessivo::RemoteCanvas& canvas)
{
    const QSizeF shown = canvas.pictureRect().size() * canvas.devicePixelRatioF();
    return {int(std::ceil(shown.width())), int(std::ceil(shown.height()))};
}

/// Median of a paint of a picture already decoded: the cost beside decoding.
double repaintOnlyMs(const QByteArray& frame, QSize canvasSize)
{
    TimedCanvas canvas(u"session-bench"_s, tessivo::Clock::system());
    canvas.resize(canvasSize);
    canvas.show();
    QCoreApplication::processEvents();
    canvas.setFrame(frame, frameWidth, frameHeight);
    if (!waitFor([&] { return canvas.paintedFrames() > 0; }, 2000)) {
        return 0;
    }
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
    /// The like-for-like floor, one sample after each sample above, so
    /// both see the same load on a shared machine.
    double floorMs = 0;
    /// The same decode with the fast flags, as the canvas decodes.
    double fastFloorMs = 0;
    /// The worker's own part (decode and shrink), also between the samples.
    double workerMs = 0;
    /// CPU time of the whole process per canvas sample, of the worker's
    /// decode alone (all its threads), and of the floor's decode like the
    /// canvas decodes (same reduction and flags, one thread).
    double cpuMs = 0;
    double workerCpuMs = 0;
    double floorCpuMs = 0;
    /// The UI thread's part of `cpuMs`: hand-over, paint and the loop.
    double uiCpuMs = 0;
    QSize shown;
    /// Restart intervals in a frame, and the median the worker's decoder
    /// decoded per frame (changed ones and the neighbours read beside them).
    int intervals = 0;
    double intervalsDecoded = 0;
    /// Samples dropped because the canvas did not paint.
    int unpainted = 0;
    int samples = 0;
    /// The worker's decode on at most this many threads: median wall and
    /// CPU time (whole process), also between the samples.
    struct ThreadWay {
        int threads = 0;
        double wallMs = 0;
        double cpuMs = 0;
    };
    std::vector<ThreadWay> threadWays;
};

/// Median arrival-to-painted time on a canvas of the given size: from
/// `setFrame` to the end of the paint that first shows the frame.
PaintResult arrivalToPainted(const std::vector<QByteArray>& frames, QSize canvasSize,
                             bool byThreads = false)
{
    TimedCanvas canvas(u"session-bench"_s, tessivo::Clock::system());
    canvas.resize(canvasSize);
    canvas.show();
    QCoreApplication::processEvents();
    Steady::time_point paintedAt;
    int painted = 0;
    // The sample's wait ends from the paint itself: a loop that polled for
    // it would add its own wake-ups to the process's CPU.
    QEventLoop* waiting = nullptr;
    canvas.onPainted = [&] {
        if (canvas.paintedFrames() != painted) {
            painted = canvas.paintedFrames();
            paintedAt = Steady::now();
            if (waiting) {
                waiting->quit();
            }
        }
    };
    const auto waitForPaint = [&](int before) {
        if (canvas.paintedFrames() == before) {
            QEventLoop loop;
            waiting = &loop;
            QTimer::singleShot(2000, &loop, &QEventLoop::quit);
            loop.exec();
            waiting = nullptr;
        }
        return canvas.paintedFrames() != before;
    };
    PaintResult result;
    canvas.setFrame(frames.back(), frameWidth, frameHeight);
    waitFor([&] { return canvas.paintedFrames() > 0; }, 2000);
    result.shown = shownPixels(canvas);
    FloorDecoder floor;
    // Kept between samples and fed the same frames, as the canvas's worker
    // keeps its own.
    tessivo::CanvasJpegDecoder decoder(tessivo::CanvasJpegDecoder::defaultMinOverlapRows,
                                       tessivo::CanvasJpegDecoder::defaultThreads(),
                                       tessivo::CanvasJpegDecoder::FrameMode::ChangedIntervals);
    decoder.decodePicture(frames.back(), {frameWidth, frameHeight}, result.shown);
    struct Way {
        std::unique_ptr<tessivo::CanvasJpegDecoder> decoder;
        std::vector<double> walls;
        std::vector<double> cpus;
    };
    std::map<int, Way> ways;
    for (const int threads : byThreads ? std::vector<int>{1, 2, 4} : std::vector<int>{}) {
        ways[threads].decoder = std::make_unique<tessivo::CanvasJpegDecoder>(
            tessivo::CanvasJpegDecoder::defaultMinOverlapRows, threads,
            tessivo::CanvasJpegDecoder::FrameMode::ChangedIntervals);
        ways[threads].decoder->decodePicture(frames.back(), {frameWidth, frameHeight},
                                             result.shown);
    }
    std::vector<double> intervals;
    std::vector<double> samples;
    std::vector<double> floors;
    std::vector<double> fastFloors;
    std::vector<double> workers;
    std::vector<double> cpus;
    std::vector<double> workerCpus;
    std::vector<double> floorCpus;
    std::vector<double> uiCpus;
    const bool fast =
        tessivo::CanvasJpegDecoder::decodesFast({frameWidth, frameHeight}, result.shown);
    for (int i = 0; i < 81; ++i) {
        const QByteArray& jpeg = frames[size_t(i) % frames.size()];
        const int before = canvas.paintedFrames();
        const double cpuStart = processCpuMs();
        const double uiCpuStart = threadCpuMs();
        const auto start = Steady::now();
        canvas.setFrame(jpeg, frameWidth, frameHeight);
        if (!waitForPaint(before)) {
            ++result.unpainted;
        } else {
            samples.push_back(std::chrono::duration<double, std::milli>(paintedAt - start).count());
            cpus.push_back(processCpuMs() - cpuStart);
            uiCpus.push_back(threadCpuMs() - uiCpuStart);
        }
        floors.push_back(floor.sameDecodeMs(jpeg, result.shown));
        fastFloors.push_back(floor.sameDecodeMs(jpeg, result.shown, true));
        if (fast) {
            floorCpus.push_back(floor.lastCpuMs);
        } else {
            floor.sameDecodeMs(jpeg, result.shown);
            floorCpus.push_back(floor.lastCpuMs);
        }
        const double workerCpuStart = processCpuMs();
        const auto workerStart = Steady::now();
        // As the canvas asks: a shrunk picture may come as its planes.
        const tessivo::CanvasDecodeWorker::Result decoded = tessivo::CanvasDecodeWorker::decodeNow(
            {0, 0, jpeg, result.shown, QImage::Format_RGB32, 1, true},
            tessivo::RemoteCanvas::maxDecodeSide, nullptr, &decoder);
        if (!decoded.picture.isNull() || !decoded.planes.isNull()) {
            workers.push_back(msSince(workerStart));
            workerCpus.push_back(processCpuMs() - workerCpuStart);
            intervals.push_back(decoder.lastIntervals().decoded + decoder.lastIntervals().context);
        }
        for (auto& [threads, way] : ways) {
            const double cpuAt = processCpuMs();
            const auto at = Steady::now();
            if (!way.decoder->decodePicture(jpeg, {frameWidth, frameHeight}, result.shown)
                     .isNull()) {
                way.walls.push_back(msSince(at));
                way.cpus.push_back(processCpuMs() - cpuAt);
            }
        }
    }
    for (const auto& [threads, way] : ways) {
        result.threadWays.push_back({threads, median(way.walls), median(way.cpus)});
    }
    result.intervalsDecoded = median(intervals);
    result.intervals = decoder.lastIntervals().total;
    result.cpuMs = median(cpus);
    result.workerCpuMs = median(workerCpus);
    result.floorCpuMs = median(floorCpus);
    result.uiCpuMs = median(uiCpus);
    result.arrivalToPaintedMs = median(samples);
    result.floorMs = median(floors);
    result.fastFloorMs = median(fastFloors);
    result.workerMs = median(workers);
    result.samples = int(samples.size());
    return result;
}

/// What a kind of frames is held to: CPU per frame against the floor's (a
/// new picture each frame), or the share of a core at 30 frames a second
/// (typing).
enum class Goal { none, fullChange, typing };

struct StreamResult {
    double arrivalsPerSecond = 0;
    double paintedPerSecond = 0;
    double medianLatencyMs = 0;
    double longestStallMs = 0;
    /// The UI thread's CPU time within that stall.
    double longestStallBusyMs = 0;
    /// CPU of the whole process over the run, in percent of one core.
    double cpuPercent = 0;
};

/// Frames pushed at `rate` per second through a loopback TCP connection;
/// each arrival goes straight to the canvas, which paints on the event loop.
/// At rate 0 nothing is sent: the bench's own loop, heartbeat and canvas.
StreamResult streamOverLoopback(const std::vector<QByteArray>& frames, QSize canvasSize, int rate,
                                int seconds)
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
    canvas.resize(canvasSize);
    canvas.show();
    QCoreApplication::processEvents();

    // Arrival times by frame number: a frame superseded before it was
    // decoded is never painted, and the one painted is timed from its own
    // arrival.
    std::map<quint64, Steady::time_point> arrivedAt;
    std::vector<double> latencies;
    int arrivals = 0;
    quint64 paintedSeen = canvas.paintedSerial();
    canvas.onPainted = [&] {
        if (canvas.paintedSerial() != paintedSeen) {
            paintedSeen = canvas.paintedSerial();
            if (const auto at = arrivedAt.find(paintedSeen); at != arrivedAt.end()) {
                latencies.push_back(msSince(at->second));
            }
            arrivedAt.erase(arrivedAt.begin(), arrivedAt.upper_bound(paintedSeen));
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
            const auto now = Steady::now();
            canvas.setFrame(jpeg, frameWidth, frameHeight);
            arrivedAt[canvas.frameSerial()] = now;
        }
    });

    int sent = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const QByteArray& jpeg = frames[size_t(sent) % frames.size()];
        char header[4];
        qToBigEndian<quint32>(quint32(jpeg.size()), header);
        sender->write(header, 4);
        sender->write(jpeg);
        ++sent;
    });
    // A 1 ms heartbeat: the longest gap between its beats is the longest
    // stall; the UI thread's CPU within it tells work on the loop from the
    // thread waiting for a processor.
    double longest = 0;
    double longestBusy = 0;
    Steady::time_point lastBeat = Steady::now();
    double lastBeatCpu = threadCpuMs();
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const double gap = msSince(lastBeat);
        const double cpu = threadCpuMs();
        if (gap > longest) {
            longest = gap;
            longestBusy = cpu - lastBeatCpu;
        }
        lastBeat = Steady::now();
        lastBeatCpu = cpu;
    });
    const int painted0 = canvas.paintedFrames();
    if (rate > 0) {
        tick.start(1000 / rate);
    }
    beat.start(1);
    QElapsedTimer elapsed;
    elapsed.start();
    const double cpuStart = processCpuMs();
    waitFor([&] { return elapsed.elapsed() >= seconds * 1000LL; }, seconds * 1000 + 100);
    const double cpu = processCpuMs() - cpuStart;
    tick.stop();
    beat.stop();
    const double spent = elapsed.elapsed() / 1000.0;
    return {arrivals / spent,  (canvas.paintedFrames() - painted0) / spent,
            median(latencies), longest,
            longestBusy,       cpu / spent / 10.0};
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
    // --kinds=plain,striped,strips,typing,scroll runs only those; --displays=offscreen
    // or --displays=x only that run.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    QStringList only;
    QString displays = u"offscreen,x"_s;
    for (const QString& argument : arguments) {
        if (argument.startsWith(u"--kinds="_s)) {
            only = argument.mid(8).split(u',', Qt::SkipEmptyParts);
        } else if (argument.startsWith(u"--displays="_s)) {
            displays = argument.mid(11);
        } else {
            std::fprintf(stderr,
                         "usage: canvas_paint_bench [--kinds=plain,striped,strips,typing,scroll] "
                         "[--displays=offscreen,x]\n");
            return 2;
        }
    }
    const bool runHere = displays.contains(onX ? u"x"_s : u"offscreen"_s);
    std::unique_ptr<tessivo::test::XvfbServer> xvfb;
    if (!onX && displays.contains(u"x"_s)) {
        xvfb = std::make_unique<tessivo::test::XvfbServer>(u"1920x1080x24"_s);
    }
    if (runHere) {
        std::printf("== %s ==\n", onX ? "real X display (Xvfb, xcb)" : "offscreen");
    }
    const QImage pictures[2] = {screenLikePicture(7), screenLikePicture(8)};
    const std::vector<QByteArray> plainFrames = {encodeJpeg(pictures[0]), encodeJpeg(pictures[1])};
    const std::vector<QByteArray> hostFrames = {encodeAsTheHost(pictures[0]),
                                                encodeAsTheHost(pictures[1])};
    tessivo::JpegEncoder stripEncoder;
    const QRect screen(0, 0, frameWidth, frameHeight);
    const std::vector<QByteArray> stripFrames = {
        encodeChangedAsTheHost(stripEncoder, pictures[0], screen),
        encodeChangedAsTheHost(stripEncoder, pictures[1], screen)};
    const std::vector<QByteArray> typing = typingFrames(pictures[0], 60);
    const std::vector<QByteArray> scrolling = scrollFrames(pictures[0], 30);

    // 1000x562 and 1280x720 are the remote screen's picture with its side
    // panel shown and hidden; both fall between two fast reductions.
    const std::vector<QSize> sizes = {{1920, 1080}, {1280, 720}, {1000, 562}, {960, 540}};
    const std::vector<QSize> twoSizes = {{1920, 1080}, {1280, 720}};
    const struct {
        const char* name;
        const char* label;
        const std::vector<QByteArray>& frames;
        const std::vector<QSize>& sizes;
        Goal goal;
        bool stream;
    } kinds[] = {
        {"plain", "plain, a new picture each frame", plainFrames, sizes, Goal::none, false},
        {"striped", "striped by the host's encoder, a new picture each frame", hostFrames, sizes,
         Goal::none, true},
        {"strips", "in the host's restart intervals of 240x16, a new picture each frame", stripFrames,
         twoSizes, Goal::fullChange, false},
        {"typing", "in the host's restart intervals of 240x16, one glyph more each frame (typing)", typing,
         twoSizes, Goal::typing, true},
        {"scroll", "in the host's restart intervals of 240x16, scrolled 12 rows each frame", scrolling,
         twoSizes, Goal::fullChange, true},
    };
    for (const auto& kind : kinds) {
        if (!runHere || (!only.isEmpty() && !only.contains(QString::fromLatin1(kind.name)))) {
            continue;
        }
        const std::vector<QByteArray>& frames = kind.frames;
        if (frames.empty() || frames.front().isEmpty()) {
            std::printf("-- frames %s: FAILED to make them --\n", kind.label);
            continue;
        }
        const double floor = floorDecodeMs(frames[0]);
        std::printf("-- frames %s --\n", kind.label);
        std::printf("1920x1080 JPEG q80 4:2:0, %lld bytes\n", qlonglong(frames[0].size()));
        std::printf("floor: raw libjpeg-turbo decode, full size     median %7.3f ms\n", floor);
        std::printf("Qt's JPEG reader, full size                   median %7.3f ms\n",
                    qtDecodeMs(frames[0]));
        for (const QSize size : kind.sizes) {
            const PaintResult r = arrivalToPainted(frames, size, kind.goal == Goal::fullChange);
            if (r.samples == 0) {
                std::printf(
                    "arrival -> painted on a %4dx%-4d canvas     FAILED: no paint happened\n",
                    size.width(), size.height());
                continue;
            }
            const QSize decoded =
                tessivo::CanvasJpegDecoder::decodedSize({frameWidth, frameHeight}, r.shown);
            const double ratio = r.floorMs > 0 ? r.arrivalToPaintedMs / r.floorMs : 0.0;
            std::printf("arrival -> painted on a %4dx%-4d canvas     median %7.3f ms = %.2fx floor "
                        "%.3f ms beside it (raw decode at %dx%d) <= 1.2x: %s%s\n",
                        size.width(), size.height(), r.arrivalToPaintedMs, ratio, r.floorMs,
                        decoded.width(), decoded.height(), verdict(r.floorMs > 0 && ratio <= 1.2),
                        r.unpainted > 0
                            ? qPrintable(u"; %1 samples without a paint dropped"_s.arg(r.unpainted))
                            : "");
            std::printf(
                "    beside it: the same raw decode with the fast flags median %.3f ms; the "
                "worker's decode + shrink to %dx%d median %.3f ms; repaint alone median "
                "%.3f ms\n",
                r.fastFloorMs, r.shown.width(), r.shown.height(), r.workerMs,
                repaintOnlyMs(frames[0], size));
            const double cpuRatio = r.floorCpuMs > 0 ? r.cpuMs / r.floorCpuMs : 0.0;
            std::printf(
                "    CPU per frame: canvas (whole process) median %.3f ms = %.2fx the floor's "
                "%.3f ms (one thread, same reduction and flags), of which the UI thread %.3f ms; "
                "the worker's decode alone %.3f ms; restart intervals decoded per frame median "
                "%.0f of %d\n",
                r.cpuMs, cpuRatio, r.floorCpuMs, r.uiCpuMs, r.workerCpuMs, r.intervalsDecoded,
                r.intervals);
            if (!r.threadWays.empty()) {
                std::printf("    the worker's decode on at most N threads (the canvas's: by the "
                            "frame's size, %d here):",
                            tessivo::CanvasJpegDecoder::threadsFor(
                                {frameWidth, frameHeight},
                                tessivo::CanvasJpegDecoder::decodesFast({frameWidth, frameHeight},
                                                                        r.shown)));
                for (const PaintResult::ThreadWay& way : r.threadWays) {
                    std::printf(" %d: wall %.3f ms, CPU %.3f ms = %.2fx floor;", way.threads,
                                way.wallMs, way.cpuMs,
                                r.floorCpuMs > 0 ? way.cpuMs / r.floorCpuMs : 0.0);
                }
                std::printf("\n");
            }
            if (kind.goal == Goal::fullChange) {
                std::printf("    goal: painting CPU <= 1.2x the floor's decode CPU per frame: "
                            "%.2fx, %s\n",
                            cpuRatio, verdict(cpuRatio <= 1.2));
            } else if (kind.goal == Goal::typing) {
                const double share = r.cpuMs * 30 / 10.0;
                std::printf("    goal: typing at 30 glyphs/s <= 15 %% of a core: %.3f ms x 30/s = "
                            "%.1f %%, %s (a whole new picture would cost %.1f %%)\n",
                            r.cpuMs, share, verdict(share <= 15), r.floorCpuMs * 30 / 10.0);
            }
        }
        if (!kind.stream) {
            continue;
        }
        for (const QSize size : {QSize(1280, 720), QSize(1000, 562)}) {
            for (const int rate : {0, 30, 60}) {
                const StreamResult r = streamOverLoopback(frames, size, rate, 3);
                if (rate == 0) {
                    std::printf("loopback, nothing sent, on %4dx%-4d: process CPU %.1f %% of a "
                                "core (the bench's own loop and 1 ms heartbeat: the floor of "
                                "the CPU figures below)\n",
                                size.width(), size.height(), r.cpuPercent);
                    continue;
                }
                std::printf(
                    "loopback at %2d/s on %4dx%-4d: arrived %5.1f/s, painted %5.1f/s (keeps up, "
                    ">= 90 %%: %s), arrival -> painted median %6.3f ms, longest UI stall %.1f ms "
                    "(the UI thread ran %.1f ms of it) <= 16: %s, process CPU %.1f %% of a core\n",
                    rate, size.width(), size.height(), r.arrivalsPerSecond, r.paintedPerSecond,
                    verdict(r.paintedPerSecond >= 0.9 * r.arrivalsPerSecond), r.medianLatencyMs,
                    r.longestStallMs, r.longestStallBusyMs, verdict(r.longestStallMs <= 16),
                    r.cpuPercent);
            }
        }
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
        child.start(QCoreApplication::applicationFilePath(), arguments);
        if (!child.waitForFinished(10 * 60 * 1000)) {
            child.kill();
            child.waitForFinished();
        }
    }
    return 0;
}
