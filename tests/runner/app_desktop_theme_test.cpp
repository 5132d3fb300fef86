// The real app with its theme left to the system: it opens in the desktop's
// appearance and follows the desktop each time a person switches it.
#include "app_kit.h"
#include "app_relay_stage.h"
#include "app_screen_look.h"

#include "linux/screen_grabber.h"

#include "support/fake_desktop_portal.h"

#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

namespace tessivo::test {
using namespace Qt::StringLiterals;
namespace {

/// Grabs the screen (running this loop, which serves the portal) until the
/// window shows the wanted palette; the last look either way.
ScreenLook waitForLook(native::ScreenGrabber& grabber, bool dark, int ms)
{
    QElapsedTimer clock;
    clock.start();
    ScreenLook look;
    while (clock.elapsed() < ms) {
        if (const std::optional<GrabbedImage> image = grabber.grab(QRect())) {
            look = lookAt(*image);
            if (dark ? look.mostlyDark() : look.mostlyLight())
                return look;
        }
        QTest::qWait(20);
    }
    return look;
}

TEST(AppDesktopTheme, FollowsTheDesktopsAppearanceAsItChanges)
{
    TESSIVO_RUN_IN_CHILD_NAMESPACE();
    AppRelayStage stage;
    ASSERT_TRUE(stage.listen());
    RealApp app;
    ASSERT_TRUE(stage.prepare(app, u"system"_s));
    // The desktop's portal, on the app's own session bus, set to dark.
    FakeDesktopPortal portal(app.sessionBusAddress());
    ASSERT_TRUE(portal.isRegistered());
    portal.scheme = 1;
    QString error;
    std::unique_ptr<native::ScreenGrabber> grabber = native::ScreenGrabber::open(app.display(), &error);
    ASSERT_TRUE(grabber) << error.toStdString();
    ASSERT_TRUE(app.start());

    const ScreenLook opened = waitForLook(*grabber, true, 20'000);
    ASSERT_TRUE(opened.mostlyDark()) << "a dark desktop opens a dark window: " << ::testing::PrintToString(opened)
                                     << "; stderr: " << app.stderrText().toStdString();
    EXPECT_GE(portal.reads(), 1);

    // A person switches the desktop to light, then back to dark.
    portal.setScheme(0);
    const ScreenLook light = waitForLook(*grabber, false, 5000);
    EXPECT_TRUE(light.mostlyLight()) << "the window follows the desktop to light: "
                                     << ::testing::PrintToString(light);
    if (const QImage shot = app.screenshot(); !shot.isNull())
        shot.save(screenshotDir() + u"/app_desktop_theme_light.png"_s);
    portal.setScheme(1);
    const ScreenLook dark = waitForLook(*grabber, true, 5000);
    EXPECT_TRUE(dark.mostlyDark()) << "and back to dark: " << ::testing::PrintToString(dark);
    if (const QImage shot = app.screenshot(); !shot.isNull())
        shot.save(screenshotDir() + u"/app_desktop_theme_dark.png"_s);
    app.stop();
    expectNoEscapedErrors(app.stderrText());
}

} // namespace
} // namespace tessivo::test
