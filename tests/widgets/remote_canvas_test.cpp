/*
 * Tests RemoteCanvas, the widget that shows a remote session's encoded frames, together with its
 * background CanvasDecodeWorker and the CanvasJpegDecoder. The fixture builds a 400 x 100 canvas
 * on a FakeClock with a 160 x 90 quadrant frame. It records the tapped, longPressed and dragged
 * signals, whose points are fractions of the frame. Tests cover letterboxing, input mapping and
 * thresholds, timed gestures, decoding only the latest frame at the size shown, and failure
 * display. Others cover badges and the placeholder, quarter turns, repaints of changed strips, and
 * decodes that outlive a cleared or destroyed canvas.
 */
#include "widgets/remote_canvas.h"

#include "media/canvas_jpeg_decoder.h"
#include "media/jpeg_encoder.h"
#include "utils/debug_log.h"
#include "widgets/canvas_badge.h"
#include "widgets/canvas_decode_worker.h"
#include "widgets/canvas_placeholder.h"

#include "support/canvas_decodes.h"
#include "support/fake_clock.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

// The four colours differ widely in at least one channel, so nearColor's tolerance still tells
// them apart after JPEG loss.
const QColor red(220, 30, 30);
const QColor green(30, 200, 60);
const QColor blue(30, 60, 220);
const QColor yellow(240, 220, 20);

/// A frame of four coloured quadrants, encoded.
QByteArray quadrantFrame(int width, int height, const char* format = "PNG")
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 2, red);
    // width - width / 2 takes in an odd remainder, so the quadrants always tile the whole image.
    painter.fillRect(width / 2, 0, width - width / 2, height / 2, green);
    painter.fillRect(0, height / 2, width / 2, height - height / 2, blue);
    painter.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, yellow);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return bytes;
}

bool nearColor(QColor a, QColor b)
{
    // The difference must be strictly under 40 in each channel. For example, (220, 30, 30) against
    // (255, 0, 0) differs by 35, 30 and 30 and counts as near, while a difference of exactly 40
    // does not.
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

void mouse(QWidget& widget, QEvent::Type type, QPointF position)
{
    // Press and release name the left button as the one that changed. A move names none, and a
    // release reports no buttons still held.
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    // sendEvent delivers the event synchronously, so the canvas reacts before this returns, with
    // no event loop needed.
    QMouseEvent event(type, position, widget.mapToGlobal(position), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}

struct CanvasFixture : ::testing::Test {
    FakeClock clock;
    RemoteCanvas canvas{u"session-1"_s, clock};
    std::vector<QPointF> taps;
    std::vector<QPointF> longPresses;
    std::vector<std::pair<QPointF, QPointF>> drags;

    CanvasFixture()
    {
        // 400 x 100 with a 16:9 frame: picture 177.78 wide from x 111.11.
        canvas.resize(400, 100);
        canvas.show();
        // The frame size is passed apart from the bytes, and it shapes the picture rectangle; 0 x
        // 0 gives a square, as the badge test shows.
        canvas.setFrame(quadrantFrame(160, 90), 160, 90);
        QObject::connect(&canvas, &RemoteCanvas::tapped, [this](QPointF p) { taps.push_back(p); });
        QObject::connect(&canvas, &RemoteCanvas::longPressed,
                         [this](QPointF p) { longPresses.push_back(p); });
        QObject::connect(&canvas, &RemoteCanvas::dragged,
                         [this](QPointF a, QPointF b) { drags.emplace_back(a, b); });
    }

    void click(QPointF p)
    {
        mouse(canvas, QEvent::MouseButtonPress, p);
        mouse(canvas, QEvent::MouseButtonRelease, p);
    }

    void drag(std::initializer_list<QPointF> path)
    {
        const QPointF* points = path.begin();
        mouse(canvas, QEvent::MouseButtonPress, points[0]);
        for (size_t i = 1; i < path.size(); ++i) {
            mouse(canvas, QEvent::MouseMove, points[i]);
        }
        // The release comes at the last point, so a one-point path is a press and release in
        // place.
        mouse(canvas, QEvent::MouseButtonRelease, points[path.size() - 1]);
    }

    QRectF rect() const { return canvas.pictureRect(); }
};

TEST_F(CanvasFixture, PaintsThePictureLetterboxedOnBlack)
{
    ASSERT_NEAR(rect().left(), 111.11, 0.01);
    ASSERT_NEAR(rect().width(), 177.78, 0.01);
    const QImage shot = settledShot(canvas);
    // Points just outside the picture (x 105 and 295) must be black. Points just inside its
    // corners (113, 2 and 287, 98) must carry that corner quadrant's colour.
    const struct {
        QPoint at;
        QColor colour;
    } probes[] = {
        {{50, 50}, Qt::black},  {{105, 80}, Qt::black}, {{295, 80}, Qt::black},
        {{390, 90}, Qt::black}, {{150, 20}, red},       {{250, 20}, green},
        {{150, 80}, blue},      {{250, 80}, yellow},    {{113, 2}, red},
        {{287, 98}, yellow},
    };
    for (const auto& probe : probes) {
        EXPECT_TRUE(nearColor(shot.pixelColor(probe.at), probe.colour))
            << probe.at.x() << "," << probe.at.y() << " is "
            << shot.pixelColor(probe.at).name().toStdString();
    }
    // One frame was set, so it is painted once.
    EXPECT_EQ(canvas.paintedFrames(), 1);
}

TEST_F(CanvasFixture, TapsArriveAsFractionsOfTheFrame)
{
    QStringList log;
    // Each accepted tap writes exactly one debug line with the fractions to three decimals; a
    // rejected point writes nothing.
    DebugLogCapture capture([&](const QString& line) { log << line; });
    // The picture is half-open: its left and top edges accept taps at fraction 0, but x =
    // rect().right() (288.89), y 100 and the black bar fall outside. For example, the centre (200,
    // 50) maps to ((200 - 111.11) / 177.78, 50 / 100) = (0.5, 0.5).
    const struct {
        const char* label;
        QPointF at;
        std::optional<QPointF> expected;
    } cases[] = {
        {"centre", {200, 50}, QPointF(0.5, 0.5)},
        {"left edge line", {rect().left(), 25}, QPointF(0, 0.25)},
        {"top left corner", {rect().left(), 0}, QPointF(0, 0)},
        {"right edge line", {rect().right(), 50}, std::nullopt},
        {"bottom edge line", {200, 100}, std::nullopt},
        {"black bar", {40, 50}, std::nullopt},
    };
    for (const auto& c : cases) {
        taps.clear();
        log.clear();
        click(c.at);
        if (!c.expected) {
            EXPECT_TRUE(taps.empty()) << c.label;
            EXPECT_TRUE(log.isEmpty()) << c.label;
            continue;
        }
        ASSERT_EQ(taps.size(), 1u) << c.label;
        EXPECT_NEAR(taps[0].x(), c.expected->x(), 1e-6) << c.label;
        EXPECT_NEAR(taps[0].y(), c.expected->y(), 1e-6) << c.label;
        ASSERT_EQ(log.size(), 1) << c.label;
        EXPECT_EQ(log[0], u"[Tessivo] tap at %1, %2"_s.arg(c.expected->x(), 0, 'f', 3)
                              .arg(c.expected->y(), 0, 'f', 3));
    }
}

TEST_F(CanvasFixture, DragsArriveClampedAndOnlyPastTheThreshold)
{
    ASSERT_EQ(canvas.dragThreshold(), 9); // offscreen ratio 1
    const qreal left = rect().left();
    const qreal right = rect().right();
    // The threshold is measured from press to release. 200 to 209 is exactly 9 px and counts,
    // while a path out to 240 and back to 208.9 ends 8.9 px away and sends nothing. The end point
    // is clamped into the frame: x 390 gives 1, x 10 gives 0, and y 20 gives 0.2. The start must
    // lie inside the picture, and rect().right() is already outside.
    const struct {
        const char* label;
        std::vector<QPointF> path;
        std::optional<std::pair<QPointF, QPointF>> expected;
    } cases[] = {
        {"inside",
         {{left, 50}, {left + rect().width() / 2, 75}},
         std::pair(QPointF(0, 0.5), QPointF(0.5, 0.75))},
        {"exactly the threshold",
         {{200, 50}, {209, 50}},
         std::pair(QPointF(0.5, 0.5), QPointF(0.5 + 9 / rect().width(), 0.5))},
        {"released beyond the right edge",
         {{200, 50}, {390, 20}},
         std::pair(QPointF(0.5, 0.5), QPointF(1, 0.2))},
        {"released beyond the left edge",
         {{200, 50}, {10, 50}},
         std::pair(QPointF(0.5, 0.5), QPointF(0, 0.5))},
        {"came back under the threshold", {{200, 50}, {240, 50}, {208.9, 50}}, std::nullopt},
        {"started in the black bar", {{50, 50}, {200, 50}}, std::nullopt},
        {"started beyond the right edge", {{right, 50}, {200, 50}}, std::nullopt},
    };
    for (const auto& c : cases) {
        drags.clear();
        taps.clear();
        mouse(canvas, QEvent::MouseButtonPress, c.path.front());
        for (size_t i = 1; i < c.path.size(); ++i) {
            mouse(canvas, QEvent::MouseMove, c.path[i]);
        }
        mouse(canvas, QEvent::MouseButtonRelease, c.path.back());
        EXPECT_TRUE(taps.empty()) << c.label; // a drag is never a tap
        if (!c.expected) {
            EXPECT_TRUE(drags.empty()) << c.label;
            continue;
        }
        ASSERT_EQ(drags.size(), 1u) << c.label;
        EXPECT_NEAR(drags[0].first.x(), c.expected->first.x(), 1e-6) << c.label;
        EXPECT_NEAR(drags[0].first.y(), c.expected->first.y(), 1e-6) << c.label;
        EXPECT_NEAR(drags[0].second.x(), c.expected->second.x(), 1e-6) << c.label;
        EXPECT_NEAR(drags[0].second.y(), c.expected->second.y(), 1e-6) << c.label;
    }
}

TEST_F(CanvasFixture, LongPressAndDoubleTap)
{
    mouse(canvas, QEvent::MouseButtonPress, {200, 25});
    // Holding for 500 ms on the FakeClock fires the long press while the button is still down, at
    // (200, 25), which is the fraction (0.5, 0.25). The release after it adds no tap.
    clock.advance(500);
    ASSERT_EQ(longPresses.size(), 1u);
    EXPECT_NEAR(longPresses[0].x(), 0.5, 1e-6);
    EXPECT_NEAR(longPresses[0].y(), 0.25, 1e-6);
    mouse(canvas, QEvent::MouseButtonRelease, {200, 25});
    EXPECT_TRUE(taps.empty());

    // With a double-tap handler around it a tap waits, and a double tap is no tap.
    canvas.setDoubleTapEnabled(true);
    // Timeline: a single click gives its tap only after 300 ms pass without a second click. Two
    // clicks 100 ms apart make one double tap and no tap, even after 1000 ms more.
    int doubles = 0;
    QObject::connect(&canvas, &RemoteCanvas::doubleTapped, [&] { ++doubles; });
    click({200, 50});
    EXPECT_TRUE(taps.empty());
    clock.advance(300);
    EXPECT_EQ(taps.size(), 1u);
    click({200, 50});
    clock.advance(100);
    click({200, 50});
    clock.advance(1000);
    EXPECT_EQ(doubles, 1);
    EXPECT_EQ(taps.size(), 1u);
}

TEST_F(CanvasFixture, DecodesOnlyWhatIsPaintedAtTheShownSize)
{
    settledShot(canvas);
    // The fixture's first frame is decoded once, by the first settled paint.
    ASSERT_EQ(canvas.decodedFrames(), 1);
    // Frames that arrive between two paints are never decoded.
    const QByteArray big = quadrantFrame(1920, 1080, "JPEG");
    // Two frames arrive before the next paint. The 160 x 90 one is replaced before any decode, so
    // the count stays 1 until the 1920 x 1080 frame is decoded for the paint.
    canvas.setFrame(quadrantFrame(160, 90, "JPEG"), 160, 90);
    canvas.setFrame(big, 1920, 1080);
    EXPECT_EQ(canvas.decodedFrames(), 1);
    const QImage shot = settledShot(canvas);
    EXPECT_EQ(canvas.decodedFrames(), 2);
    EXPECT_EQ(canvas.paintedFrames(), 2);
    // Shown 178 x 100: decoded at the 1/8 reduction that still covers it.
    EXPECT_EQ(canvas.decodedSize(), QSize(240, 135));
    EXPECT_TRUE(nearColor(shot.pixelColor(150, 20), red));
    // Repainting the same frame decodes nothing; a larger canvas decodes anew.
    settledShot(canvas);
    EXPECT_EQ(canvas.decodedFrames(), 2);
    // At 1000 x 1000 the picture is 1000 x 562.5. A half-size decode (960 x 540) no longer covers
    // that, so the full 1920 x 1080 is decoded. paintedFrames stays 2 because the frame is the
    // same one.
    canvas.resize(1000, 1000);
    settledShot(canvas);
    EXPECT_EQ(canvas.decodedFrames(), 3);
    EXPECT_EQ(canvas.decodedSize(), QSize(1920, 1080));
    EXPECT_EQ(canvas.paintedFrames(), 2);
}

TEST_F(CanvasFixture, UndecodableFrameShowsTheFailureUntilOneDecodes)
{
    settledShot(canvas);
    QByteArray broken = quadrantFrame(160, 90, "PNG");
    broken.truncate(60); // header intact, pixels gone
    canvas.setFrame(broken, 160, 90);
    QImage shot = settledShot(canvas);
    EXPECT_TRUE(canvas.decodeFailed());
    // The old picture is gone from the rectangle; its corners are black.
    EXPECT_TRUE(nearColor(shot.pixelColor(113, 2), Qt::black));
    EXPECT_TRUE(nearColor(shot.pixelColor(287, 98), Qt::black));

    const QByteArray notAnImage("not an image at all");
    // Bytes that are no image at all also set the failure flag.
    canvas.setFrame(notAnImage, 160, 90);
    settledShot(canvas);
    EXPECT_TRUE(canvas.decodeFailed());

    // A frame that decodes clears the failure flag and is painted again.
    canvas.setFrame(quadrantFrame(160, 90), 160, 90);
    shot = settledShot(canvas);
    EXPECT_FALSE(canvas.decodeFailed());
    EXPECT_TRUE(nearColor(shot.pixelColor(150, 20), red));
}

TEST_F(CanvasFixture, BadgesAndPlaceholderFollowTheSession)
{
    // Picture from the very top: the size badge moves below the status
    // instead of under it.
    canvas.setStatus({u"重连中"_s, false, true, 0});
    EXPECT_GT(canvas.sizeBadge()->y(), 12);
    EXPECT_FALSE(canvas.sizeBadge()->geometry().intersects(canvas.connectionBadge()->geometry()));
    canvas.setStatus({u"在线"_s, true, false, 0});
    EXPECT_EQ(canvas.sizeBadge()->y(), 12);

    canvas.resize(400, 400); // picture 225 high from y 87.5
    EXPECT_TRUE(canvas.sizeBadge()->isVisibleTo(&canvas));
    EXPECT_EQ(canvas.sizeBadge()->text(), u"160 × 90"_s);
    EXPECT_EQ(canvas.sizeBadge()->geometry().right() + 1, 400 - 18);
    EXPECT_EQ(canvas.sizeBadge()->y(), 100);
    // The connection badge stays hidden for this status; the offline statuses below show it at y
    // 18.
    EXPECT_FALSE(canvas.connectionBadge()->isVisibleTo(&canvas));

    const struct {
        bool reconnecting;
        CanvasBadge::Indicator indicator;
    } offline[] = {{true, CanvasBadge::Indicator::progressRing},
                   {false, CanvasBadge::Indicator::linkBroken}};
    for (const auto& c : offline) {
        canvas.setStatus({u"重连中"_s, false, c.reconnecting, 0});
        EXPECT_TRUE(canvas.connectionBadge()->isVisibleTo(&canvas));
        EXPECT_EQ(canvas.connectionBadge()->indicator(), c.indicator);
        EXPECT_EQ(canvas.connectionBadge()->text(), u"重连中"_s);
        EXPECT_EQ(canvas.connectionBadge()->y(), 18);
    }

    canvas.setFrame(quadrantFrame(160, 90), 0, 0); // size unknown: a square, no size badge
    EXPECT_FALSE(canvas.sizeBadge()->isVisibleTo(&canvas));
    EXPECT_EQ(canvas.pictureRect(), QRectF(0, 0, 400, 400));

    // Clearing the frame shows the placeholder, titled with the session id given to the
    // constructor. Its status line repeats the status text, and an empty status gives the waiting
    // text.
    canvas.clearFrame();
    EXPECT_TRUE(canvas.placeholder()->isVisibleTo(&canvas));
    EXPECT_FALSE(canvas.connectionBadge()->isVisibleTo(&canvas));
    EXPECT_EQ(canvas.placeholder()->titleText(), u"已连接会话 session-1"_s);
    EXPECT_EQ(canvas.placeholder()->statusLine(), u"重连中"_s);
    canvas.setStatus({});
    EXPECT_EQ(canvas.placeholder()->statusLine(), u"等待远程画面..."_s);
    // No picture, no input.
    click({200, 200});
    EXPECT_TRUE(taps.empty());
}

TEST_F(CanvasFixture, QuarterTurnTurnsThePictureAndMapsInputBack)
{
    canvas.setStatus({u"在线"_s, true, false, 1});
    const QRectF r = rect(); // 90 x 160 shown: 56.25 wide
    ASSERT_NEAR(r.width(), 56.25, 0.01);
    // (400 - 56.25) / 2 = 171.875, so the turned picture is centred in the 400-wide canvas.
    ASSERT_NEAR(r.left(), 171.875, 0.01);
    const QImage shot = settledShot(canvas);
    // Clockwise: the frame's top left lands top right, its bottom left top left.
    const auto at = [&](qreal fx, qreal fy) {
        return shot.pixelColor(
            QPointF(r.left() + fx * r.width(), r.top() + fy * r.height()).toPoint());
    };
    EXPECT_TRUE(nearColor(at(0.75, 0.25), red));
    EXPECT_TRUE(nearColor(at(0.25, 0.25), blue));
    EXPECT_TRUE(nearColor(at(0.75, 0.75), green));
    EXPECT_TRUE(nearColor(at(0.25, 0.75), yellow));

    // Input is mapped back through the turn. The shown fractions (0.2, 0.7) become the frame point
    // (0.7, 1 - 0.2) = (0.7, 0.8).
    click({r.left() + 0.2 * r.width(), r.top() + 0.7 * r.height()});
    ASSERT_EQ(taps.size(), 1u);
    EXPECT_NEAR(taps[0].x(), 0.7, 1e-6);
    EXPECT_NEAR(taps[0].y(), 0.8, 1e-6);
}

QByteArray solidJpeg(QColor colour, int width = 1920, int height = 1080)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

} // namespace

TEST(CanvasDecodeWorker, ResultsComeInOrderEndingWithTheLatestAndNeverAfterDestruction)
{
    const QByteArray frames[] = {solidJpeg(red), solidJpeg(green), solidJpeg(blue)};
    std::vector<CanvasDecodeWorker::Result> results;
    auto worker = std::make_unique<CanvasDecodeWorker>(RemoteCanvas::maxDecodeSide);
    QObject::connect(worker.get(), &CanvasDecodeWorker::decoded,
                     [&](const CanvasDecodeWorker::Result& r) { results.push_back(r); });
    // Six jobs with tickets 1 to 6 cycle through red, green and blue, so ticket 6 is blue. Results
    // may skip stale jobs, but they must arrive in rising ticket order and end with ticket 6.
    for (quint64 i = 1; i <= 6; ++i) {
        worker->submit({i, i, frames[(i - 1) % 3], {1000, 562}, QImage::Format_RGB32});
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !results.empty() && results.back().ticket == 6; }));
    for (size_t i = 1; i < results.size(); ++i) {
        EXPECT_LT(results[i - 1].ticket, results[i].ticket);
    }
    const CanvasDecodeWorker::Result& last = results.back();
    // The picture is scaled to exactly the 1000 x 562 asked for. decodedSize reports a full 1920 x
    // 1080 decode because a half-size one (960 wide) would not cover it.
    ASSERT_EQ(last.picture.size(), QSize(1000, 562));
    EXPECT_EQ(last.decodedSize, QSize(1920, 1080));
    EXPECT_TRUE(nearColor(last.picture.pixelColor(500, 281), blue));

    // Destroyed with a decode running (or its result posted): nothing more.
    results.clear();
    worker->submit({7, 7, frames[0], {1280, 720}, QImage::Format_RGB32});
    // The worker is destroyed right after submitting, and no result may reach the slot afterwards;
    // the 50 ms wait gives a late delivery time to show up.
    worker.reset();
    QTest::qWait(50);
    EXPECT_TRUE(results.empty());
}

TEST(CanvasDecodeWorker, MatchesTheDeviceFormatOnceAndKeepsOpaquePicturesInRgb32)
{
    const QByteArray jpeg = solidJpeg(green, 64, 36);
    const struct {
        QImage::Format device;
        QImage::Format picture;
    } cases[] = {
        {QImage::Format_RGB32, QImage::Format_RGB32},
        {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32},
        {QImage::Format_RGB16, QImage::Format_RGB16},
    };
    for (const auto& c : cases) {
        const CanvasDecodeWorker::Result r =
            CanvasDecodeWorker::decodeNow({1, 1, jpeg, {32, 18}, c.device}, 16384);
        EXPECT_EQ(r.picture.format(), c.picture) << int(c.device);
        EXPECT_TRUE(nearColor(r.picture.pixelColor(16, 9), green)) << int(c.device);
    }
}

TEST(CanvasAsync, TheLatestFrameWinsAndDecodesOfAClearedPictureAreDropped)
{
    FakeClock clock;
    RemoteCanvas canvas(u"session-1"_s, clock);
    canvas.resize(1280, 720);
    canvas.show();
    QCoreApplication::processEvents();

    // A frame arriving while the previous one decodes is the one shown.
    canvas.setFrame(solidJpeg(red), 1920, 1080);
    QCoreApplication::processEvents();
    // The red frame's decode is in flight when green arrives. Green must be what is shown, with no
    // decode left pending and at most two frames painted.
    ASSERT_TRUE(canvas.decodePending());
    canvas.setFrame(solidJpeg(green), 1920, 1080);
    QImage shot = settledShot(canvas);
    EXPECT_TRUE(nearColor(shot.pixelColor(640, 360), green));
    EXPECT_FALSE(canvas.decodePending());
    EXPECT_LE(canvas.paintedFrames(), 2);

    // Cleared mid-decode: the late picture never shows, nor comes back
    // with the next session's first frame.
    canvas.setFrame(solidJpeg(blue), 1920, 1080);
    QCoreApplication::processEvents();
    // Cleared during the blue decode, the canvas shows the placeholder and resets decodedSize at
    // once. The late blue result is dropped, so the next decode counted is the yellow frame's.
    canvas.clearFrame();
    EXPECT_TRUE(canvas.placeholder()->isVisible());
    EXPECT_EQ(canvas.decodedSize(), QSize());
    const int decodedBefore = canvas.decodedFrames();
    canvas.setFrame(solidJpeg(yellow), 1920, 1080);
    shot = settledShot(canvas);
    EXPECT_TRUE(nearColor(shot.pixelColor(640, 360), yellow));
    EXPECT_EQ(canvas.decodedFrames(), decodedBefore + 1);
    canvas.clearFrame();
    // Set and cleared again before any paint, and then all decodes are waited out: nothing may
    // bring the blue picture back.
    canvas.setFrame(solidJpeg(blue), 1920, 1080);
    canvas.clearFrame();
    waitForCanvasDecodes();
    EXPECT_FALSE(canvas.hasPicture());
    EXPECT_EQ(canvas.decodedSize(), QSize());
    canvas.setFrame(solidJpeg(yellow), 1920, 1080);
    settledShot(canvas);

    // A hidden canvas decodes nothing until it is shown again.
    canvas.hide();
    const int decoded = canvas.decodedFrames();
    canvas.setFrame(solidJpeg(red), 1920, 1080);
    waitForCanvasDecodes();
    EXPECT_EQ(canvas.decodedFrames(), decoded);
    canvas.show();
    shot = settledShot(canvas);
    EXPECT_TRUE(nearColor(shot.pixelColor(640, 360), red));
}

namespace {

/// A canvas that notes the area of every paint.
class PaintNotingCanvas : public RemoteCanvas {
public:
    using RemoteCanvas::RemoteCanvas;
    // Each paint's rectangle is kept, so a test can measure how much of the widget a new frame
    // repainted.
    std::vector<QRect> paints;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        paints.push_back(event->rect());
        RemoteCanvas::paintEvent(event);
    }
};

/// As the desktop host sends a screen: in strips, only those `changed`
/// touches encoded again.
QByteArray hostFrame(JpegEncoder& encoder, const QImage& screen, const QRect& changed)
{
    // The screen is handed over as raw bits with its width, height and bytes per line.
    // encodeChanged re-encodes only the strips that changed touches, and an empty array stands for
    // no frame returned.
    const GrabbedImage grab{screen.constBits(), screen.width(), screen.height(),
                            int(screen.bytesPerLine())};
    const auto frame = encoder.encodeChanged(grab, changed, screen.width(), 80);
    return frame ? frame->jpeg : QByteArray();
}

} // namespace

TEST(CanvasAsync, AFewChangedStripsRepaintOnlyTheirRowsAndTheScreenShowsTheWholeFrame)
{
    // What reaches the screen (the window's pixels, not a fresh render of
    // the widget) after a change in a few strips must be the frame's whole
    // picture; the paint covers only the rows that changed when the picture
    // is drawn pixel for pixel, all of it when turned.
    QImage screen(1920, 1080, QImage::Format_RGB32);
    {
        QPainter painter(&screen);
        QLinearGradient sky(0, 0, 1920, 1080);
        sky.setColorAt(0, QColor(40, 90, 160));
        sky.setColorAt(1, QColor(200, 120, 60));
        painter.fillRect(screen.rect(), sky);
        painter.setPen(Qt::white);
        for (int y = 30; y < 1080; y += 40) {
            painter.drawText(20, y, u"Lines of text across the screen, 0123456789"_s);
        }
    }
    // A 40 x 20 patch, like a few typed characters, so only the strips around rows 482 to 501
    // change.
    const QRect typed(700, 482, 40, 20);
    const struct {
        const char* label;
        QSize canvas;
        int quarterTurns;
        bool fewRows;
    } cases[] = {
        {"shrunk", {1280, 720}, 0, true},
        {"own size", {1920, 1080}, 0, true},
        {"turned", {720, 1280}, 1, false},
    };
    for (const auto& c : cases) {
        JpegEncoder encoder;
        // The first frame covers the whole screen, so the second needs only the strips the patch
        // touches.
        const QByteArray before = hostFrame(encoder, screen, screen.rect());
        QImage next = screen;
        QPainter(&next).fillRect(typed, QColor(250, 250, 210));
        const QByteArray after = hostFrame(encoder, next, typed);
        ASSERT_FALSE(before.isEmpty());
        ASSERT_FALSE(after.isEmpty());

        FakeClock clock;
        PaintNotingCanvas canvas(u"session-1"_s, clock);
        canvas.resize(c.canvas);
        canvas.setStatus({u"在线"_s, true, false, c.quarterTurns});
        canvas.show();
        canvas.setFrame(before, 1920, 1080);
        settledShot(canvas);
        // Paints from the first frame are forgotten, so only the repaint of the partial frame is
        // measured.
        canvas.paints.clear();
        canvas.setFrame(after, 1920, 1080);
        waitForCanvasDecodes();
        ASSERT_FALSE(canvas.paints.empty()) << c.label;
        const QRect picture = canvas.pictureRect().toAlignedRect();
        QRegion painted;
        for (const QRect& paint : canvas.paints) {
            painted += paint;
        }
        // Shrunk or drawn pixel for pixel, the repaint must span under a tenth of the picture's
        // height, for example under 72 of 720 rows. Turned, it must cover the whole picture.
        if (c.fewRows) {
            EXPECT_LT(painted.boundingRect().height(), picture.height() / 10) << c.label;
        } else {
            EXPECT_TRUE(painted.contains(picture)) << c.label;
        }

        FakeClock freshClock;
        // A fresh canvas given only the second frame is the reference for how the whole picture
        // should look.
        RemoteCanvas fresh(u"session-1"_s, freshClock);
        fresh.resize(c.canvas);
        fresh.setStatus({u"在线"_s, true, false, c.quarterTurns});
        fresh.show();
        fresh.setFrame(after, 1920, 1080);
        const QImage expected = settledShot(fresh).convertToFormat(QImage::Format_RGB32);
        // The window's actual pixels are grabbed rather than a new render of the widget, so any
        // area left stale by a partial repaint would show.
        const QImage shown = canvas.screen()
                                 ->grabWindow(canvas.winId())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32)
                                 .copy(picture);
        EXPECT_TRUE(shown == expected.copy(picture)) << c.label;
    }
}

TEST(CanvasPaint, APictureConvertedIntoThePaintDeviceIsTheDecodersPicture)
{
    // A 4:2:0 frame, shrunk or at its own size, comes as its planes and is
    // converted straight into the 32-bit image being painted: the pixels of
    // the decoder's own RGB picture, only inside the region painted,
    // whatever the device's format, and the badge over it intact.
    QImage screen(1920, 1080, QImage::Format_RGB32);
    {
        QPainter painter(&screen);
        QLinearGradient sky(0, 0, 1920, 1080);
        sky.setColorAt(0, QColor(40, 90, 160));
        sky.setColorAt(1, QColor(200, 120, 60));
        painter.fillRect(screen.rect(), sky);
        painter.setPen(Qt::white);
        for (int y = 30; y < 1080; y += 40) {
            painter.drawText(20, y, u"Lines of text across the screen, 0123456789"_s);
        }
    }
    JpegEncoder encoder;
    const QByteArray frame = hostFrame(encoder, screen, screen.rect());
    ASSERT_FALSE(frame.isEmpty());
    // 1001 x 563 shrinks the frame to odd sizes, while 1920 x 1080 shows it at its own size.
    for (const QSize shown : {QSize(1001, 563), QSize(1920, 1080)}) {
        FakeClock clock;
        RemoteCanvas canvas(u"session-1"_s, clock);
        canvas.resize(shown);
        canvas.show();
        canvas.setFrame(frame, 1920, 1080);
        const QImage drawn = settledShot(canvas).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(canvas.decodedSize(), QSize(1920, 1080));
        ASSERT_TRUE(canvas.sizeBadge()->isVisible());
        // Beside the badge, the decoder's own RGB picture of the frame, in one
        // piece (groups of a picture at its own size leave their edges a
        // little off).
        const QImage picture = CanvasJpegDecoder(64, 1).decode(frame, {1920, 1080}, shown);
        ASSERT_EQ(canvas.pictureRect().toAlignedRect(), QRect(QPoint(0, 0), shown));
        const QRect badge = canvas.sizeBadge()->geometry();
        int unlike = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                // Every pixel outside the size badge must be identical to the reference.
                unlike += !badge.contains(x, y) && drawn.pixel(x, y) != picture.pixel(x, y);
            }
        }
        EXPECT_EQ(unlike, 0) << shown.width();
        const QColor unpainted(255, 0, 255);
        // Odd edges, so a part starts and ends inside a chroma sample; one
        // under the badge. The region's corner lands on the target's.
        const QRegion parts =
            QRegion(QRect(3, 7, 501, 300)) + QRect(600, 101, 399, 77) + QRect(850, 8, 151, 60);
        // QWidget::render places the region's bounding rectangle's top-left at the target offset.
        // So target pixel (x, y) is canvas pixel (x, y) + corner, here (3, 7).
        const QPoint corner = parts.boundingRect().topLeft();
        for (const QImage::Format format :
             {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
            QImage target(canvas.size(), format);
            target.fill(unpainted);
            canvas.render(&target, QPoint(), parts);
            const QImage got = target.convertToFormat(QImage::Format_RGB32);
            int wrong = 0;
            for (int y = 0; y < got.height(); ++y) {
                for (int x = 0; x < got.width(); ++x) {
                    const QPoint at = QPoint(x, y) + corner;
                    // Pixels inside the parts must match the settled shot, and every other pixel
                    // must keep the magenta fill, showing that nothing was painted outside the
                    // region.
                    const QRgb want = parts.contains(at) ? drawn.pixel(at) : unpainted.rgb();
                    wrong += got.pixel(x, y) != want;
                }
            }
            EXPECT_EQ(wrong, 0) << shown.width() << " " << int(format);
        }
    }
}

TEST(CanvasDecodeWorker, APictureForAHighDensityScreenIsTheDecodersOwnNotACopy)
{
    // The worker's decoder keeps its last picture to build the next on; a
    // device pixel ratio set on the shared picture afterwards would copy it
    // whole on every frame. Decoded twice, the same frame comes back as the
    // very same pixels, with the ratio asked for.
    QImage screen(1920, 1080, QImage::Format_RGB32);
    screen.fill(QColor(40, 90, 160));
    QPainter(&screen).fillRect(300, 300, 600, 200, QColor(250, 250, 210));
    JpegEncoder encoder;
    const QByteArray frame = hostFrame(encoder, screen, screen.rect());
    ASSERT_FALSE(frame.isEmpty());
    CanvasJpegDecoder decoder(CanvasJpegDecoder::defaultMinOverlapRows,
                              CanvasJpegDecoder::defaultThreads(),
                              CanvasJpegDecoder::FrameMode::ChangedIntervals);
    for (const qreal ratio : {2.0, 1.5}) {
        CanvasDecodeWorker::Job job{1, 1, frame, {1280, 720}, QImage::Format_RGB32, ratio};
        const CanvasDecodeWorker::Result first =
            CanvasDecodeWorker::decodeNow(job, RemoteCanvas::maxDecodeSide, nullptr, &decoder);
        job.ticket = 2;
        const CanvasDecodeWorker::Result again =
            CanvasDecodeWorker::decodeNow(job, RemoteCanvas::maxDecodeSide, nullptr, &decoder);
        ASSERT_EQ(first.picture.size(), QSize(1280, 720)) << ratio;
        EXPECT_EQ(first.picture.devicePixelRatio(), ratio);
        EXPECT_EQ(again.picture.devicePixelRatio(), ratio);
        // The same buffer address twice means the result shares the decoder's own picture instead
        // of a copy made just to set the ratio.
        EXPECT_EQ(first.picture.constBits(), again.picture.constBits()) << ratio;
    }
}

TEST(CanvasAsync, DestroyedWhileDecodingIsSafe)
{
    FakeClock clock;
    const QByteArray big = quadrantFrame(1920, 1080, "JPEG");
    for (int i = 0; i < 4; ++i) {
        // Each round destroys the canvas 0, 1, 2 or 3 ms into a large decode. It then processes
        // events, so any result posted meanwhile is delivered after destruction.
        auto canvas = std::make_unique<RemoteCanvas>(u"session-1"_s, clock);
        canvas->resize(1000, 562);
        canvas->show();
        canvas->setFrame(big, 1920, 1080);
        QCoreApplication::processEvents();
        ASSERT_TRUE(canvas->decodePending());
        // After 0..3 ms of decoding: a result may be posted or still coming.
        QTest::qSleep(i);
        canvas.reset();
        QCoreApplication::processEvents();
    }
    // A final wait lets any decode still running finish and post after the last canvas is gone;
    // the test passes if none of this crashes.
    QTest::qWait(30);
}
