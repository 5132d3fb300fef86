// The real app's first second on screen: with a dark theme stored, no frame
// after the window maps shows the light background, not even for one fade.
#include "app_kit.h"
#include "app_relay_stage.h"
#include "app_screen_look.h"

#include "linux/screen_grabber.h"

#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

namespace tessivo::test {
using namespace Qt::StringLiterals;
namespace {

TEST(AppFirstFrame, AStoredDarkThemeIsDarkFromTheFirstFrame)
{
    TESSIVO_RUN_IN_CHILD_NAMESPACE();
    AppRelayStage stage;
    ASSERT_TRUE(stage.listen());
    RealApp app;
    ASSERT_TRUE(stage.prepare(app, u"dark"_s));
    QString error;
    std::unique_ptr<native::ScreenGrabber> grabber = native::ScreenGrabber::open(app.display(), &error);
    ASSERT_TRUE(grabber) << error.toStdString();
    ASSERT_TRUE(app.start());

    QElapsedTimer clock;
    clock.start();
    std::optional<qint64> mappedAt;
    int frames = 0;
    ScreenLook last;
    while (clock.elapsed() < 20'000 && (!mappedAt || clock.elapsed() - *mappedAt < 1000)) {
        const std::optional<GrabbedImage> image = grabber->grab(QRect());
        ASSERT_TRUE(image);
        const ScreenLook look = lookAt(*image);
        if (look.drawn > 0 && !mappedAt)
            mappedAt = clock.elapsed();
        if (mappedAt) {
            ++frames;
            last = look;
            // A few light points may be text or an icon; a light page is hundreds.
            EXPECT_LT(look.light, 20) << "frame " << frames << " at " << clock.elapsed() - *mappedAt
                                      << " ms after the window mapped is light";
            if (look.light >= 20) {
                QImage(image->bits, image->width, image->height, image->stride, QImage::Format_RGB32)
                    .save(screenshotDir() + u"/app_first_frame_light.png"_s);
                break;
            }
        }
        QTest::qWait(5);
    }
    ASSERT_TRUE(mappedAt) << "the window never mapped; stderr: " << app.stderrText().toStdString();
    EXPECT_GT(frames, 10) << "too few frames grabbed to tell";
    EXPECT_GT(last.dark, last.drawn / 4) << "the window settles dark";
    app.stop();
    expectNoEscapedErrors(app.stderrText());
}

} // namespace
} // namespace tessivo::test
