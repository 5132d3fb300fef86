/*
 * Exercises ScreenGrabber against an X11TestScreen whose pixels the tests paint. Each grab returns
 * a picture of the whole screen or an area, and the grabber exposes counters (readCount,
 * partialReadCount) and results (unchangedSinceLastGrab, changedArea) that the tests compare step
 * by step. With damage reports a grab skips reading when nothing was drawn and reads only small
 * damaged rectangles into the kept picture. Hooks let a test draw in the middle of a grab. Without
 * damage reports every grab reads and a compare of the pixels decides what changed; resizes are
 * read whole through shared memory.
 */
#include "linux/screen_grabber.h"
#include "x11_test_screen.h"

#include <QColor>
#include <QImage>

#include <chrono>

#include <gtest/gtest.h>

using tessivo::GrabbedImage;
using tessivo::native::ScreenGrabber;
using tessivo::test::X11TestScreen;

namespace {

// Wraps the grabbed bits in a QImage without copying them, so it is only good while the
// GrabbedImage's buffer is alive.
QColor pixelAt(const GrabbedImage& image, QPoint at)
{
    return QImage(image.bits, image.width, image.height, image.stride, QImage::Format_RGB32).pixelColor(at);
}

class ScreenGrabberTest : public ::testing::Test {
protected:
    X11TestScreen screen;

    // A failed open is recorded with the grabber's error text; callers then ASSERT on the returned
    // pointer.
    std::unique_ptr<ScreenGrabber> open(ScreenGrabber::DamageReports damage)
    {
        QString error;
        auto grabber = ScreenGrabber::open(screen.displayName(), &error, damage);
        EXPECT_TRUE(grabber) << error.toStdString();
        return grabber;
    }

    void SetUp() override { ASSERT_TRUE(screen.ready()); }
};

TEST_F(ScreenGrabberTest, AStaticScreenIsNotReadAgainUntilSomethingIsDrawnOrTheAreaMoves)
{
    auto grabber = open(ScreenGrabber::DamageReports::Use);
    ASSERT_TRUE(grabber);
    ASSERT_TRUE(grabber->tracksDamage()) << "Xvfb reports damage";

    // The 6x6 spot starts at (1000, 600), so the probe at (1002, 602) is inside it and also in the
    // bottom-right quadrant of the 1920x1080 screen.
    const QRect spot(1000, 600, 6, 6);
    const QRect quarter(0, 0, 960, 540);
    struct Step {
        const char* what;
        std::function<void()> change;
        QRect area;
        bool reads;
        bool unchanged;
        bool spotWhite = false;
    };
    // Reads happen only on the first grab, after damage or for a new area. Damage for identical
    // pixels still costs a read, but the compare reports the picture unchanged. Asking for the
    // quarter area a second time with nothing drawn reads nothing.
    const std::vector<Step> steps = {
        {"first grab", nullptr, QRect(), true, false},
        {"nothing drawn", nullptr, QRect(), false, true},
        {"nothing drawn, again", nullptr, QRect(), false, true},
        {"a small change", [&] { screen.fill(spot, Qt::white); }, QRect(), true, false, true},
        {"nothing drawn after it", nullptr, QRect(), false, true, true},
        // Damage for pixels that end up the same: read, and the compare still
        // finds the picture unchanged.
        {"the same pixels drawn again", [&] { screen.fill(spot, Qt::white); }, QRect(), true, true, true},
        {"another area", nullptr, quarter, true, false},
        {"that area again", nullptr, quarter, false, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.change) {
            step.change();
        }
        const int before = grabber->readCount();
        const std::optional<GrabbedImage> image = grabber->grab(step.area);
        ASSERT_TRUE(image);
        EXPECT_EQ(grabber->readCount() - before, step.reads ? 1 : 0);
        EXPECT_EQ(grabber->unchangedSinceLastGrab(), step.unchanged);
        // An empty rectangle means the whole 1920-pixel-wide screen; any other area gives a
        // picture exactly its size.
        if (step.area.isEmpty()) {
            EXPECT_EQ(image->width, 1920);
            // Until the spot is painted white the probe shows the bottom-right quadrant's colour.
            const QColor expected = step.spotWhite ? QColor(Qt::white) : X11TestScreen::bottomRight;
            EXPECT_EQ(pixelAt(*image, QPoint(1002, 602)), expected);
        } else {
            EXPECT_EQ(QSize(image->width, image->height), step.area.size());
        }
    }
}

TEST_F(ScreenGrabberTest, AChangeDrawnWhileAGrabReadsIsReadByTheNextGrab)
{
    auto grabber = open(ScreenGrabber::DamageReports::Use);
    ASSERT_TRUE(grabber);
    ASSERT_TRUE(grabber->grab(QRect()));

    // The black fill forces a read. The hook then paints white at (100, 100) after that read, so
    // this grab still shows the top-left quadrant colour at (102, 102).
    screen.fill(QRect(0, 0, 8, 8), Qt::black);
    grabber->setAfterReadHook([&] { screen.fill(QRect(100, 100, 8, 8), Qt::white); });
    const std::optional<GrabbedImage> during = grabber->grab(QRect());
    ASSERT_TRUE(during);
    EXPECT_EQ(pixelAt(*during, QPoint(102, 102)), QColor(X11TestScreen::topLeft).rgb()) << "drawn after the read";
    grabber->setAfterReadHook(nullptr);

    // The late paint's damage must survive the grab, so the next grab reads once and finds the
    // picture changed.
    const int before = grabber->readCount();
    const std::optional<GrabbedImage> after = grabber->grab(QRect());
    ASSERT_TRUE(after);
    EXPECT_EQ(grabber->readCount(), before + 1);
    EXPECT_FALSE(grabber->unchangedSinceLastGrab());
    EXPECT_EQ(pixelAt(*after, QPoint(102, 102)), QColor(Qt::white).rgb());
}

// Something drawn just before a grab clears the damage, whose notice comes
// only after the read: read by that grab where it read the spot, else woken
// for and read by the next one.
TEST_F(ScreenGrabberTest, ADamageNoticeThatComesAfterTheReadIsNeverLost)
{
    // Painting this 200x200 block black before the grab makes it a partial read of just this area.
    // The hook then paints the late rectangle after the read but before the damage is cleared.
    const QRect read(100, 100, 200, 200);
    struct Case {
        const char* what;
        QRect late;
        bool inFirst;
    };
    const std::vector<Case> cases = {
        {"outside what the grab read", QRect(1500, 900, 8, 8), false},
        {"inside what the grab read", QRect(150, 150, 8, 8), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        screen.paintQuadrants();
        auto grabber = open(ScreenGrabber::DamageReports::Use);
        ASSERT_TRUE(grabber);
        ASSERT_TRUE(grabber->grab(QRect()));
        // Taken from a second grab with nothing drawn, so it holds the colour under the late
        // rectangle before the hook paints it.
        const QColor before = pixelAt(*grabber->grab(QRect()), c.late.center());

        screen.fill(read, Qt::black);
        grabber->setBeforeClearHook([&] { screen.fill(c.late, Qt::white); });
        const std::optional<GrabbedImage> first = grabber->grab(QRect());
        grabber->setBeforeClearHook(nullptr);
        ASSERT_TRUE(first);
        // Each case opens a new grabber, so exactly one partial read means this grab read only
        // damaged rectangles.
        EXPECT_EQ(grabber->partialReadCount(), 1);
        EXPECT_EQ(pixelAt(*first, read.topLeft()), QColor(Qt::black));
        EXPECT_EQ(pixelAt(*first, c.late.center()), c.inFirst ? QColor(Qt::white) : before);

        // The capture worker waits like this before its next grab.
        EXPECT_EQ(grabber->waitForDamage(std::chrono::milliseconds(c.inFirst ? 50 : 2'000)), !c.inFirst);
        const int reads = grabber->readCount();
        const std::optional<GrabbedImage> next = grabber->grab(QRect());
        ASSERT_TRUE(next);
        // In the inside case the next grab needs no read and still shows white, because the first
        // grab already read it.
        EXPECT_EQ(grabber->readCount() - reads, c.inFirst ? 0 : 1);
        EXPECT_EQ(pixelAt(*next, c.late.center()), QColor(Qt::white));
    }
}

// Each step draws, then grabs the whole screen: a small change is read as
// its damaged rectangle alone into the kept picture, a large one whole.
TEST_F(ScreenGrabberTest, DamageRectanglesAreReadAloneAndTellWhatChanged)
{
    auto grabber = open(ScreenGrabber::DamageReports::Use);
    ASSERT_TRUE(grabber);
    ASSERT_TRUE(grabber->grab(QRect()));
    const QRect screenArea(0, 0, 1920, 1080);
    const QRect glyph(1003, 605, 9, 16);
    const QRect box(200, 500, 640, 80);
    struct Step {
        const char* what;
        QList<std::pair<QRect, QColor>> drawn;
        bool partial;
        QRegion changed;
    };
    // In the last step the screen is already all white, so the 300x40 white fill changes nothing.
    // Only the black rows 20 to 29 differ, so the changed area is just QRect(0, 20, 300, 10).
    const std::vector<Step> steps = {
        {"one glyph", {{glyph, Qt::white}}, true, QRegion(glyph)},
        {"two glyphs far apart", {{glyph, Qt::black}, {QRect(20, 30, 9, 16), Qt::black}}, true,
         QRegion(glyph) + QRegion(QRect(20, 30, 9, 16))},
        {"a box across the middle", {{box, Qt::white}}, true, QRegion(box)},
        {"the same pixels drawn again", {{box, Qt::white}}, true, QRegion()},
        {"the whole screen", {{screenArea, Qt::white}}, false, QRegion(screenArea)},
        // Drawn over in part with the colour already there: only the rows
        // that differ count.
        {"a box half the same", {{QRect(0, 0, 300, 40), Qt::white}, {QRect(0, 20, 300, 10), Qt::black}}, true,
         QRegion(QRect(0, 20, 300, 10))},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        for (const auto& [rect, color] : step.drawn) {
            screen.fill(rect, color);
        }
        const int reads = grabber->readCount();
        const int partial = grabber->partialReadCount();
        const std::optional<GrabbedImage> image = grabber->grab(QRect());
        ASSERT_TRUE(image);
        EXPECT_EQ(grabber->readCount(), reads + 1);
        // Two far-apart glyphs still count as one partial read; filling the whole screen is read
        // whole, not partially.
        EXPECT_EQ(grabber->partialReadCount() - partial, step.partial ? 1 : 0);
        EXPECT_EQ(grabber->changedArea(), step.changed);
        EXPECT_EQ(grabber->unchangedSinceLastGrab(), step.changed.isEmpty());
        // The kept picture holds every change so far, read or not this time.
        ASSERT_EQ(QSize(image->width, image->height), screenArea.size());
        // For the last step the white rectangle's centre is (149, 19), just above the black rows,
        // so both colours can be checked.
        for (const auto& [rect, color] : step.drawn) {
            EXPECT_EQ(pixelAt(*image, rect.center()), color) << rect.x() << "," << rect.y();
        }
    }
    // The glyph painted black earlier reads white here because the full-screen fill covered it.
    EXPECT_EQ(pixelAt(*grabber->grab(QRect()), glyph.center()), QColor(Qt::white)) << "overwritten whole";

    // Another area (a moved or resized screen) is a new picture, all of it.
    const QRect other(0, 0, 1280, 720);
    screen.fill(QRect(10, 10, 4, 4), Qt::red);
    ASSERT_TRUE(grabber->grab(other));
    // A new area reports all of it as changed, not just the small red square drawn at (10, 10).
    EXPECT_EQ(grabber->changedArea(), QRegion(QRect(0, 0, 1280, 720)));
    EXPECT_FALSE(grabber->unchangedSinceLastGrab());
}

// Each step sets the screen's size and grabs the whole screen at once: the
// picture is all of the new screen, read through shared memory.
TEST_F(ScreenGrabberTest, AScreenThatChangesSizeIsGrabbedWholeAtItsNewSize)
{
    // Each mode starts at 1280x720, so the first size in the list is a real change.
    for (const auto damage : {ScreenGrabber::DamageReports::Use, ScreenGrabber::DamageReports::Ignore}) {
        SCOPED_TRACE(damage == ScreenGrabber::DamageReports::Use ? "with damage reports" : "without");
        ASSERT_TRUE(screen.resize(QSize(1280, 720)));
        auto grabber = open(damage);
        ASSERT_TRUE(grabber);
        ASSERT_TRUE(grabber->grab(QRect()));
        ASSERT_TRUE(grabber->usesSharedMemory());
        for (const QSize size : {QSize(1920, 1080), QSize(1600, 900), QSize(1280, 720), QSize(1024, 768),
                                 QSize(1920, 1080)}) {
            SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
            ASSERT_TRUE(screen.resize(size));
            screen.paintCorners(size);
            const std::optional<GrabbedImage> image = grabber->grab(QRect());
            ASSERT_TRUE(image) << "a grab failed";
            ASSERT_EQ(QSize(image->width, image->height), size);
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(pixelAt(*image, X11TestScreen::corners(size)[i]), X11TestScreen::cornerColors()[i]) << i;
            }
            EXPECT_EQ(grabber->changedArea(), QRegion(QRect(QPoint(), size)));
            EXPECT_TRUE(grabber->usesSharedMemory());
            // Index -1 gives the whole screen's rectangle at each size.
            EXPECT_EQ(grabber->monitorArea(-1), QRect(QPoint(), size));
        }
        // Smaller and back between two grabs: the same area, but what the
        // screen shows now is read, not the picture kept from before.
        ASSERT_TRUE(screen.resize(QSize(1024, 768)));
        ASSERT_TRUE(screen.resize(QSize(1920, 1080)));
        const int reads = grabber->readCount();
        const std::optional<GrabbedImage> back = grabber->grab(QRect());
        ASSERT_TRUE(back);
        EXPECT_EQ(grabber->readCount(), reads + 1);
        auto fresh = open(ScreenGrabber::DamageReports::Ignore);
        const std::optional<GrabbedImage> now = fresh->grab(QRect());
        ASSERT_TRUE(now);
        // QImage's == compares pixel contents, not buffer addresses.
        EXPECT_TRUE(QImage(back->bits, back->width, back->height, back->stride, QImage::Format_RGB32) ==
                    QImage(now->bits, now->width, now->height, now->stride, QImage::Format_RGB32));
    }
}

TEST_F(ScreenGrabberTest, WithoutDamageReportsEveryGrabReadsAndTheCompareFindsAStaticScreen)
{
    auto grabber = open(ScreenGrabber::DamageReports::Ignore);
    ASSERT_TRUE(grabber);
    EXPECT_FALSE(grabber->tracksDamage());

    ASSERT_TRUE(grabber->grab(QRect()));
    ASSERT_TRUE(grabber->grab(QRect()));
    // Without damage reports both grabs read, and comparing the pixels still finds the second
    // picture unchanged.
    EXPECT_EQ(grabber->readCount(), 2);
    EXPECT_TRUE(grabber->unchangedSinceLastGrab());

    screen.fill(QRect(1000, 600, 6, 6), Qt::white);
    const std::optional<GrabbedImage> changed = grabber->grab(QRect());
    ASSERT_TRUE(changed);
    EXPECT_FALSE(grabber->unchangedSinceLastGrab());
    EXPECT_EQ(pixelAt(*changed, QPoint(1002, 602)), QColor(Qt::white).rgb());
    // The compare finds the rows that changed.
    EXPECT_EQ(grabber->changedArea(), QRegion(QRect(0, 600, 1920, 6)));
    EXPECT_EQ(grabber->partialReadCount(), 0);
}

} // namespace
