#include "linux/capture_worker.h"
#include "x11_test_screen.h"

#include <QImage>

#include <gtest/gtest.h>

using tessivo::native::CaptureRequest;
using tessivo::native::CaptureResult;
using tessivo::native::CaptureWorker;
using tessivo::JpegEncoder;
using tessivo::native::ScreenGrabber;
using tessivo::test::X11TestScreen;

namespace {

class CaptureWorkerTest : public ::testing::Test {
protected:
    X11TestScreen screen;
    CaptureWorker worker;

    void SetUp() override { ASSERT_TRUE(screen.ready()); }

    CaptureResult capture(int maxDimension = 1920)
    {
        CaptureRequest request;
        request.displayName = screen.displayName();
        request.maxDimension = maxDimension;
        QFuture<CaptureResult> future = worker.capture(request);
        future.waitForFinished();
        return future.result();
    }

    // The screen as it is now, read whole and encoded in one piece.
    QImage wholeEncodeOfTheScreen()
    {
        QString error;
        auto grabber = ScreenGrabber::open(screen.displayName(), &error, ScreenGrabber::DamageReports::Ignore);
        const auto image = grabber ? grabber->grab(QRect()) : std::nullopt;
        JpegEncoder whole(1);
        const auto frame = image ? whole.encode(*image, 1920, 80) : std::nullopt;
        return frame ? QImage::fromData(frame->jpeg) : QImage();
    }
};

// A frame made of a few new strips and the kept rest shows the screen as a
// whole encode does, also after a scaled picture came between.
TEST_F(CaptureWorkerTest, ASmallChangeIsEncodedInTheStripsItTouchesAndShowsTheWholeScreen)
{
    struct Step {
        const char* what;
        std::function<void()> change;
        int maxDimension;
        int encodedStrips;
    };
    const std::vector<Step> steps = {
        {"first picture", nullptr, 1920, 34},
        {"a glyph", [&] { screen.fill(QRect(1000, 70, 9, 16), Qt::white); }, 1920, 1},
        {"a box across a strip edge", [&] { screen.fill(QRect(100, 500, 400, 30), Qt::black); }, 1920, 2},
        // Scaled pictures keep no strips, so the next full-size picture
        // cannot splice in strips of a screen that has changed since.
        {"scaled, after a change", [&] { screen.fill(QRect(1500, 300, 9, 16), Qt::white); }, 1280, 0},
        {"full size after it", [&] { screen.fill(QRect(1500, 700, 9, 16), Qt::black); }, 1920, 34},
        // Damage all over, read whole: the compare finds the six strips of
        // the changes above.
        {"the quadrants painted again", [&] { screen.paintQuadrants(); }, 1920, 6},
        {"the whole screen", [&] { screen.fill(QRect(0, 0, 1920, 1080), Qt::darkGray); }, 1920, 34},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.change) {
            step.change();
        }
        const CaptureResult result = capture(step.maxDimension);
        ASSERT_TRUE(result.ok()) << result.error.toStdString();
        EXPECT_FALSE(result.reused);
        EXPECT_EQ(result.encodedStrips, step.encodedStrips);
        if (step.maxDimension == 1920) {
            EXPECT_TRUE(QImage::fromData(result.frame.jpeg) == wholeEncodeOfTheScreen());
        }
    }
    const CaptureResult still = capture();
    EXPECT_TRUE(still.reused);
    EXPECT_EQ(still.encodedStrips, 0);
}

} // namespace
