/*
 * Drives X11HostInput against an X11TestScreen that records pointer and key events, with an
 * X11DisplayTarget choosing the monitor that input coordinates refer to. The fixture builds
 * screen, target and input in that order, each from the one before. Tests turn viewer fractions
 * into pixels through displayBounds and check where clicks, drags, scroll notches, typed text and
 * clipboard text land. They also cover a split screen, size changes, and a display that nothing in
 * the test starts.
 */
#include "platform/linux/x11_display_target.h"
#include "platform/linux/x11_host_input.h"
#include "x11_test_screen.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <X11/X.h>

using namespace Qt::StringLiterals;
using tessivo::X11DisplayTarget;
using tessivo::X11HostInput;
using tessivo::test::ofKind;
using tessivo::test::RecordedEvent;
using tessivo::test::runTask;
using tessivo::test::within1;
using tessivo::test::X11TestScreen;

namespace {

// Members are built in declaration order, so the target gets the screen's display name and the
// input gets the target.
class X11HostInputTest : public ::testing::Test {
protected:
    X11TestScreen screen;
    X11DisplayTarget target{screen.displayName()};
    X11HostInput input{target};

    void SetUp() override { ASSERT_TRUE(screen.ready()); }

    // What the host service does with a viewer's fractions.
    QPointF at(double fx, double fy)
    {
        // Maps fractions onto the current display's bounds; with no bounds it returns a default
        // point at the origin.
        const std::optional<QRectF> bounds = runTask(input.displayBounds());
        return bounds ? QPointF(bounds->x() + fx * bounds->width(), bounds->y() + fy * bounds->height()) : QPointF();
    }

    // Waits for at least count button releases, since every click and every scroll notch ends with
    // one.
    bool waitForButtonUps(int count)
    {
        return screen.waitFor([&] { return ofKind(screen.events(), RecordedEvent::ButtonUp).size() >= count; });
    }
};

TEST_F(X11HostInputTest, ClicksLandWithinOnePixel)
{
    struct Case {
        const char* name;
        bool right;
        double fx;
        double fy;
        QPoint expected;
        unsigned int button;
    };
    // On 1920x1080, 0.75 and 0.25 give (1440, 270), and 0.2 and 0.8 give (384, 864); a right click
    // uses button 3.
    const Case cases[] = {
        {"tap", false, 0.75, 0.25, {1440, 270}, 1},
        {"long press (right click)", true, 0.2, 0.8, {384, 864}, 3},
        {"corner", false, 0.0, 0.0, {0, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        screen.clearEvents();
        const QPointF point = at(c.fx, c.fy);
        EXPECT_TRUE(runTask(c.right ? input.rightClick(point) : input.click(point)));
        ASSERT_TRUE(waitForButtonUps(1));
        const QList<RecordedEvent> downs = ofKind(screen.events(), RecordedEvent::ButtonDown);
        const QList<RecordedEvent> ups = ofKind(screen.events(), RecordedEvent::ButtonUp);
        ASSERT_EQ(downs.size(), 1);
        ASSERT_EQ(ups.size(), 1);
        EXPECT_EQ(downs[0].button, c.button);
        EXPECT_EQ(ups[0].button, c.button);
        EXPECT_TRUE(within1(downs[0].position, c.expected)) << downs[0].position.x() << "," << downs[0].position.y();
        EXPECT_TRUE(within1(ups[0].position, c.expected));
    }
    // A point with a NaN coordinate is refused.
    EXPECT_FALSE(runTask(input.click(QPointF(qQNaN(), 1))));
}

TEST_F(X11HostInputTest, DragsHoldTheButtonAllTheWay)
{
    // The start (0.1, 0.1) maps to (192, 108) and the end (0.6, 0.5) maps to (1152, 540).
    EXPECT_TRUE(runTask(input.drag(at(0.1, 0.1), at(0.6, 0.5))));
    ASSERT_TRUE(waitForButtonUps(1));
    const QList<RecordedEvent> downs = ofKind(screen.events(), RecordedEvent::ButtonDown);
    const QList<RecordedEvent> ups = ofKind(screen.events(), RecordedEvent::ButtonUp);
    ASSERT_EQ(downs.size(), 1);
    ASSERT_EQ(ups.size(), 1);
    EXPECT_TRUE(within1(downs[0].position, QPoint(192, 108)));
    EXPECT_TRUE(within1(ups[0].position, QPoint(1152, 540)));
    // The moves in between carry the pressed button and head for the end.
    QList<RecordedEvent> held;
    for (const RecordedEvent& e : ofKind(screen.events(), RecordedEvent::Motion)) {
        // Button1Mask in a motion event's state means the left button was held during that move.
        if (e.state & Button1Mask) {
            held.append(e);
        }
    }
    ASSERT_GE(held.size(), 5);
    // The end lies to the right of the start, so the x of each held move must never go back.
    for (qsizetype i = 1; i < held.size(); ++i) {
        EXPECT_GE(held[i].position.x(), held[i - 1].position.x());
    }
    EXPECT_TRUE(within1(held.last().position, QPoint(1152, 540)));
}

TEST_F(X11HostInputTest, ScrollsOneWheelNotchPerLine)
{
    struct Case {
        int lines;
        unsigned int button;
    };
    // Positive counts scroll with button 4 and negative with button 5, one press and release per
    // line.
    for (const Case& c : {Case{3, 4}, Case{-3, 5}, Case{-1, 5}}) {
        SCOPED_TRACE(c.lines);
        screen.clearEvents();
        EXPECT_TRUE(runTask(input.scroll(c.lines)));
        ASSERT_TRUE(waitForButtonUps(std::abs(c.lines)));
        // The short settle after the wait lets stray extra notches arrive, so the exact count
        // below can catch them.
        screen.settle(50);
        const QList<RecordedEvent> ups = ofKind(screen.events(), RecordedEvent::ButtonUp);
        EXPECT_EQ(ups.size(), std::abs(c.lines));
        for (const RecordedEvent& e : ups) {
            EXPECT_EQ(e.button, c.button);
        }
    }
}

TEST_F(X11HostInputTest, TypesAnyTextIntact)
{
    // The strings cover quotes, a backslash, CJK, a newline and a character outside the Basic
    // Multilingual Plane.
    for (const QString& text : {u"a\"b\\c中文"_s, u"Tessivo 远程协助, ok!\n"_s, u"ÄÖü € 😀"_s}) {
        SCOPED_TRACE(text.toStdString());
        screen.clearEvents();
        EXPECT_TRUE(runTask(input.typeText(text)));
        EXPECT_TRUE(screen.waitFor([&] { return screen.typedText() == text; })) << screen.typedText().toStdString();
    }
}

TEST_F(X11HostInputTest, KeepsTheClipboardText)
{
    const QString text = u"a\"b\\c中文"_s;
    EXPECT_TRUE(runTask(input.setClipboardText(text)));
    EXPECT_EQ(runTask(input.clipboardText()), std::optional<QString>(text));
}

TEST_F(X11HostInputTest, FollowsTheDisplayBeingShown)
{
    EXPECT_TRUE(runTask(input.wakeDisplay()));
    ASSERT_TRUE(screen.splitIntoTwoMonitors());
    // With the screen split, the default bounds are the first monitor. After select(1) they are
    // the second at x=960, while index 0 still gives the first and index 2 gives nothing.
    EXPECT_EQ(runTask(input.displayBounds()), std::optional<QRectF>(QRectF(0, 0, 960, 1080)));
    ASSERT_TRUE(target.select(1));
    EXPECT_EQ(runTask(input.displayBounds()), std::optional<QRectF>(QRectF(960, 0, 960, 1080)));
    EXPECT_EQ(runTask(input.displayBounds(0)), std::optional<QRectF>(QRectF(0, 0, 960, 1080)));
    EXPECT_EQ(runTask(input.displayBounds(2)), std::nullopt);

    EXPECT_TRUE(runTask(input.click(at(0.5, 0.5))));
    ASSERT_TRUE(waitForButtonUps(1));
    // The centre of the selected monitor is 960 + 0.5 × 960 = 1440 across and 540 down.
    EXPECT_TRUE(within1(ofKind(screen.events(), RecordedEvent::ButtonDown).value(0).position, QPoint(1440, 540)));
}

// A fraction of the screen lands on that pixel of its new size, also where
// RandR lists no monitor for the screen (its output off).
TEST_F(X11HostInputTest, FollowsTheScreenWhenItChangesSize)
{
    ASSERT_EQ(runTask(input.displayBounds()), std::optional<QRectF>(QRectF(0, 0, 1920, 1080)));
    struct Case {
        QSize size;
        bool outputOn;
    };
    for (const Case& c : {Case{{1280, 720}, true}, Case{{1600, 900}, false}, Case{{1024, 768}, true},
                          Case{{1920, 1080}, false}}) {
        SCOPED_TRACE(QStringLiteral("%1x%2%3").arg(c.size.width()).arg(c.size.height())
                         .arg(c.outputOn ? u""_s : u" without a monitor"_s).toStdString());
        // With the output off RandR lists no monitor, yet the bounds must still be the whole
        // screen at its new size.
        ASSERT_TRUE(screen.resize(c.size, c.outputOn));
        EXPECT_EQ(runTask(input.displayBounds()), std::optional<QRectF>(QRectF(QPointF(), c.size)));
        screen.clearEvents();
        EXPECT_TRUE(runTask(input.click(at(0.75, 0.25))));
        ASSERT_TRUE(waitForButtonUps(1));
        // For example 1280x720 gives (960, 180).
        const QPoint expected(c.size.width() * 3 / 4, c.size.height() / 4);
        const QPoint landed = ofKind(screen.events(), RecordedEvent::ButtonDown).value(0).position;
        EXPECT_TRUE(within1(landed, expected)) << landed.x() << "," << landed.y();
    }
}

TEST(X11HostInputWithoutDisplay, RefusesEveryInjection)
{
    // No server is started on this display number, so every call fails: bounds are empty and each
    // injection returns false.
    X11DisplayTarget target(u":65001"_s);
    X11HostInput input(target);
    EXPECT_EQ(runTask(input.displayBounds()), std::nullopt);
    EXPECT_FALSE(runTask(input.click(QPointF(10, 10))));
    EXPECT_FALSE(runTask(input.drag(QPointF(10, 10), QPointF(20, 20))));
    EXPECT_FALSE(runTask(input.scroll(3)));
    EXPECT_FALSE(runTask(input.typeText(u"a"_s)));
    EXPECT_FALSE(runTask(input.wakeDisplay()));
}

} // namespace
