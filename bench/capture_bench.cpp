// Host capture on X11: grab + scale + encode of a 1920x1080 screen through the
// capture worker, against its floors of raw parts (one XShm grab, one plain
// single-call libjpeg-turbo encode of the same picture at quality 80, 4:2:0,
// and for a picture fitted to 1280 a raw shrink by two thirds before it; Qt's
// smooth scale is shown beside it as context only, the product beats it),
// the product's own (striped) encode printed beside that floor, the
// unchanged-screen case, what a typed glyph, a video box and a full-screen
// scroll cost against a full frame at full size and scaled (each beside its
// floor: a bare grab of the changed area, a bare shrink of the rows its
// intervals need and a bare encode of the intervals it touches), and how long the
// UI loop stalls while the handler captures. CPU counts every thread of the
// process (the worker and its strip threads); every goal says met or not,
// and every sample is checked to have made a new picture (or, unchanged, to
// have reused the last).
#include "bench_verdict.h"
#include "linux/capture_worker.h"
#include "linux/desktop_host_handler.h"
#include "platform/linux/x11_display_target.h"
#include "support/xvfb_server.h"

#include <QApplication>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <QTimer>

#include <benchmark/benchmark.h>

// After every Qt header: X11's macros (Bool, Status) break them.
#include "capture_floors.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;
using tessivo::native::CaptureRequest;
using tessivo::native::CaptureResult;
using tessivo::native::CaptureWorker;
using tessivo::bench::cpuClockMs;
using tessivo::bench::medianOf;
using tessivo::bench::RawCompressor;
using tessivo::bench::rawScale;
using tessivo::bench::rawShrinkByTwoThirds;
using tessivo::bench::Samples;
using tessivo::bench::ShmGrab;

namespace {

constexpr int screenWidth = 1920;
constexpr int screenHeight = 1080;

QString g_displayName;
Display* g_display = nullptr;
Window g_window = 0;
QImage g_picture;
int g_counter = 0;
double g_maxHandlerStartMs = 0;

// Something like a desktop: a gradient, windows with title bars, lines of
// text and one photo-like noisy area, so the encoder has real work.
QImage desktopPicture()
{
    QImage image(screenWidth, screenHeight, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient background(0, 0, screenWidth, screenHeight);
    background.setColorAt(0, QColor(30, 60, 110));
    background.setColorAt(1, QColor(120, 40, 90));
    p.fillRect(image.rect(), background);
    QRandomGenerator random(7);
    for (int w = 0; w < 6; ++w) {
        const QRect frame(60 + w * 280, 80 + w * 110, 760, 520);
        p.fillRect(frame, QColor(245, 245, 245));
        p.fillRect(QRect(frame.topLeft(), QSize(frame.width(), 32)), QColor(60, 60, 70));
        p.setPen(Qt::black);
        for (int line = 0; line < 22; ++line) {
            p.drawText(frame.x() + 16, frame.y() + 56 + line * 20,
                       u"第 %1 行 The quick brown fox jumps over the lazy dog 0123456789"_s.arg(line));
        }
    }
    for (int y = 700; y < 1040; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 1300; x < 1880; ++x) {
            const int base = (x * 3 + y * 2) % 255;
            const int noise = int(random.bounded(40));
            row[x] = qRgb(std::min(255, base / 2 + noise), std::min(255, 90 + noise), std::min(255, 255 - base / 3));
        }
    }
    return image;
}

// Draws `picture` with its top left at `at` and waits until the server has.
void showPicture(const QImage& picture, QPoint at = QPoint(0, 0))
{
    XImage* image = XCreateImage(g_display, DefaultVisual(g_display, DefaultScreen(g_display)), 24, ZPixmap, 0,
                                 const_cast<char*>(reinterpret_cast<const char*>(picture.constBits())),
                                 unsigned(picture.width()), unsigned(picture.height()), 32,
                                 int(picture.bytesPerLine()));
    GC gc = XCreateGC(g_display, g_window, 0, nullptr);
    XPutImage(g_display, g_window, gc, image, 0, 0, at.x(), at.y(), unsigned(picture.width()),
              unsigned(picture.height()));
    XFreeGC(g_display, gc);
    image->data = nullptr;
    XDestroyImage(image);
    XSync(g_display, False);
}

// A small change, as a blinking caret or a clock makes. `wait` makes sure
// the server drew it; the UI-loop measure only sends it, as another
// application would.
void touchScreen(bool wait = true)
{
    GC gc = XCreateGC(g_display, g_window, 0, nullptr);
    XSetForeground(g_display, gc, (++g_counter & 1) ? 0xffffffUL : 0x000000UL);
    XFillRectangle(g_display, g_window, gc, 900, 500, 12, 20);
    XFreeGC(g_display, gc);
    if (wait) {
        XSync(g_display, False);
    } else {
        XFlush(g_display);
    }
}

// A change of every pixel: the picture and its mirror image in turns.
void changeWholeScreen()
{
    static const QImage mirrored = g_picture.mirrored(true, false);
    showPicture((++g_counter & 1) ? mirrored : g_picture);
}

/// The floor's encode of rows [top, bottom) of the screen fitted to
/// `target`: the bare shrink of the source rows they average (the raw one
/// by two thirds; Qt's smooth scale with `qtScale`, as context), then a
/// bare encode. Whether it wrote a picture.
bool rawScaleAndEncode(RawCompressor& raw, const uchar* bits, int stride, QSize target, int top, int bottom,
                       bool qtScale = false, int left = 0, int right = -1)
{
    // Columns [left, right) of the fitted picture are encoded; all by default.
    right = right < 0 ? target.width() : right;
    if (target.width() == screenWidth) {
        return raw.compress(bits + left * 4, stride, top, bottom - top, right - left) > 0;
    }
    if (!qtScale && target == QSize(screenWidth * 2 / 3, screenHeight * 2 / 3)) {
        static std::vector<uchar> shrunk(std::size_t(target.width()) * std::size_t(target.height()) * 4);
        rawShrinkByTwoThirds(bits, stride, screenWidth, shrunk.data(), target.width() * 4, top, bottom);
        return raw.compress(shrunk.data() + left * 4, target.width() * 4, top, bottom - top, right - left) > 0;
    }
    const int sourceTop = int(qint64(top) * screenHeight / target.height());
    const int sourceBottom = int((qint64(bottom) * screenHeight + target.height() - 1) / target.height());
    const QImage scaled =
        rawScale(bits, screenWidth, stride, sourceTop, sourceBottom - sourceTop, QSize(target.width(), bottom - top));
    return raw.compress(scaled.constBits() + left * 4, int(scaled.bytesPerLine()), 0, scaled.height(), right - left) >
           0;
}

CaptureRequest screenRequest(int maxDimension)
{
    CaptureRequest request;
    request.displayName = g_displayName;
    request.maxDimension = maxDimension;
    request.quality = 80;
    return request;
}

void floorEncode(benchmark::State& state)
{
    RawCompressor raw(screenWidth, screenHeight);
    for (auto _ : state) {
        raw.compress(g_picture.constBits(), int(g_picture.bytesPerLine()), 0, screenHeight, screenWidth);
    }
}

// The floor's shrink to 1280x720 and encode of the same picture; with
// `qtScale`, Qt's smooth scale instead (context: the product beats it).
void floorShrinkEncode(benchmark::State& state, bool qtScale)
{
    RawCompressor raw(screenWidth, screenHeight);
    const QSize target(screenWidth * 2 / 3, screenHeight * 2 / 3);
    for (auto _ : state) {
        if (!rawScaleAndEncode(raw, g_picture.constBits(), int(g_picture.bytesPerLine()), target, 0, target.height(),
                               qtScale)) {
            state.SkipWithError("the encode failed");
            return;
        }
    }
}

// The product's encoder on the same pixels as floorEncode.
void productEncode(benchmark::State& state)
{
    tessivo::JpegEncoder encoder;
    const tessivo::GrabbedImage image{g_picture.constBits(), screenWidth, screenHeight,
                                              int(g_picture.bytesPerLine())};
    qsizetype bytes = 0;
    for (auto _ : state) {
        const auto frame = encoder.encode(image, screenWidth, 80);
        bytes = frame ? frame->jpeg.size() : 0;
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = double(bytes);
}

// The strip encode of a change of every pixel, on the same pixels.
void productStripEncodeFull(benchmark::State& state)
{
    tessivo::JpegEncoder encoder;
    const tessivo::GrabbedImage image{g_picture.constBits(), screenWidth, screenHeight,
                                              int(g_picture.bytesPerLine())};
    const QRegion everything(0, 0, screenWidth, screenHeight);
    qsizetype bytes = 0;
    int strips = 0;
    for (auto _ : state) {
        const auto frame = encoder.encodeChanged(image, everything, screenWidth, 80);
        bytes = frame ? frame->jpeg.size() : 0;
        strips = encoder.lastEncodedIntervals();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = double(bytes);
    state.counters["intervals"] = double(strips);
}

// Made once and warmed up: the first grab into a fresh shared segment pays
// for the server's page faults, which a running capture has long paid.
std::unique_ptr<CaptureWorker> g_worker;

// One raw XShm grab of the whole screen, as bare as Xlib allows.
void floorGrab(benchmark::State& state)
{
    ShmGrab grab(g_display, screenWidth, screenHeight);
    for (int i = 0; i < 3; ++i) {
        XShmGetImage(g_display, DefaultRootWindow(g_display), grab.image, 0, 0, AllPlanes);
    }
    for (auto _ : state) {
        XShmGetImage(g_display, DefaultRootWindow(g_display), grab.image, 0, 0, AllPlanes);
        benchmark::DoNotOptimize(grab.image->data[0]);
    }
}

void captureThroughWorker(benchmark::State& state, bool changing, int maxDimension)
{
    CaptureWorker& worker = *g_worker;
    const CaptureRequest request = screenRequest(maxDimension);
    bool warmChangeSeen = true;
    for (int i = 0; i < 3; ++i) {
        changeWholeScreen();
        QFuture<CaptureResult> future = worker.capture(request);
        future.waitForFinished();
        warmChangeSeen = warmChangeSeen && future.result().ok() && !future.result().reused;
    }
    // The unchanged case must start from a picture of a screen that was
    // really drawn and seen, not from one that never changed at all.
    if (!warmChangeSeen) {
        state.SkipWithError("a change drawn during the warm-up was not captured");
        return;
    }
    qint64 reused = 0;
    for (auto _ : state) {
        if (changing) {
            state.PauseTiming();
            changeWholeScreen();
            state.ResumeTiming();
        }
        QFuture<CaptureResult> future = worker.capture(request);
        future.waitForFinished();
        reused += future.result().reused ? 1 : 0;
    }
    state.counters["reused"] = benchmark::Counter(double(reused), benchmark::Counter::kAvgIterations);
    // A changed screen must be encoded anew every time, an unchanged one never.
    if (reused != (changing ? 0 : qint64(state.iterations()))) {
        state.SkipWithError(changing ? "a changed screen came back as the previous picture"
                                     : "an unchanged screen was encoded again");
    }
}

using tessivo::bench::verdict;

// The product's capture and its floor (a bare XShm grab, the raw shrink by
// two thirds when fitted to 1280, and a raw encode of the very pixels
// grabbed) taken in turns on a screen that changes whole before each, so
// both see the same machine load and the same cache state. Fitted, the
// same floor with Qt's smooth scale is taken in turn too, as context.
// Every product sample must be a new picture of the fitted size.
void interleavedAgainstFloor(int maxDimension, int pairs)
{
    ShmGrab grab(g_display, screenWidth, screenHeight);
    RawCompressor raw(screenWidth, screenHeight);
    const CaptureRequest request = screenRequest(maxDimension);
    const QSize target = tessivo::JpegEncoder::fittedSize(screenWidth, screenHeight, maxDimension);
    const bool fitted = target.width() != screenWidth;
    std::vector<double> productEncodes;
    std::vector<double> floorEncodes;
    // CPU beside wall time, of every thread of the process: the product's
    // sample counts the worker and its strip threads (this one only waits
    // for the worker meanwhile), Qt's scale its pool if it uses one.
    std::vector<double> productCpu;
    std::vector<double> floorCpu;
    std::vector<double> qtFloor;
    std::vector<double> qtFloorCpu;
    int wrong = 0;
    tjhandle reader = tjInitDecompress();
    const auto floorSample = [&](bool qtScale) {
        const double cpuStart = cpuClockMs(CLOCK_PROCESS_CPUTIME_ID);
        QElapsedTimer timer;
        timer.start();
        XShmGetImage(g_display, DefaultRootWindow(g_display), grab.image, 0, 0, AllPlanes);
        const qint64 grabbed = timer.nsecsElapsed();
        wrong += rawScaleAndEncode(raw, reinterpret_cast<const uchar*>(grab.image->data), grab.image->bytes_per_line,
                                   target, 0, target.height(), qtScale)
                     ? 0
                     : 1;
        const qint64 done = timer.nsecsElapsed();
        (qtScale ? qtFloorCpu : floorCpu).push_back(cpuClockMs(CLOCK_PROCESS_CPUTIME_ID) - cpuStart);
        if (!qtScale) {
            floorEncodes.push_back(double(done - grabbed) / 1e6);
        }
        return double(done) / 1e6;
    };
    const auto productSample = [&] {
        const double cpuStart = cpuClockMs(CLOCK_PROCESS_CPUTIME_ID);
        QElapsedTimer timer;
        timer.start();
        QFuture<CaptureResult> future = g_worker->capture(request);
        future.waitForFinished();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        productCpu.push_back(cpuClockMs(CLOCK_PROCESS_CPUTIME_ID) - cpuStart);
        const CaptureResult& result = future.result();
        productEncodes.push_back(result.encodeMs);
        int width = 0;
        int height = 0;
        int sampling = 0;
        const bool whole =
            result.ok() && !result.reused &&
            tjDecompressHeader2(reader, reinterpret_cast<unsigned char*>(const_cast<char*>(result.frame.jpeg.constData())),
                                (unsigned long)result.frame.jpeg.size(), &width, &height, &sampling) == 0 &&
            QSize(width, height) == target;
        wrong += whole ? 0 : 1;
        return ms;
    };
    for (int i = 0; i < 3; ++i) {
        changeWholeScreen();
        productSample();
        floorSample(false);
        if (fitted) {
            floorSample(true);
        }
    }
    productEncodes.clear();
    floorEncodes.clear();
    productCpu.clear();
    floorCpu.clear();
    qtFloorCpu.clear();
    wrong = 0;
    std::vector<double> product;
    std::vector<double> floor;
    std::vector<double> ratios;
    for (int i = 0; i < pairs; ++i) {
        // Alternating who goes first keeps a warm-cache advantage from
        // favouring either side.
        double p = 0;
        double f = 0;
        changeWholeScreen();
        if (i % 2 == 0) {
            p = productSample();
            changeWholeScreen();
            f = floorSample(false);
        } else {
            f = floorSample(false);
            changeWholeScreen();
            p = productSample();
        }
        if (fitted) {
            // On the screen as it is: another change would bring back the
            // picture the product saw last, which it would rightly reuse.
            qtFloor.push_back(floorSample(true));
        }
        product.push_back(p);
        floor.push_back(f);
        ratios.push_back(p / f);
    }
    tjDestroy(reader);
    const double wallRatio = medianOf(product) / medianOf(floor);
    const double cpuRatio = medianOf(floorCpu) > 0 ? medianOf(productCpu) / medianOf(floorCpu) : 0.0;
    std::printf("interleaved, %d pairs, fit %d px: capture %.3f ms, floor (grab + %sencode of the same "
                "pixels) %.3f ms, ratio of medians %.2fx (median ratio %.2fx) <= 1.2x: %s\n",
                pairs, maxDimension, medianOf(product), fitted ? "raw shrink by two thirds + " : "",
                medianOf(floor), wallRatio, medianOf(ratios), verdict(wallRatio <= 1.2));
    std::printf("    CPU per capture, all threads: the product's %.3f ms, the floor's %.3f ms = %.2fx <= "
                "1.2x: %s\n",
                medianOf(productCpu), medianOf(floorCpu), cpuRatio, verdict(cpuRatio <= 1.2));
    std::printf("    of which encode: the product's %.3f ms (%sencode), the floor's single %sencode %.3f ms\n",
                medianOf(productEncodes), fitted ? "shrink and " : "", fitted ? "shrink and " : "",
                medianOf(floorEncodes));
    if (fitted) {
        std::printf("    context, not a floor: grab + Qt's smooth scale + encode %.3f ms wall, %.3f ms CPU "
                    "(the product's capture %.2fx of it)\n",
                    medianOf(qtFloor), medianOf(qtFloorCpu), medianOf(product) / medianOf(qtFloor));
    }
    std::printf("    work check: every product sample a new %dx%d picture, every floor sample encoded: %s\n",
                target.width(), target.height(), wrong == 0 ? "ok" : "FAILED");
}

// One glyph cell of typing: a new place along lines of text each time, in
// one of two colours, drawn and waited for.
QRect typeGlyph(int i)
{
    const QRect cell(100 + (i % 150) * 11, 120 + ((i / 150) % 40) * 22, 9, 16);
    GC gc = XCreateGC(g_display, g_window, 0, nullptr);
    XSetForeground(g_display, gc, (i & 1) ? 0xf0f0f0UL : 0x101010UL);
    XFillRectangle(g_display, g_window, gc, cell.x(), cell.y(), unsigned(cell.width()), unsigned(cell.height()));
    XFreeGC(g_display, gc);
    XSync(g_display, False);
    return cell;
}

// One frame of a 640x360 video playing in a box: a noisy picture of its own
// each time, drawn and waited for.
QRect playVideoFrame(int i)
{
    static const std::vector<QImage> frames = [] {
        std::vector<QImage> made;
        QRandomGenerator random(3);
        for (int f = 0; f < 4; ++f) {
            QImage frame(640, 360, QImage::Format_RGB32);
            for (int y = 0; y < frame.height(); ++y) {
                auto* row = reinterpret_cast<QRgb*>(frame.scanLine(y));
                for (int x = 0; x < frame.width(); ++x) {
                    const int noise = int(random.bounded(48));
                    row[x] = qRgb((x + f * 60) % 200 + noise, (y * 2 + f * 40) % 200 + noise, 120 + noise);
                }
            }
            made.push_back(frame);
        }
        return made;
    }();
    const QRect box(640, 360, 640, 360);
    showPicture(frames[std::size_t(i) % frames.size()], box.topLeft());
    return box;
}

QRect changeEverything(int)
{
    changeWholeScreen();
    return QRect(0, 0, screenWidth, screenHeight);
}

// One step of a full-screen scroll, as an editor's: what is shown moves up
// a line and a new line of words is drawn at the bottom, so the blank rows
// between lines stay as they were while every line moves.
QRect scrollScreen(int i)
{
    constexpr int line = 20;
    GC gc = XCreateGC(g_display, g_window, 0, nullptr);
    XCopyArea(g_display, g_window, g_window, gc, 0, line, screenWidth, screenHeight - line, 0, 0);
    XSetForeground(g_display, gc, 0xf4f4f4UL);
    XFillRectangle(g_display, g_window, gc, 0, screenHeight - line, screenWidth, line);
    XSetForeground(g_display, gc, 0x202020UL);
    QRandomGenerator random(quint32(i) + 1);
    for (int x = 40; x < screenWidth - 140;) {
        const int word = 16 + int(random.bounded(90));
        XFillRectangle(g_display, g_window, gc, x, screenHeight - line + 4, unsigned(word), 12);
        x += word + 9;
    }
    XFreeGC(g_display, gc);
    XSync(g_display, False);
    return QRect(0, 0, screenWidth, screenHeight);
}

// A kind of change on the screen, captured by the worker and by its floor:
// a bare XShm grab of the changed area, a bare scale (when fitted to a
// smaller size) of the source rows the intervals it touches average, and a
// bare single-thread encode of those intervals (of every row for a change of
// the whole screen).
struct Scene {
    const char* name;
    QRect (*draw)(int);
    // The intervals the change of this kind must touch, from its area.
    QRect area;
    bool glyph = false;
    Samples product;
    Samples floor;
    std::vector<double> strips; // intervals encoded
    std::vector<double> grabMs;
    std::vector<double> encodeMs;
};

// The restart intervals of a picture fitted to `target` that hold the
// pixels whose areas overlap `area` (as the proportion places them; the
// filter's taps may reach one interval further): their pixels and count.
struct Reached {
    QRect pixels;
    int bands = 0;
    int columns = 0;
};
Reached intervalsReached(QRect area, QSize target)
{
    const int width = tessivo::JpegEncoder::intervalWidth(target.width());
    constexpr int rows = tessivo::JpegEncoder::intervalRows;
    const int top = int(qint64(area.top()) * target.height() / screenHeight);
    const int bottom = int((qint64(area.bottom() + 1) * target.height() - 1) / screenHeight);
    const int left = int(qint64(area.left()) * target.width() / screenWidth);
    const int right = int((qint64(area.right() + 1) * target.width() - 1) / screenWidth);
    Reached reached;
    reached.bands = bottom / rows - top / rows + 1;
    reached.columns = right / width - left / width + 1;
    reached.pixels = QRect(QPoint(left / width * width, top / rows * rows),
                           QPoint(std::min((right / width + 1) * width, target.width()) - 1,
                                  std::min((bottom / rows + 1) * rows, target.height()) - 1));
    return reached;
}

// The screen as it is now, read whole, fitted and encoded in one piece, decoded.
QImage wholeEncodeOfTheScreen(ShmGrab& grab, int maxDimension)
{
    XShmGetImage(g_display, DefaultRootWindow(g_display), grab.image, 0, 0, AllPlanes);
    static tessivo::JpegEncoder whole(1);
    const auto frame = whole.encode({reinterpret_cast<const uchar*>(grab.image->data), screenWidth, screenHeight,
                                     grab.image->bytes_per_line},
                                    maxDimension, 80);
    return frame ? QImage::fromData(frame->jpeg) : QImage();
}

// A typed glyph, a video box and a scroll against a change of the whole
// screen, fitted to `maxDimension`, each through the worker and each beside
// its floor, all taken in turns on one screen. CPU counts every thread of
// this process: the product's the worker and its strip threads (this
// thread only waits meanwhile), a floor's this thread and Qt's pool if its
// scaler uses it. Untimed after each product sample, its picture is checked
// against a whole scale and encode of the screen.
void scenesAgainstFullFrame(int rounds, int maxDimension)
{
    const QRect screen(0, 0, screenWidth, screenHeight);
    std::vector<Scene> scenes = {
        {"one typed glyph", typeGlyph, QRect(), true, {}, {}, {}, {}, {}},
        {"a 640x360 video box", playVideoFrame, QRect(640, 360, 640, 360), false, {}, {}, {}, {}, {}},
        {"a full-screen scroll", scrollScreen, screen, false, {}, {}, {}, {}, {}},
        {"the whole screen", changeEverything, screen, false, {}, {}, {}, {}, {}},
    };
    ShmGrab full(g_display, screenWidth, screenHeight);
    ShmGrab check(g_display, screenWidth, screenHeight);
    RawCompressor raw(screenWidth, screenHeight);
    const CaptureRequest request = screenRequest(maxDimension);
    const QSize target = tessivo::JpegEncoder::fittedSize(screenWidth, screenHeight, maxDimension);
    int drawn = 0;
    bool workDone = true;
    bool pictureRight = true;
    const auto capture = [&] {
        QFuture<CaptureResult> future = g_worker->capture(request);
        future.waitForFinished();
        return future.result();
    };
    const auto productSample = [&](Scene& scene, bool keep) {
        scene.draw(drawn++);
        CaptureResult result;
        scene.product.take(CLOCK_PROCESS_CPUTIME_ID, [&] { result = capture(); });
        const Reached reached = intervalsReached(scene.area, target);
        const int intervals = result.encodedIntervals;
        const bool intervalsRight =
            scene.glyph ? intervals >= 1 && intervals <= 4
                        : intervals >= reached.bands * reached.columns &&
                              intervals <= (reached.bands + 1) * (reached.columns + 1);
        workDone = workDone && result.ok() && !result.reused && intervalsRight;
        if (keep) {
            scene.strips.push_back(result.encodedIntervals);
            scene.grabMs.push_back(result.grabMs);
            scene.encodeMs.push_back(result.encodeMs);
            pictureRight = pictureRight &&
                           QImage::fromData(result.frame.jpeg) == wholeEncodeOfTheScreen(check, maxDimension);
        }
    };
    const auto floorSample = [&](Scene& scene) {
        const QRect changed = scene.draw(drawn++);
        scene.floor.take(CLOCK_PROCESS_CPUTIME_ID, [&] {
            // The area alone, into the start of the segment.
            XImage* part = XShmCreateImage(g_display, DefaultVisual(g_display, DefaultScreen(g_display)), 24,
                                           ZPixmap, full.shm.shmaddr, &full.shm, unsigned(changed.width()),
                                           unsigned(changed.height()));
            XShmGetImage(g_display, DefaultRootWindow(g_display), part, changed.x(), changed.y(), AllPlanes);
            part->data = nullptr;
            XDestroyImage(part);
            const QRect reached = intervalsReached(changed, target).pixels;
            workDone = rawScaleAndEncode(raw, reinterpret_cast<const uchar*>(full.image->data),
                                         full.image->bytes_per_line, target, reached.top(), reached.bottom() + 1,
                                         false, reached.left(), reached.right() + 1) &&
                       workDone;
        });
        // The worker reads the floor's change untimed, so each of its
        // samples starts from a picture of the screen as it was.
        const bool absorbed = capture().ok();
        workDone = workDone && absorbed;
    };
    const int kinds = int(scenes.size()) * 2;
    const auto run = [&](int k, bool keep) {
        Scene& scene = scenes[std::size_t(k / 2)];
        if (k % 2 == 0) {
            productSample(scene, keep);
        } else {
            floorSample(scene);
        }
    };
    showPicture(g_picture);
    capture();
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < kinds; ++k) {
            run(k, false);
        }
    }
    for (Scene& scene : scenes) {
        scene.product = scene.floor = Samples();
    }
    workDone = true;
    // Who goes first turns round, so no kind gains from coming after another.
    for (int i = 0; i < rounds; ++i) {
        for (int k = 0; k < kinds; ++k) {
            run((i + k) % kinds, true);
        }
    }
    showPicture(g_picture);
    if (!workDone || !pictureRight) {
        std::printf("scenes, fit %d px: a sample did not do its work (reused, failed, other intervals: %s; a picture "
                    "unlike a whole scale and encode of the screen: %s)\n",
                    maxDimension, workDone ? "no" : "yes", pictureRight ? "no" : "yes");
        return;
    }
    const Scene& whole = scenes.back();
    std::printf("scenes against a change of the whole screen, fitted to %dx%d, interleaved, %d rounds, medians "
                "(CPU: all threads; floor: bare grab of the changed area + %sbare single-thread encode of the "
                "intervals it touches); every product picture equals a whole scale + encode of the screen:\n",
                target.width(), target.height(), rounds,
                target.width() == screenWidth ? "" : "raw shrink by two thirds of the rows they average + ");
    for (const Scene& scene : scenes) {
        const double wallRatio = scene.product.wall() / scene.floor.wall();
        const double cpuRatio = scene.product.cpu() / scene.floor.cpu();
        std::printf("    %s (%.0f intervals): capture %.3f ms wall, %.3f ms CPU (%.1f %% of a core at 30/s); floor "
                    "%.3f ms wall, %.3f ms CPU = %.2fx wall, %.2fx CPU <= 1.2x: %s\n",
                    scene.name, medianOf(scene.strips), scene.product.wall(), scene.product.cpu(),
                    scene.product.cpu() * 3, scene.floor.wall(), scene.floor.cpu(), wallRatio, cpuRatio,
                    verdict(wallRatio <= 1.2 && cpuRatio <= 1.2));
        std::printf("        the worker's own steps: grab %.3f ms, %sencode and splice %.3f ms\n",
                    medianOf(scene.grabMs), target.width() == screenWidth ? "" : "scale, ", medianOf(scene.encodeMs));
        if (&scene != &whole) {
            std::printf("        / the whole screen's: %.3fx wall, %.3fx CPU; the floors' %.3fx wall, %.3fx CPU\n",
                        scene.product.wall() / whole.product.wall(), scene.product.cpu() / whole.product.cpu(),
                        scene.floor.wall() / whole.floor.wall(), scene.floor.cpu() / whole.floor.cpu());
        }
    }
    const double glyphWall = scenes.front().product.wall() / whole.product.wall();
    const double glyphCpu = scenes.front().product.cpu() / whole.product.cpu();
    std::printf("    one glyph's grab + encode / a full frame's: %.3fx wall, %.3fx CPU <= 0.15x: %s\n", glyphWall,
                glyphCpu, verdict(glyphWall <= 0.15 && glyphCpu <= 0.15));
}

// Collects the medians (wall, and CPU of the whole process) so the ratios
// can be printed after the table.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> medians;
    std::map<std::string, double> cpuMedians;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.aggregate_name == "median") {
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
                cpuMedians[run.run_name.function_name] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

QCoro::Task<int> captureLoop(tessivo::native::DesktopHostHandler& handler, int count)
{
    QVariantMap arguments;
    arguments.insert(QStringLiteral("generation"), 1);
    arguments.insert(QStringLiteral("maxDimension"), 1920);
    arguments.insert(QStringLiteral("quality"), 0.8);
    const QString method = QStringLiteral("captureScreen");
    int frames = 0;
    for (int i = 0; i < count; ++i) {
        touchScreen(false);
        QElapsedTimer inHandler;
        inHandler.start();
        QCoro::Task<QVariant> call = handler.handle(method, arguments);
        g_maxHandlerStartMs = std::max(g_maxHandlerStartMs, double(inHandler.nsecsElapsed()) / 1e6);
        const QVariant answer = co_await std::move(call);
        const QVariantMap frame = answer.toMap();
        frames += frame.value(u"bytes"_s).toByteArray().isEmpty() ? 0 : 1;
        // The host asks every 100 ms; back to back is the harder case.
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    }
    co_return frames;
}

// Largest gap between ticks of a 1 ms timer while `work` runs on the loop.
template<typename Work>
double maxStallMs(Work work)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 worst = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    tick.start();
    work();
    tick.stop();
    return double(worst) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tessivo::test::XvfbServer xvfb(u"%1x%2x24"_s.arg(screenWidth).arg(screenHeight));
    if (!xvfb.isRunning()) {
        std::fprintf(stderr, "capture_bench: Xvfb did not start\n");
        return 1;
    }
    g_displayName = xvfb.display();
    g_display = XOpenDisplay(g_displayName.toLocal8Bit().constData());
    if (!g_display) {
        std::fprintf(stderr, "capture_bench: cannot open %s\n", qPrintable(g_displayName));
        return 1;
    }
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    g_window = XCreateWindow(g_display, DefaultRootWindow(g_display), 0, 0, screenWidth, screenHeight, 0,
                             CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(g_display, g_window);
    XSync(g_display, False);
    g_picture = desktopPicture();
    showPicture(g_picture);

    g_worker = std::make_unique<CaptureWorker>();

    // CPU: of the whole process, so the product's worker and strip threads count.
    const auto configure = [](benchmark::internal::Benchmark* b) {
        b->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MeasureProcessCPUTime()
            ->Repetitions(9)
            ->ReportAggregatesOnly(true)
            ->MinTime(0.3);
    };
    configure(benchmark::RegisterBenchmark("floor_jpeg_encode_q80_420", floorEncode));
    configure(benchmark::RegisterBenchmark("floor_xshm_grab", floorGrab));
    configure(benchmark::RegisterBenchmark("floor_raw_shrink_encode_1280",
                                           [](benchmark::State& s) { floorShrinkEncode(s, false); }));
    configure(benchmark::RegisterBenchmark("context_qt_smooth_scale_encode_1280",
                                           [](benchmark::State& s) { floorShrinkEncode(s, true); }));
    configure(benchmark::RegisterBenchmark("product_jpeg_encode_q80_420", productEncode));
    configure(benchmark::RegisterBenchmark("product_strip_encode_every_strip", productStripEncodeFull));
    configure(benchmark::RegisterBenchmark("grab_scale_encode_changed",
                                           [](benchmark::State& s) { captureThroughWorker(s, true, 1920); }));
    configure(benchmark::RegisterBenchmark("grab_unchanged_reuse",
                                           [](benchmark::State& s) { captureThroughWorker(s, false, 1920); }));
    configure(benchmark::RegisterBenchmark("grab_scale_encode_changed_fit_1280",
                                           [](benchmark::State& s) { captureThroughWorker(s, true, 1280); }));

    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto median = [&](const char* name) {
        const auto it = reporter.medians.find(name);
        return it == reporter.medians.end() ? 0.0 : it->second;
    };
    const auto cpu = [&](const char* name) {
        const auto it = reporter.cpuMedians.find(name);
        return it == reporter.cpuMedians.end() ? 0.0 : it->second;
    };
    std::printf("\n");
    interleavedAgainstFloor(1920, 60);
    interleavedAgainstFloor(1280, 60);
    std::printf("\n");
    scenesAgainstFullFrame(60, 1920);
    std::printf("\n");
    scenesAgainstFullFrame(60, 1280);
    const double floor = median("floor_xshm_grab") + median("floor_jpeg_encode_q80_420");
    const double floorCpu = cpu("floor_xshm_grab") + cpu("floor_jpeg_encode_q80_420");
    if (floor > 0 && floorCpu > 0) {
        std::printf("\nfloor (one XShm grab + raw encode q80 4:2:0): %.3f ms wall, %.3f ms CPU (the grab's copy is "
                    "the X server's, on either side)\n",
                    floor, floorCpu);
        std::printf("the product's encode of the same picture:  %.3f ms = %.2fx the raw encode %.3f ms; CPU %.3f "
                    "ms = %.2fx\n",
                    median("product_jpeg_encode_q80_420"),
                    median("product_jpeg_encode_q80_420") / median("floor_jpeg_encode_q80_420"),
                    median("floor_jpeg_encode_q80_420"), cpu("product_jpeg_encode_q80_420"),
                    cpu("product_jpeg_encode_q80_420") / cpu("floor_jpeg_encode_q80_420"));
        std::printf("the strip encode of a change of every pixel: %.3f ms = %.2fx the raw encode; CPU %.3f ms = "
                    "%.2fx\n",
                    median("product_strip_encode_every_strip"),
                    median("product_strip_encode_every_strip") / median("floor_jpeg_encode_q80_420"),
                    cpu("product_strip_encode_every_strip"),
                    cpu("product_strip_encode_every_strip") / cpu("floor_jpeg_encode_q80_420"));
        // Wall and CPU each against the floor's, both within the budget.
        const auto line = [&](const char* label, const char* name, double wallFloor, double cpuFloor,
                              double budget, const char* floorName) {
            const double wallRatio = median(name) / wallFloor;
            const double cpuRatio = cpu(name) / cpuFloor;
            std::printf("%-44s %.3f ms = %.2fx, CPU %.3f ms = %.2fx %s <= %.1fx: %s\n", label, median(name),
                        wallRatio, cpu(name), cpuRatio, floorName, budget,
                        verdict(wallRatio <= budget && cpuRatio <= budget));
        };
        line("grab + scale + encode (changed screen):", "grab_scale_encode_changed", floor, floorCpu, 1.2,
             "the floor's");
        line("unchanged screen, previous JPEG reused:", "grab_unchanged_reuse", floor, floorCpu, 0.2,
             "the floor's");
        const double fitFloor = median("floor_xshm_grab") + median("floor_raw_shrink_encode_1280");
        const double fitFloorCpu = cpu("floor_xshm_grab") + cpu("floor_raw_shrink_encode_1280");
        line("fitted to 1280 px (scale + encode):", "grab_scale_encode_changed_fit_1280", fitFloor, fitFloorCpu,
             1.2, "its floor's (grab + raw shrink by two thirds + encode)");
        std::printf("    context: that floor with Qt's smooth scale for the shrink %.3f ms wall, %.3f ms CPU\n",
                    median("floor_xshm_grab") + median("context_qt_smooth_scale_encode_1280"),
                    cpu("floor_xshm_grab") + cpu("context_qt_smooth_scale_encode_1280"));
    }

    // The UI loop while the channel handler captures back to back.
    tessivo::X11DisplayTarget target(g_displayName);
    tessivo::native::DesktopHostHandler handler(target);
    QCoro::waitFor(handler.handle(u"setCaptureEnabled"_s, QVariantMap{{u"enabled"_s, true}, {u"generation"_s, 1}}));
    // Warm: the first grabs into fresh shared memory pay the server's page faults.
    QCoro::waitFor(captureLoop(handler, 3));
    g_maxHandlerStartMs = 0;
    constexpr int captures = 120;
    int frames = 0;
    const double idle = maxStallMs([] { QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(1500))); });
    const double busy = maxStallMs([&] { frames = QCoro::waitFor(captureLoop(handler, captures)); });
    std::printf("UI loop max stall: %.2f ms while capturing %d frames (%d answered), %.2f ms idle, <= 16 ms: %s\n",
                busy, captures, frames, idle, verdict(busy <= 16 && frames == captures));
    std::printf("longest UI-thread part of one capture call (until it waits for the worker): %.2f ms\n",
                g_maxHandlerStartMs);

    g_worker.reset();
    XDestroyWindow(g_display, g_window);
    XCloseDisplay(g_display);
    return 0;
}
