/*
 * Table-driven checks of the canvas geometry helpers and of the JPEG decode-size choice. They
 * cover fitting a frame into the canvas, turning a canvas position into picture fractions,
 * clamping drag ends, scaling the drag threshold and picking a reduced decode size. Each test
 * walks a table of inputs and expected results, so a new case is one more row.
 */
#include "media/canvas_jpeg_decoder.h"
#include "widgets/canvas_geometry.h"

#include <gtest/gtest.h>

#include <optional>

using namespace tessivo;

namespace {
void expectRect(const QRectF& got, const QRectF& want, const char* label)
{
    EXPECT_NEAR(got.left(), want.left(), 0.01) << label;
    EXPECT_NEAR(got.top(), want.top(), 0.01) << label;
    EXPECT_NEAR(got.width(), want.width(), 0.01) << label;
    EXPECT_NEAR(got.height(), want.height(), 0.01) << label;
}
} // namespace

// The frame is centred at its own aspect. For 1920×1080 in 1000×500 the height limits it: width
// 500×1920/1080 = 888.89 and left (1000−888.89)/2 = 55.56. With one quarter turn the frame counts
// as 1080×1920, giving width 281.25 and left 359.375. Zero or negative frame sides count as 1, so
// the frame lays out as a square.
TEST(CanvasMapping, ContainRectLetterboxesAtTheShownAspect)
{
    const struct {
        const char* label;
        QSizeF canvas;
        int frameWidth;
        int frameHeight;
        int turns;
        QRectF expected;
    } cases[] = {
        {"wide canvas: bars left and right", {1000, 500}, 1920, 1080, 0, {55.56, 0, 888.89, 500}},
        {"square canvas: bars above and below", {800, 800}, 1920, 1080, 0, {0, 175, 800, 450}},
        {"unknown size lays out a square", {800, 600}, 0, 0, 0, {100, 0, 600, 600}},
        {"negative size counts as 1", {800, 600}, -5, 1, 0, {100, 0, 600, 600}},
        {"same aspect fills the canvas", {960, 540}, 1920, 1080, 0, {0, 0, 960, 540}},
        {"a quarter turn stands the frame up",
         {1000, 500},
         1920,
         1080,
         1,
         {359.375, 0, 281.25, 500}},
        {"empty canvas gives the whole canvas", {0, 500}, 1920, 1080, 0, {0, 0, 0, 500}},
    };
    for (const auto& c : cases) {
        expectRect(canvasContainRect(c.canvas, c.frameWidth, c.frameHeight, c.turns), c.expected,
                   c.label);
    }
}

// The rect spans [55.5, 255.5) by [10, 110). The left and top edges map to 0, and the right and
// bottom edge lines give no value. (255.4, 109.9) gives 199.9/200 = 0.9995 and 99.9/100 = 0.999.
TEST(CanvasMapping, NormalizeExcludesRightAndBottomEdges)
{
    const QRectF rect(55.5, 10, 200, 100); // right 255.5, bottom 110
    const struct {
        QPointF position;
        std::optional<QPointF> expected;
    } cases[] = {
        {{55.5, 10}, QPointF(0, 0)},
        {{155.5, 60}, QPointF(0.5, 0.5)},
        {{255.4, 109.9}, QPointF(0.9995, 0.999)},
        {{255.5, 60}, std::nullopt},  // right edge line
        {{155.5, 110}, std::nullopt}, // bottom edge line
        {{55.4, 60}, std::nullopt},   // bar on the left
        {{155.5, 9.9}, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<QPointF> got = canvasNormalizeToRect(c.position, rect);
        // ASSERT_EQ returns from the test on a mismatch, so the dereferences below never touch an
        // empty optional.
        ASSERT_EQ(got.has_value(), c.expected.has_value())
            << c.position.x() << "," << c.position.y();
        if (got) {
            EXPECT_NEAR(got->x(), c.expected->x(), 1e-4);
            EXPECT_NEAR(got->y(), c.expected->y(), 1e-4);
        }
    }
    // A zero-sized rect contains no point, not even its own corner.
    EXPECT_FALSE(canvasNormalizeToRect({0, 0}, QRectF(0, 0, 0, 0)));
}

// Unlike normalizing, clamping keeps the right and bottom edge lines, so a drag released outside
// still ends at fraction 1: x 400 clamps to 150, and (150−50)/100 = 1.
TEST(CanvasMapping, ClampedDragEndsReachTheEdges)
{
    const QRectF rect(50, 0, 100, 100);
    const struct {
        QPointF position;
        QPointF clamped;
        QPointF fractions;
    } cases[] = {
        {{400, 50}, {150, 50}, {1, 0.5}},   // released beyond the right edge
        {{-20, 50}, {50, 50}, {0, 0.5}},    // beyond the left edge
        {{100, 300}, {100, 100}, {0.5, 1}}, // below the bottom
        {{150, 100}, {150, 100}, {1, 1}},   // on the edge lines themselves
        {{75, 25}, {75, 25}, {0.25, 0.25}},
    };
    for (const auto& c : cases) {
        const QPointF clamped = canvasClampToRect(c.position, rect);
        EXPECT_EQ(clamped, c.clamped);
        const QPointF fractions = canvasFractionsOfClamped(clamped, rect);
        EXPECT_NEAR(fractions.x(), c.fractions.x(), 1e-9);
        EXPECT_NEAR(fractions.y(), c.fractions.y(), 1e-9);
    }
}

// The table implies 9 pixels times the ratio, with the ratio held between 1 and 3: 0.5 gives 9 and
// 4 gives 27.
TEST(CanvasMapping, DragThresholdFollowsDevicePixelRatio)
{
    const struct {
        qreal ratio;
        qreal threshold;
    } cases[] = {{0.5, 9}, {1, 9}, {1.5, 13.5}, {2, 18}, {3, 27}, {4, 27}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(canvasDragThreshold(c.ratio), c.threshold) << c.ratio;
    }
}

// Rows expect halving steps down to one eighth, taking the smallest that still covers the shown
// size. 900×500 needs the half, 960×540; 178×100 and 10×10 both stop at the eighth, 240×135;
// 1280×720 is too big for the half, so the full size stays. A larger or empty view keeps the full
// size, and odd sides round up, so 1367 halves to 684.
TEST(CanvasMapping, JpegDecodesAtTheSmallestFastReductionThatCoversTheView)
{
    const struct {
        QSize own;
        QSize shown;
        QSize decoded;
    } cases[] = {
        {{1920, 1080}, {1920, 1080}, {1920, 1080}}, {{1920, 1080}, {1280, 720}, {1920, 1080}},
        {{1920, 1080}, {960, 540}, {960, 540}},     {{1920, 1080}, {900, 500}, {960, 540}},
        {{1920, 1080}, {178, 100}, {240, 135}},     {{1920, 1080}, {10, 10}, {240, 135}},
        {{1920, 1080}, {3840, 2160}, {1920, 1080}}, {{1366, 768}, {683, 384}, {683, 384}},
        {{1367, 769}, {684, 385}, {684, 385}},      {{1920, 1080}, {}, {1920, 1080}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CanvasJpegDecoder::decodedSize(c.own, c.shown), c.decoded)
            << c.shown.width() << "x" << c.shown.height();
    }
}
