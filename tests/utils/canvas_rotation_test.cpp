/*
 * Checks CanvasRotation's quarter-turn helpers on tables of turn counts: displaySize swaps width
 * and height for odd counts, 5 and −1 included, and displayToFrame maps a normalised display point
 * back into the frame.
 */
#include "utils/canvas_rotation.h"

#include <gtest/gtest.h>

using namespace tessivo;

TEST(CanvasRotation, DisplaySizeSwapsOnOddTurns)
{
    const struct {
        int turns;
        QSize expected;
    } cases[] = {{0, {1920, 1080}}, {1, {1080, 1920}}, {2, {1920, 1080}},
                 {3, {1080, 1920}}, {5, {1080, 1920}}, {-1, {1080, 1920}}};
    for (const auto& c : cases) {
        EXPECT_EQ(CanvasRotation::displaySize(QSize(1920, 1080), c.turns), c.expected) << c.turns;
        EXPECT_EQ(CanvasRotation::displaySize(QSizeF(1920, 1080), c.turns), QSizeF(c.expected))
            << c.turns;
    }
}

TEST(CanvasRotation, DisplayPointMapsBackToFrame)
{
    const struct {
        int turns;
        QPointF display;
        QPointF frame;
    } cases[] = {
        {0, {0.2, 0.7}, {0.2, 0.7}},  {1, {0.2, 0.7}, {0.7, 0.8}}, {2, {0.2, 0.7}, {0.8, 0.3}},
        {3, {0.2, 0.7}, {0.3, 0.2}},  {4, {0.2, 0.7}, {0.2, 0.7}}, {-1, {0.2, 0.7}, {0.3, 0.2}},
        {-3, {0.2, 0.7}, {0.7, 0.8}}, {1, {0, 0}, {0, 1}},         {3, {1, 1}, {0, 1}},
    };
    // Turns count modulo four: one turn reads frame (y, 1 − x), so (0.2, 0.7) comes from (0.7,
    // 0.8); two read (1 − x, 1 − y), three read (1 − y, x), and −1 and −3 behave as three and one.
    for (const auto& c : cases) {
        const QPointF got = CanvasRotation::displayToFrame(c.display, c.turns);
        EXPECT_NEAR(got.x(), c.frame.x(), 1e-9) << "turns " << c.turns;
        EXPECT_NEAR(got.y(), c.frame.y(), 1e-9) << "turns " << c.turns;
    }
}
