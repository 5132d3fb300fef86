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

    // The screen as it is now, read whole, fitted and encoded in one piece.
    QImage wholeEncodeOfTheScreen(int maxDimension)
    {
        QString error;
        auto grabber = ScreenGrabber::open(screen.displayName(), &error, ScreenGrabber::DamageReports::Ignore);
        const auto image = grabber ? grabber->grab(QRect()) : std::nullopt;
        JpegEncoder whole(1);
        const auto frame = image ? whole.encode(*image, maxDimension, 80) : std::nullopt;
        return frame ? QImage::fromData(frame->jpeg) : QImage();
    }
};

// A frame made of a few new intervals and the kept rest shows the screen as
// a whole encode does, at full size and scaled, also after the size asked
// changed between. At 1920 wide an interval is 240 pixels of a 16-row band.
TEST_F(CaptureWorkerTest, ASmallChangeIsEncodedInTheIntervalsItTouchesAndShowsTheWholeScreen)
{
    struct Step {
        const char* what;
        std::function<void()> change;
        int maxDimension;
        int encodedIntervals;
    };
    const std::vector<Step> steps = {
        {"first picture", nullptr, 1920, 544},
        {"a glyph", [&] { screen.fill(QRect(1000, 70, 9, 16), Qt::white); }, 1920, 2},
        {"a box across band and interval edges", [&] { screen.fill(QRect(100, 500, 400, 30), Qt::black); }, 1920,
         9},
        // Another size makes every interval of the scaled picture; a glyph
        // then the intervals its scaled rows and columns fall in.
        {"scaled, after a change", [&] { screen.fill(QRect(1500, 300, 9, 16), Qt::white); }, 1280, 225},
        {"a glyph, scaled", [&] { screen.fill(QRect(1520, 300, 9, 16), Qt::black); }, 1280, 2},
        // The intervals kept were of the scaled picture, so the next
        // full-size one cannot splice in those of a screen that has changed
        // since.
        {"full size after it", [&] { screen.fill(QRect(1500, 700, 9, 16), Qt::black); }, 1920, 544},
        // Damage all over, read whole: the compare finds the nine bands of
        // the changes above, each whole.
        {"the quadrants painted again", [&] { screen.paintQuadrants(); }, 1920, 72},
        {"the whole screen", [&] { screen.fill(QRect(0, 0, 1920, 1080), Qt::darkGray); }, 1920, 544},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.change) {
            step.change();
        }
        const CaptureResult result = capture(step.maxDimension);
        ASSERT_TRUE(result.ok()) << result.error.toStdString();
        EXPECT_FALSE(result.reused);
        EXPECT_EQ(result.encodedIntervals, step.encodedIntervals);
        const QImage shown = QImage::fromData(result.frame.jpeg);
        EXPECT_EQ(shown.size(), JpegEncoder::fittedSize(1920, 1080, step.maxDimension));
        EXPECT_TRUE(shown == wholeEncodeOfTheScreen(step.maxDimension));
    }
    const CaptureResult still = capture();
    EXPECT_TRUE(still.reused);
    EXPECT_EQ(still.encodedIntervals, 0);
}

} // namespace
