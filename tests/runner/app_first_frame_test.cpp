// The real app's first second on screen: with a dark theme stored, no frame
// after the window maps shows the light background, not even for one fade.
#include "app_kit.h"

#include "linux/screen_grabber.h"
#include "ui/ts_palette.h"

#include "support/fake_relay_service.h"
#include "support/loopback_server.h"

#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

namespace tessivo::test {
using namespace Qt::StringLiterals;
namespace {

bool nearColor(QRgb pixel, const QColor& color)
{
    return std::abs(qRed(pixel) - color.red()) <= 12 && std::abs(qGreen(pixel) - color.green()) <= 12 &&
           std::abs(qBlue(pixel) - color.blue()) <= 12;
}

/// Of a grid over the screen: how many points are not the black root, and
/// how many show each palette's background.
struct FrameLook {
    int drawn = 0;
    int light = 0;
    int dark = 0;
};

FrameLook lookAt(const GrabbedImage& image)
{
    const TsPalette light = TsPalette::light();
    const TsPalette dark = TsPalette::dark();
    FrameLook look;
    for (int y = 4; y < image.height; y += 16) {
        const auto* row = reinterpret_cast<const QRgb*>(image.bits + qsizetype(y) * image.stride);
        for (int x = 4; x < image.width; x += 16) {
            const QRgb pixel = row[x];
            look.drawn += (pixel & 0xffffff) != 0 ? 1 : 0;
            look.light += nearColor(pixel, light.background) || nearColor(pixel, light.sidebar) ? 1 : 0;
            look.dark += nearColor(pixel, dark.background) || nearColor(pixel, dark.sidebar) ? 1 : 0;
        }
    }
    return look;
}

TEST(AppFirstFrame, AStoredDarkThemeIsDarkFromTheFirstFrame)
{
    TESSIVO_RUN_IN_CHILD_NAMESPACE();
    LoopbackServer server;
    ASSERT_TRUE(server.listen());
    FakeRelayService relay(server);
    RealApp app;
    ASSERT_TRUE(app.problem().isEmpty()) << app.problem().toStdString();
    writeAppPreferences(app.preferencesPath(), relay.baseAddress(), u"dark"_s);
    QString error;
    std::unique_ptr<native::ScreenGrabber> grabber = native::ScreenGrabber::open(app.display(), &error);
    ASSERT_TRUE(grabber) << error.toStdString();
    ASSERT_TRUE(app.start());

    QElapsedTimer clock;
    clock.start();
    std::optional<qint64> mappedAt;
    int frames = 0;
    FrameLook last;
    while (clock.elapsed() < 20'000 && (!mappedAt || clock.elapsed() - *mappedAt < 1000)) {
        const std::optional<GrabbedImage> image = grabber->grab(QRect());
        ASSERT_TRUE(image);
        const FrameLook look = lookAt(*image);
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
