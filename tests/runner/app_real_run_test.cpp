/*
 * Launches the real app through an AppRelayStage and drives it by clicking and typing into
 * labelled widgets, then judges the result from screenshots. The first test compares sampled
 * pixels on every main page against the theme's palette, the second expects a clean exit when the
 * window is closed, and the third has a viewer app control a host app whose screen is an
 * X11TestScreen painted in four coloured quadrants. Each test waits for the home page label, and
 * where hosting matters for a relay registration, before acting. Every test ends by stopping the
 * apps and checking their stderr for escaped errors.
 */
#include "app_kit.h"
#include "app_relay_stage.h"
#include "x11_test_screen.h"

#include "services/tessivo_bridge_service.h"
#include "ui/ts_palette.h"

#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>

namespace tessivo::test {
using namespace Qt::StringLiterals;
namespace {

// True when red, green and blue each differ by at most 3, with alpha ignored: (10,20,30) is near
// (13,17,30), but (14,20,30) is not.
bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
           std::abs(a.blue() - b.blue()) <= 3;
}

// Each theme gets a fresh stage and app, so the theme is applied from launch rather than switched
// at run time.
TEST(AppRealRun, HomePageAndTheFiveMainPagesInBothThemes)
{
    TESSIVO_RUN_IN_CHILD_NAMESPACE();
    struct Page {
        QString label;
        QString file;
    };
    // The label is what gets clicked in the navigation, and the file part names the saved
    // screenshot.
    const QList<Page> pages = {{u"远程协助"_s, u"assist"_s},
                               {u"远程开机"_s, u"wake"_s},
                               {u"设置"_s, u"settings"_s},
                               {u"登录账号"_s, u"account"_s},
                               {u"设备"_s, u"devices"_s}};
    for (const QString& theme : {u"light"_s, u"dark"_s}) {
        SCOPED_TRACE(theme.toStdString());
        // Any theme string other than "dark" is compared against the light palette.
        const TsPalette& palette = theme == u"dark"_s ? TsPalette::dark() : TsPalette::light();
        AppRelayStage stage;
        ASSERT_TRUE(stage.listen());
        RealApp app;
        ASSERT_TRUE(stage.launch(app, theme));

        ASSERT_TRUE(app.waitFor(u"我的设备"_s))
            << "the window opens on the home page; shown: " << app.shownNames().toStdString();
        // EXPECT rather than ASSERT, so a slow registration is reported while the page checks
        // still run; the limit is 10 s.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return !stage.relay().registrations().isEmpty(); }, 10000))
            << "hosting is on from launch";
        // The rect is read once and reused to crop every page, so the checks rely on the window
        // neither moving nor resizing while the pages change.
        const std::optional<QRect> window = app.windowRect();
        ASSERT_TRUE(window);
        QTest::qWait(400); // the theme's animation

        for (const Page& page : pages) {
            SCOPED_TRACE(page.file.toStdString());
            ASSERT_TRUE(app.click(page.label)) << app.shownNames().toStdString();
            QTest::qWait(500);
            // The screenshot is cropped to the window rect, so the sampled coordinates below are
            // window-relative.
            const QImage shot = app.screenshot().copy(*window);
            ASSERT_FALSE(shot.isNull());
            EXPECT_TRUE(shot.save(screenshotDir() + u"/app_"_s + page.file + u"_"_s + theme + u".png"_s));
            // The sidebar is sampled 6 px from the left edge at 55% of the height, and the
            // background 8 px in from the bottom-right corner: in a 1000x800 crop these are
            // (6,440) and (992,792).
            const QColor sidebar = shot.pixelColor(6, shot.height() * 55 / 100);
            const QColor background = shot.pixelColor(shot.width() - 8, shot.height() - 8);
            EXPECT_TRUE(near(sidebar, palette.sidebar)) << sidebar.name().toStdString();
            EXPECT_TRUE(near(background, palette.background)) << background.name().toStdString();
        }
        // The app is stopped before its stderr is read.
        app.stop();
        expectNoEscapedErrors(app.stderrText());
    }
}

TEST(AppRealRun, ClosingTheWindowEndsTheAppWithStatusZero)
{
    TESSIVO_RUN_IN_CHILD_NAMESPACE();
    AppRelayStage stage;
    ASSERT_TRUE(stage.listen());
    RealApp app;
    ASSERT_TRUE(stage.launch(app, u"light"_s));
    ASSERT_TRUE(app.waitFor(u"我的设备"_s));
    // Hosting is on, so the quit also tears down a live host.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stage.relay().registrations().isEmpty(); }, 10000));
    // waitForExit returns an empty optional if the process is still running after 5 s; otherwise
    // it returns the exit status, which must be 0.
    ASSERT_TRUE(app.closeWindow());
    const std::optional<int> status = app.waitForExit(5000);
    ASSERT_TRUE(status.has_value()) << "the app ends within 5 s";
    EXPECT_EQ(*status, 0);
    expectNoEscapedErrors(app.stderrText());
}

// Like near, but with a tolerance chosen by the caller; quadrantPicture passes 40.
bool nearColor(QColor a, QColor b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

/// Where a screenshot shows the test screen's four quadrants: the box from
/// the top-left colour to the bottom-right one, when all four show.
QRect quadrantPicture(const QImage& shot)
{
    // first grows to the bounding box of the top-left-coloured samples and last to that of the
    // bottom-right-coloured ones; only every second pixel in each direction is sampled, which cuts
    // the work to a quarter.
    QRect first, last;
    for (int y = 0; y < shot.height(); y += 2) {
        for (int x = 0; x < shot.width(); x += 2) {
            const QColor c = shot.pixelColor(x, y);
            if (nearColor(c, X11TestScreen::topLeft, 40))
                first = first.isNull() ? QRect(x, y, 1, 1) : first.united(QRect(x, y, 1, 1));
            else if (nearColor(c, X11TestScreen::bottomRight, 40))
                last = last.isNull() ? QRect(x, y, 1, 1) : last.united(QRect(x, y, 1, 1));
        }
    }
    if (first.isNull() || last.isNull())
        return {};
    // The picture runs from the top-left of the first box to the bottom-right of the last, and
    // anything smaller than 100x50 is rejected.
    const QRect picture(first.topLeft(), last.bottomRight());
    if (picture.width() < 100 || picture.height() < 50)
        return {};
    // The centres of the two remaining quadrants must show their colours too: for a picture at
    // (100,50) of size 400x200, the top-right sample is (400,100) and the bottom-left one is
    // (200,200). An empty rect means the quadrants are not all visible yet, which the caller
    // treats as "keep polling".
    const QPoint topRight(picture.left() + picture.width() * 3 / 4, picture.top() + picture.height() / 4);
    const QPoint bottomLeft(picture.left() + picture.width() / 4, picture.top() + picture.height() * 3 / 4);
    if (!nearColor(shot.pixelColor(topRight), X11TestScreen::topRight, 40) ||
        !nearColor(shot.pixelColor(bottomLeft), X11TestScreen::bottomLeft, 40))
        return {};
    return picture;
}

/// The permanent password of an app, set through the bridge over its own
/// preferences and keyring before it starts.
void setPermanentPassword(const RealApp& app, const QString& password)
{
    // The password is captured by value, so the stored call does not depend on the caller's
    // string.
    const bool stored = storeThroughBridge(app, [password](TessivoBridgeService& bridge) {
        return bridge.setPermanentPassword(password);
    });
    EXPECT_TRUE(stored) << "the password reached the keyring";
}

TEST(AppRealRun, OneAppControlsTheOtherOverTheLan)
{
    TESSIVO_RUN_IN_CHILD_NAMESPACE();
    X11TestScreen screen;
    ASSERT_TRUE(screen.ready());
    screen.paintQuadrants();
    AppRelayStage stage;
    ASSERT_TRUE(stage.listen());

    // The host is given the test screen's display, so the screen it shares is the painted one.
    RealApp host(screen.displayName());
    // prepare rather than launch, so that the password can be written before the host starts.
    ASSERT_TRUE(stage.prepare(host, u"light"_s));
    const QString password = u"Pa55word"_s;
    setPermanentPassword(host, password);
    ASSERT_TRUE(host.start());
    ASSERT_TRUE(host.waitFor(u"我的设备"_s));
    // Waits up to 15 s for the host to publish a LAN endpoint, which must be on loopback.
    ASSERT_TRUE(screen.waitFor([&] { return host.lanEndpoint().has_value(); }, 15000));
    const QString endpoint = *host.lanEndpoint();
    EXPECT_TRUE(endpoint.startsWith(u"127.0.0.1:"_s)) << endpoint.toStdString();
    screen.raise();

    RealApp viewer;
    ASSERT_TRUE(stage.launch(viewer, u"light"_s));
    ASSERT_TRUE(viewer.waitFor(u"我的设备"_s));
    ASSERT_TRUE(viewer.click(u"远程协助"_s));
    ASSERT_TRUE(viewer.typeInto(u"设备码"_s, endpoint)) << viewer.shownNames().toStdString();
    ASSERT_TRUE(viewer.typeInto(u"验证码（选填）"_s, password));
    ASSERT_TRUE(viewer.click(u"远程控制"_s));

    QRect picture;
    QElapsedTimer waited;
    waited.start();
    // Polls for up to 30 s, letting the screen settle for 250 ms before each try, until the
    // viewer's screenshot contains all four quadrants.
    while (picture.isNull() && waited.elapsed() < 30000) {
        screen.settle(250);
        picture = quadrantPicture(viewer.screenshot());
    }
    // Saved before the assert, so a failing run still leaves the viewer's image behind.
    viewer.screenshot().save(screenshotDir() + u"/app_two_apps_viewer.png"_s);
    ASSERT_FALSE(picture.isNull()) << "the viewer shows the host's four quadrants; shown: "
                                   << viewer.shownNames().toStdString();

    // Cleared so that only the button events caused by this click are counted.
    screen.clearEvents();
    // A point 30% across and 70% down lies in the bottom-left quadrant.
    const QPoint inViewer(picture.left() + picture.width() * 3 / 10,
                          picture.top() + picture.height() * 7 / 10);
    // Maps the centre of the clicked viewer pixel onto a 1920x1080 host screen. For a 960x540
    // picture at (100,50), the click is at (388,428), the expected point is (577,757) and the
    // tolerance is 3, which is one scaled pixel plus one.
    const QPointF expected((inViewer.x() - picture.left() + 0.5) * 1920.0 / picture.width(),
                           (inViewer.y() - picture.top() + 0.5) * 1080.0 / picture.height());
    const double tolerance = 1920.0 / picture.width() + 1;
    viewer.clickAt(inViewer);
    std::optional<QPoint> landed;
    ASSERT_TRUE(screen.waitFor(
        [&] {
            // Every event is rescanned on each poll, and the last ButtonDown found wins.
            for (const RecordedEvent& e : screen.events()) {
                if (e.kind == RecordedEvent::ButtonDown)
                    landed = e.position;
            }
            return landed.has_value();
        },
        15000));
    EXPECT_LE(std::abs(landed->x() - expected.x()), tolerance) << landed->x() << " vs " << expected.x();
    EXPECT_LE(std::abs(landed->y() - expected.y()), tolerance) << landed->y() << " vs " << expected.y();

    viewer.stop();
    host.stop();
    expectNoEscapedErrors(viewer.stderrText());
    expectNoEscapedErrors(host.stderrText());
}

} // namespace
} // namespace tessivo::test
