#include "linux/screen_grabber.h"
#include "x11_test_screen.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

using tessivo::native::GrabbedImage;
using tessivo::native::ScreenGrabber;
using tessivo::test::X11TestScreen;

namespace {

QColor pixelAt(const GrabbedImage& image, QPoint at)
{
    return QImage(image.bits, image.width, image.height, image.stride, QImage::Format_RGB32).pixelColor(at);
}

class ScreenGrabberTest : public ::testing::Test {
protected:
    X11TestScreen screen;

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
        if (step.area.isEmpty()) {
            EXPECT_EQ(image->width, 1920);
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

    screen.fill(QRect(0, 0, 8, 8), Qt::black);
    grabber->setAfterReadHook([&] { screen.fill(QRect(100, 100, 8, 8), Qt::white); });
    const std::optional<GrabbedImage> during = grabber->grab(QRect());
    ASSERT_TRUE(during);
    EXPECT_EQ(pixelAt(*during, QPoint(102, 102)), QColor(X11TestScreen::topLeft).rgb()) << "drawn after the read";
    grabber->setAfterReadHook(nullptr);

    const int before = grabber->readCount();
    const std::optional<GrabbedImage> after = grabber->grab(QRect());
    ASSERT_TRUE(after);
    EXPECT_EQ(grabber->readCount(), before + 1);
    EXPECT_FALSE(grabber->unchangedSinceLastGrab());
    EXPECT_EQ(pixelAt(*after, QPoint(102, 102)), QColor(Qt::white).rgb());
}

TEST_F(ScreenGrabberTest, WithoutDamageReportsEveryGrabReadsAndTheCompareFindsAStaticScreen)
{
    auto grabber = open(ScreenGrabber::DamageReports::Ignore);
    ASSERT_TRUE(grabber);
    EXPECT_FALSE(grabber->tracksDamage());

    ASSERT_TRUE(grabber->grab(QRect()));
    ASSERT_TRUE(grabber->grab(QRect()));
    EXPECT_EQ(grabber->readCount(), 2);
    EXPECT_TRUE(grabber->unchangedSinceLastGrab());

    screen.fill(QRect(1000, 600, 6, 6), Qt::white);
    const std::optional<GrabbedImage> changed = grabber->grab(QRect());
    ASSERT_TRUE(changed);
    EXPECT_FALSE(grabber->unchangedSinceLastGrab());
    EXPECT_EQ(pixelAt(*changed, QPoint(1002, 602)), QColor(Qt::white).rgb());
}

} // namespace
