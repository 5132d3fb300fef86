/*
 * Drives the Linux desktop-host handler through its method-channel interface against a test X
 * screen. Each test sends a method name and argument map through handle(), runs the returned task
 * to an answer, and checks the picture, display list, key events or diagnostics that come back.
 * The fixture switches capture on at generation 1 before every test, so captureScreen calls must
 * carry a matching generation to get a picture. Waiting captures are started with handle() and
 * left pending while the screen is drawn on, then polled with waitFor before runTask collects
 * them. Two tests use a display number with no server to check that everything is denied.
 */
#include "linux/desktop_host_handler.h"
#include "platform/linux/x11_display_target.h"
#include "x11_test_screen.h"

#include <QDateTime>
#include <QImage>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using tessivo::MethodChannelRegistry;
using tessivo::MissingPluginException;
using tessivo::NativeMethodChannel;
using tessivo::PlatformException;
using tessivo::X11DisplayTarget;
using tessivo::native::DesktopHostHandler;
using tessivo::test::RecordedEvent;
using tessivo::test::X11TestScreen;

namespace {

// Runs the handler's task to completion and returns its answer; exceptions the handler raises
// reach the test, which the EXPECT_THROW checks below rely on.
QVariant call(DesktopHostHandler& handler, const QString& method, const QVariantMap& args = {})
{
    return tessivo::test::runTask(handler.handle(method, args));
}

// Asks for one frame at quality 0.8; the generation must match the one last switched on, or the
// answer carries no bytes, and maxDimension 0 gives the full screen size, as the first test shows.
QVariantMap capture(DesktopHostHandler& handler, qint64 generation = 1, int maxDimension = 1920)
{
    return call(handler, u"captureScreen"_s,
                {{u"generation"_s, generation}, {u"maxDimension"_s, maxDimension}, {u"quality"_s, 0.8}})
        .toMap();
}

// JPEG moves colours a little; the quadrants are far apart.
bool near(QColor a, QColor b)
{
    // Each channel may differ by at most 24: a read of (230, 20, 10) matches pure red (255, 0, 0),
    // while one of (225, 0, 0) does not.
    return std::abs(a.red() - b.red()) <= 24 && std::abs(a.green() - b.green()) <= 24 &&
           std::abs(a.blue() - b.blue()) <= 24;
}

// Members are built in declaration order: the screen first, so its display name exists for the
// target, then the target before the handler built on it.
class DesktopHostHandlerTest : public ::testing::Test {
protected:
    X11TestScreen screen;
    X11DisplayTarget target{screen.displayName()};
    DesktopHostHandler handler{target};

    void SetUp() override
    {
        ASSERT_TRUE(screen.ready());
        // Generation 1 matches capture()'s default, so tests that never change generation get
        // pictures.
        call(handler, u"setCaptureEnabled"_s, {{u"enabled"_s, true}, {u"generation"_s, 1}});
    }
};

TEST_F(DesktopHostHandlerTest, CapturedFramesShowTheScreenFittedToTheMaximum)
{
    struct Case {
        int maxDimension;
        int width;
        int height;
    };
    // maxDimension 0 sets no limit, so the 1920x1080 screen comes back unscaled; 960 halves both
    // sides to 960x540, keeping the aspect ratio.
    for (const Case& c : {Case{1920, 1920, 1080}, Case{960, 960, 540}, Case{0, 1920, 1080}}) {
        SCOPED_TRACE(c.maxDimension);
        const QVariantMap frame = capture(handler, 1, c.maxDimension);
        EXPECT_EQ(frame.value(u"width"_s).toInt(), c.width);
        EXPECT_EQ(frame.value(u"height"_s).toInt(), c.height);
        const QImage image = QImage::fromData(frame.value(u"bytes"_s).toByteArray(), "JPEG");
        ASSERT_EQ(image.size(), QSize(c.width, c.height));
        // Points at a quarter and three quarters of each side fall in the middle of each quadrant,
        // well away from the quadrant borders.
        EXPECT_TRUE(near(image.pixelColor(c.width / 4, c.height / 4), X11TestScreen::topLeft));
        EXPECT_TRUE(near(image.pixelColor(c.width * 3 / 4, c.height / 4), X11TestScreen::topRight));
        EXPECT_TRUE(near(image.pixelColor(c.width / 4, c.height * 3 / 4), X11TestScreen::bottomLeft));
        EXPECT_TRUE(near(image.pixelColor(c.width * 3 / 4, c.height * 3 / 4), X11TestScreen::bottomRight));
    }
}

TEST_F(DesktopHostHandlerTest, AnUnchangedScreenGivesBackThePreviousPictureUntilItChanges)
{
    const QByteArray first = capture(handler).value(u"bytes"_s).toByteArray();
    const QByteArray again = capture(handler).value(u"bytes"_s).toByteArray();
    EXPECT_EQ(again, first);
    // The very same buffer, so whoever holds the picture tells it is the same by its address.
    EXPECT_TRUE(again.isSharedWith(first));
    // The second of the two captures reused the first frame, and the diagnostics count exactly
    // that one reuse.
    EXPECT_EQ(call(handler, u"captureDiagnostics"_s).toMap().value(u"reusedFrames"_s).toInt(), 1);

    // One small change anywhere is a new picture.
    screen.fill(QRect(1900, 1060, 4, 4), Qt::white);
    const QByteArray changed = capture(handler).value(u"bytes"_s).toByteArray();
    EXPECT_NE(changed, first);
    const QImage image = QImage::fromData(changed, "JPEG");
    // The 4x4 white square at (1900,1060) covers (1901,1061), so a grey level above 200 shows the
    // change reached the picture at full size.
    EXPECT_GT(qGray(image.pixel(1901, 1061)), 200);

    // A different quality is a new picture of the same screen.
    const QVariantMap other = call(handler, u"captureScreen"_s,
                                   {{u"generation"_s, 1}, {u"maxDimension"_s, 1920}, {u"quality"_s, 0.3}})
                                  .toMap();
    // Quality 0.3 against 0.8 on the same screen must give fewer bytes, which shows a quality
    // change forces a fresh encode instead of a reused frame.
    EXPECT_LT(other.value(u"bytes"_s).toByteArray().size(), changed.size());
}

TEST_F(DesktopHostHandlerTest, AWaitingCaptureReadsTheScreenAsSoonAsSomethingIsDrawn)
{
    // This first picture is what the waiting capture below compares against.
    const QByteArray first = capture(handler).value(u"bytes"_s).toByteArray();
    // Far longer than any frame period: an answer before it runs out was
    // started by the drawing, not by a clock.
    const QVariantMap waiting{{u"generation"_s, 1},
                              {u"maxDimension"_s, 1920},
                              {u"quality"_s, 0.8},
                              {u"waitForChangeMs"_s, 5'000}};
    // The task from handle() is not run yet; it stays pending for as long as the screen is
    // unchanged.
    auto pending = handler.handle(u"captureScreen"_s, waiting);
    // Lets 150 ms pass, so an answer not caused by the drawing would have had time to arrive.
    screen.settle(150);
    ASSERT_FALSE(pending.isReady()) << "an unchanged screen is not read again";

    // Taken before the drawing, so a capturedAtMs at or after it shows the picture was read after
    // the change.
    const qint64 drawnAt = QDateTime::currentMSecsSinceEpoch();
    screen.fill(QRect(400, 300, 8, 16), Qt::white);
    ASSERT_TRUE(screen.waitFor([&] { return pending.isReady(); }, 3'000));
    const QVariantMap frame = tessivo::test::runTask(std::move(pending)).toMap();
    EXPECT_NE(frame.value(u"bytes"_s).toByteArray(), first);
    // The 8x16 white fill at (400,300) covers (404,308), its centre.
    EXPECT_GT(qGray(QImage::fromData(frame.value(u"bytes"_s).toByteArray(), "JPEG").pixel(404, 308)), 200);
    EXPECT_GE(frame.value(u"capturedAtMs"_s).toLongLong(), drawnAt);

    // Switching capture off ends a wait at once, with no picture.
    auto held = handler.handle(u"captureScreen"_s, waiting);
    screen.settle(50);
    // Switching off at generation 2 ends the held wait; runTask then gives an invalid QVariant,
    // not a frame.
    call(handler, u"setCaptureEnabled"_s, {{u"enabled"_s, false}, {u"generation"_s, 2}});
    ASSERT_TRUE(screen.waitFor([&] { return held.isReady(); }, 3'000));
    EXPECT_FALSE(tessivo::test::runTask(std::move(held)).isValid());
}

// Asked for a rate too, the handler keeps it itself and says so: a caller
// may then ask again at once. Reads keep to a schedule with two intervals of
// slack, so of changes drawn in quick turns the fourth waits for its slot.
TEST_F(DesktopHostHandlerTest, APacedCaptureKeepsTheRateAskedAndSaysSo)
{
    // Without minIntervalMs the answer has no paced key at all.
    EXPECT_FALSE(capture(handler).contains(u"paced"_s)) << "no rate asked: no promise made";
    const QVariantMap paced{{u"generation"_s, 1},
                            {u"maxDimension"_s, 1920},
                            {u"quality"_s, 0.8},
                            {u"waitForChangeMs"_s, 5'000},
                            {u"minIntervalMs"_s, 1'000}};
    // Each of these three changes is answered at once while slack remains, and every answer
    // carries paced true.
    for (int i = 0; i < 3; ++i) {
        screen.fill(QRect(400 + 20 * i, 300, 8, 16), Qt::white);
        screen.settle(20);
        const QVariantMap frame = call(handler, u"captureScreen"_s, paced).toMap();
        EXPECT_TRUE(frame.value(u"paced"_s).toBool());
    }
    screen.fill(QRect(480, 300, 8, 16), Qt::white);
    // The change is drawn before the ask, so only the schedule can hold this answer back.
    auto fourth = handler.handle(u"captureScreen"_s, paced);
    screen.settle(300);
    EXPECT_FALSE(fourth.isReady()) << "a change drawn at once is read at its slot";
    // With a 1000 ms interval the slot comes well inside the 3 s allowed.
    ASSERT_TRUE(screen.waitFor([&] { return fourth.isReady(); }, 3'000));
    const QVariantMap frame = tessivo::test::runTask(std::move(fourth)).toMap();
    // (484,308) lies inside the fourth fill at (480,300).
    EXPECT_GT(qGray(QImage::fromData(frame.value(u"bytes"_s).toByteArray(), "JPEG").pixel(484, 308)), 200);

    // Switching capture off ends the wait for a slot at once, with no picture.
    screen.fill(QRect(500, 300, 8, 16), Qt::white);
    auto held = handler.handle(u"captureScreen"_s, paced);
    screen.settle(50);
    call(handler, u"setCaptureEnabled"_s, {{u"enabled"_s, false}, {u"generation"_s, 2}});
    // Only 500 ms here, half the 1000 ms interval, so the answer must come from switching off and
    // not from the slot arriving.
    ASSERT_TRUE(screen.waitFor([&] { return held.isReady(); }, 500));
    EXPECT_FALSE(tessivo::test::runTask(std::move(held)).isValid());
}

TEST_F(DesktopHostHandlerTest, TheCapturedAtStampIsTheReadAndPrecedesTheEncode)
{
    screen.fill(QRect(0, 0, 64, 64), Qt::white);
    // Taken before the call, so the stamp must not be earlier than it.
    const qint64 askedAt = QDateTime::currentMSecsSinceEpoch();
    const QVariantMap frame = capture(handler);
    const qint64 answeredAt = QDateTime::currentMSecsSinceEpoch();
    const qint64 stamp = frame.value(u"capturedAtMs"_s).toLongLong();
    // lastEncodeMs is a double in milliseconds; truncated to whole milliseconds it is added to the
    // stamp below.
    const QVariantMap diagnostics = call(handler, u"captureDiagnostics"_s).toMap();
    EXPECT_GE(stamp, askedAt);
    // Read, then encoded: the encode's own time lies after the stamp.
    EXPECT_LE(stamp + qint64(diagnostics.value(u"lastEncodeMs"_s).toDouble()), answeredAt);
    // An unchanged screen hands back the picture with the moment it was read.
    EXPECT_EQ(capture(handler).value(u"capturedAtMs"_s).toLongLong(), stamp);
}

// Every frame after a size change shows all of the new screen, read through
// shared memory: none is cropped, none fails.
TEST_F(DesktopHostHandlerTest, AScreenThatChangesSizeIsServedWholeFromTheNextFrame)
{
    // Starts at 1280x720 with one capture taken, so the first size in the loop is a change from a
    // picture already read.
    ASSERT_TRUE(screen.resize(QSize(1280, 720)));
    capture(handler);
    // The last size, 1024x768, has a different aspect ratio from the three before it.
    for (const QSize size : {QSize(1920, 1080), QSize(1600, 900), QSize(1280, 720), QSize(1024, 768)}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        ASSERT_TRUE(screen.resize(size));
        screen.paintCorners(size);
        // Two frames per size: the first right after the resize must already be whole, and the
        // second checks that it stays so.
        for (int frame = 0; frame < 2; ++frame) {
            QVariantMap answer;
            // A PlatformException is recorded as a failure for that frame and the loop moves on,
            // so one bad frame does not hide the rest.
            try {
                answer = capture(handler);
            } catch (const PlatformException& e) {
                ADD_FAILURE() << "frame " << frame << ": " << e.code().toStdString();
                continue;
            }
            EXPECT_EQ(answer.value(u"width"_s).toInt(), size.width());
            EXPECT_EQ(answer.value(u"height"_s).toInt(), size.height());
            const QImage image = QImage::fromData(answer.value(u"bytes"_s).toByteArray(), "JPEG");
            ASSERT_EQ(image.size(), size);
            for (int i = 0; i < 4; ++i) {
                EXPECT_TRUE(near(image.pixelColor(X11TestScreen::corners(size)[i]), X11TestScreen::cornerColors()[i]))
                    << "frame " << frame << ", corner " << i;
            }
        }
        // The display list follows the resize too, as a single display of the new size.
        const QVariantList displays = call(handler, u"listDisplays"_s).toList();
        ASSERT_EQ(displays.size(), 1);
        EXPECT_EQ(displays[0].toMap().value(u"width"_s).toInt(), size.width());
        EXPECT_EQ(displays[0].toMap().value(u"height"_s).toInt(), size.height());
    }
    const QVariantMap diagnostics = call(handler, u"captureDiagnostics"_s).toMap();
    // No failure is counted across all the resizes, and the shared-memory backend is still the one
    // in use.
    EXPECT_EQ(diagnostics.value(u"failures"_s).toInt(), 0);
    EXPECT_EQ(diagnostics.value(u"backend"_s).toString(), u"x11-shm"_s);

    // A capture waiting for a change is answered by the change of size,
    // with the new screen.
    const QVariantMap waiting{{u"generation"_s, 1},
                              {u"maxDimension"_s, 1920},
                              {u"quality"_s, 0.8},
                              {u"waitForChangeMs"_s, 5'000}};
    // Nothing is drawn while this waits, so the resize to 800x600 alone must end the wait.
    auto pending = handler.handle(u"captureScreen"_s, waiting);
    screen.settle(150);
    ASSERT_FALSE(pending.isReady());
    ASSERT_TRUE(screen.resize(QSize(800, 600)));
    ASSERT_TRUE(screen.waitFor([&] { return pending.isReady(); }, 3'000)) << "still waiting";
    const QVariantMap frame = tessivo::test::runTask(std::move(pending)).toMap();
    EXPECT_EQ(frame.value(u"width"_s).toInt(), 800);
    EXPECT_EQ(frame.value(u"height"_s).toInt(), 600);
}

TEST_F(DesktopHostHandlerTest, StaleGenerationsGetNoPicture)
{
    // Switching on at generation 3 makes a request tagged 2 stale: it gets an answer without
    // bytes, not an error.
    call(handler, u"setCaptureEnabled"_s, {{u"enabled"_s, true}, {u"generation"_s, 3}});
    EXPECT_FALSE(capture(handler, 2).value(u"bytes"_s).isValid());

    // Switched off while the worker grabs: the answer belongs to the old run.
    auto pending = handler.handle(u"captureScreen"_s, QVariantMap{{u"generation"_s, 3}});
    call(handler, u"setCaptureEnabled"_s, {{u"enabled"_s, false}, {u"generation"_s, 4}});
    EXPECT_FALSE(tessivo::test::runTask(std::move(pending)).isValid());

    // A fresh run at 5 serves requests tagged 5 again, at the full 1920 width.
    call(handler, u"setCaptureEnabled"_s, {{u"enabled"_s, true}, {u"generation"_s, 5}});
    EXPECT_EQ(capture(handler, 5).value(u"width"_s).toInt(), 1920);
}

TEST_F(DesktopHostHandlerTest, SwitchingDisplayMovesTheCapture)
{
    // The screen is split at x 960 into LEFT and RIGHT, each 960x1080, as the frame checks below
    // show.
    ASSERT_TRUE(screen.splitIntoTwoMonitors());
    const QVariantList displays = call(handler, u"listDisplays"_s).toList();
    ASSERT_EQ(displays.size(), 2);
    EXPECT_EQ(displays[0].toMap().value(u"name"_s).toString(), u"LEFT"_s);
    EXPECT_EQ(displays[1].toMap().value(u"name"_s).toString(), u"RIGHT"_s);
    EXPECT_EQ(displays[1].toMap().value(u"x"_s).toInt(), 960);
    // Index 0 is current before any switch.
    EXPECT_TRUE(displays[0].toMap().value(u"current"_s).toBool());

    call(handler, u"switchDisplay"_s, {{u"index"_s, 1}});
    const QVariantMap frame = capture(handler);
    EXPECT_EQ(frame.value(u"width"_s).toInt(), 960);
    EXPECT_EQ(frame.value(u"height"_s).toInt(), 1080);
    const QImage image = QImage::fromData(frame.value(u"bytes"_s).toByteArray(), "JPEG");
    // (480,270) and (480,810) are the centres of the right monitor's upper and lower halves, which
    // show the screen's top-right and bottom-right quadrants.
    EXPECT_TRUE(near(image.pixelColor(480, 270), X11TestScreen::topRight));
    EXPECT_TRUE(near(image.pixelColor(480, 810), X11TestScreen::bottomRight));
    EXPECT_EQ(target.currentGeometry(), QRect(960, 0, 960, 1080));

    // Index 2 is past the two monitors and -1 below them; both throw and leave index 1 current.
    for (int bad : {2, -1}) {
        EXPECT_THROW(call(handler, u"switchDisplay"_s, {{u"index"_s, bad}}), PlatformException);
    }
    EXPECT_EQ(target.currentIndex(), 1);
}

TEST_F(DesktopHostHandlerTest, KeyPressesArriveAsTheLinuxChord)
{
    struct Case {
        int keyCode;
        QStringList modifiers;
        unsigned long keysym;
        QList<unsigned long> held;
    };
    // Each row gives the code the caller sends, its modifiers, and the X keysym and held modifier
    // keys it must become; command becomes Control, except with code 33, where it gives Alt with
    // Left.
    const Case cases[] = {
        {0, {u"command"_s}, XK_a, {XK_Control_L}},
        {6, {u"command"_s, u"shift"_s}, XK_Z, {XK_Control_L, XK_Shift_L}},
        {36, {}, XK_Return, {}},
        {51, {}, XK_BackSpace, {}},
        {126, {u"control"_s}, XK_Up, {XK_Control_L}},
        {33, {u"command"_s}, XK_Left, {XK_Alt_L}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyCode);
        // Events are cleared per case so modifiers from the previous chord are not counted again.
        screen.clearEvents();
        const QVariant ok = call(handler, u"performKeyPress"_s,
                                 {{u"keyCode"_s, c.keyCode}, {u"modifiers"_s, c.modifiers}});
        EXPECT_TRUE(ok.toBool());
        unsigned long pressed = 0;
        // The first non-modifier key-down is the chord's key; modifier key-downs are gathered
        // separately below, in the order they arrived.
        ASSERT_TRUE(screen.waitFor([&] {
            for (const RecordedEvent& e : screen.events()) {
                if (e.kind == RecordedEvent::KeyDown && !tessivo::test::isModifierKeysym(e.keysym)) {
                    pressed = e.keysym;
                    return true;
                }
            }
            return false;
        }));
        EXPECT_EQ(pressed, c.keysym);
        QList<unsigned long> held;
        for (const RecordedEvent& e : screen.events()) {
            if (e.kind == RecordedEvent::KeyDown && tessivo::test::isModifierKeysym(e.keysym)) {
                held.append(e.keysym);
            }
        }
        EXPECT_EQ(held, c.held);
    }
    // An unknown code, a non-number and an unknown modifier are each refused with false rather
    // than an exception.
    for (const QVariantMap& bad : {QVariantMap{{u"keyCode"_s, 999}}, QVariantMap{{u"keyCode"_s, u"x"_s}},
                                   QVariantMap{{u"keyCode"_s, 0}, {u"modifiers"_s, QStringList{u"hyper"_s}}}}) {
        EXPECT_FALSE(call(handler, u"performKeyPress"_s, bad).toBool());
    }
}

TEST_F(DesktopHostHandlerTest, ShowDesktopAsksTheWindowManagerToToggle)
{
    // Without a window manager nobody would act on it.
    EXPECT_FALSE(call(handler, u"launchMissionControlAction"_s, {{u"action"_s, u"show_desktop"_s}}).toBool());

    // For each state the window manager reports, the request asks for the opposite: showing 0
    // sends 1, and showing 1 sends 0.
    for (long showing : {0L, 1L}) {
        screen.actAsWindowManager(showing);
        screen.clearEvents();
        EXPECT_TRUE(call(handler, u"launchMissionControlAction"_s, {{u"action"_s, u"show_desktop"_s}}).toBool());
        ASSERT_TRUE(screen.waitFor([&] { return !screen.events().isEmpty(); }));
        EXPECT_EQ(screen.events().first().kind, RecordedEvent::WmMessage);
        EXPECT_EQ(screen.events().first().data, showing ? 0 : 1);
    }
    // launchpad is not served and answers false.
    EXPECT_FALSE(call(handler, u"launchMissionControlAction"_s, {{u"action"_s, u"launchpad"_s}}).toBool());
}

TEST_F(DesktopHostHandlerTest, AnswersTheRestOfTheChannel)
{
    // With a reachable display both permissions read as granted.
    const QVariantMap permissions = call(handler, u"getPermissionState"_s).toMap();
    EXPECT_EQ(permissions.value(u"screenRecordingGranted"_s), QVariant(true));
    EXPECT_EQ(permissions.value(u"accessibilityGranted"_s), QVariant(true));

    // These settings and activation calls each answer with no value.
    for (const QString& method : {u"openAccessibilitySettings"_s, u"openScreenRecordingSettings"_s,
                                  u"resetPermissionDenied"_s, u"activateApp"_s}) {
        EXPECT_FALSE(call(handler, method).isValid()) << method.toStdString();
    }
    // A capture first, so the diagnostics have a last width to report.
    capture(handler);
    const QVariantMap diagnostics = call(handler, u"captureDiagnostics"_s).toMap();
    EXPECT_EQ(diagnostics.value(u"platform"_s).toString(), u"linux"_s);
    EXPECT_EQ(diagnostics.value(u"backend"_s).toString(), u"x11-shm"_s);
    EXPECT_EQ(diagnostics.value(u"lastWidth"_s).toInt(), 1920);

    // captureWindow is not served by this handler and throws MissingPluginException.
    EXPECT_THROW(call(handler, u"captureWindow"_s), MissingPluginException);
}

TEST_F(DesktopHostHandlerTest, HealthAsksTheXServerNothingPerRequestAndFollowsTheShownMonitor)
{
    ASSERT_TRUE(screen.splitIntoTwoMonitors());
    // Reads currentDisplay from the diagnostics; the loop below checks that this read sends no
    // request to the X server.
    const auto currentDisplay = [&] {
        return call(handler, u"captureDiagnostics"_s).toMap().value(u"currentDisplay"_s).toInt();
    };
    EXPECT_EQ(currentDisplay(), 0);
    Display* dpy = target.display();
    ASSERT_NE(dpy, nullptr);
    // NextRequest is Xlib's serial for the next request on this connection; an unchanged serial
    // after five reads means none was sent.
    const unsigned long before = NextRequest(dpy);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(currentDisplay(), 0);
    }
    EXPECT_EQ(NextRequest(dpy), before);

    call(handler, u"switchDisplay"_s, {{u"index"_s, 1}});
    EXPECT_EQ(currentDisplay(), 1);

    // A layout change is picked up by the capture worker's own reads.
    DesktopHostHandler fresh(target);
    call(fresh, u"setCaptureEnabled"_s, {{u"enabled"_s, true}, {u"generation"_s, 1}});
    capture(fresh);
    // Taken after the capture, so only the diagnostics read below is measured; that read must
    // report display 1, the target's current one.
    const unsigned long afterCapture = NextRequest(dpy);
    EXPECT_EQ(call(fresh, u"captureDiagnostics"_s).toMap().value(u"currentDisplay"_s).toInt(), 1);
    EXPECT_EQ(NextRequest(dpy), afterCapture);
}

TEST_F(DesktopHostHandlerTest, ServesTheChannelThroughTheRegistry)
{
    // The registry outlives the handler installed in the inner scope.
    MethodChannelRegistry registry;
    {
        DesktopHostHandler installed(target);
        installed.install(registry);
        NativeMethodChannel channel(tessivo::channels::desktopHost, registry);
        // A channel on desktopHost reaches the installed handler, which lists the single display.
        EXPECT_EQ(tessivo::test::runTask(channel.invokeMethod(u"listDisplays"_s)).toList().size(), 1);
    }
    // Gone with its handler: the app sees a missing facility, not a crash.
    NativeMethodChannel channel(tessivo::channels::desktopHost, registry);
    EXPECT_THROW(tessivo::test::runTask(channel.invokeMethod(u"listDisplays"_s)), MissingPluginException);
}

TEST(DesktopHostHandlerWithoutDisplay, DeniesEverything)
{
    // No server listens on this display number.
    X11DisplayTarget target(u":65001"_s);
    DesktopHostHandler handler(target);
    // Without a server both permissions read as not granted.
    const QVariantMap permissions = call(handler, u"getPermissionState"_s).toMap();
    EXPECT_EQ(permissions.value(u"screenRecordingGranted"_s), QVariant(false));
    EXPECT_EQ(permissions.value(u"accessibilityGranted"_s), QVariant(false));
    // capture() must throw; reaching the next line means it did not.
    try {
        capture(handler);
        ADD_FAILURE() << "captured without a display";
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.code(), u"PERMISSION_DENIED"_s);
        EXPECT_FALSE(e.message().isEmpty());
    }
    // Listing gives an empty list, and the input actions give false, all without throwing.
    EXPECT_TRUE(call(handler, u"listDisplays"_s).toList().isEmpty());
    EXPECT_FALSE(call(handler, u"performKeyPress"_s, {{u"keyCode"_s, 0}}).toBool());
    EXPECT_FALSE(call(handler, u"launchMissionControlAction"_s, {{u"action"_s, u"show_desktop"_s}}).toBool());
}

TEST(DesktopHostHandlerWithoutDisplay, AFailureOfASwitchedOffRunCountsInNoHealth)
{
    X11DisplayTarget target(u":65001"_s);
    DesktopHostHandler handler(target);
    call(handler, u"setCaptureEnabled"_s, {{u"enabled"_s, true}, {u"generation"_s, 1}});
    auto pending = handler.handle(u"captureScreen"_s, QVariantMap{{u"generation"_s, 1}});
    // Switched on again at 2 while the run-1 capture is pending; that run's failure must give no
    // answer and leave the failure count and last error untouched.
    call(handler, u"setCaptureEnabled"_s, {{u"enabled"_s, true}, {u"generation"_s, 2}});
    QVariant answer;
    EXPECT_NO_THROW(answer = tessivo::test::runTask(std::move(pending)));
    EXPECT_FALSE(answer.isValid());
    const QVariantMap diagnostics = call(handler, u"captureDiagnostics"_s).toMap();
    EXPECT_EQ(diagnostics.value(u"failures"_s).toInt(), 0);
    EXPECT_TRUE(diagnostics.value(u"lastError"_s).toString().isEmpty());
}

} // namespace
