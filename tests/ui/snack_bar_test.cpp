/*
 * Tests the app's transient overlays. SnackBarHost queues messages on a window and shows them one
 * at a time, each for its duration. BottomSheet opens a panel over a window and closes on a
 * backdrop click or Escape. Each test builds a real, shown QWidget window, drives it with QTest
 * clicks, keys and waits, and reads the results through QSignalSpy, QPointer and the widgets'
 * accessors. Waits are bounded polling loops, so a slow timer fails an assertion instead of
 * hanging the run.
 */
#include "widgets/bottom_sheet.h"
#include "widgets/snack_bar.h"
#include "widgets/snack_bar_host.h"

#include <QAbstractButton>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tessivo;

TEST(SnackBarHost, ShowsInOrderEachForItsDuration)
{
    QWidget window;
    window.resize(900, 600);
    window.show();
    SnackBarHost host(&window);
    // The spies record every emission, so the order of messages can be checked after the event
    // loop has run.
    QSignalSpy shown(&host, &SnackBarHost::shown);
    QSignalSpy hidden(&host, &SnackBarHost::hidden);

    // The first message takes the bar at once and the second waits behind it, which is why the
    // current text is the first message and one is queued.
    host.show(u"已复制"_s, 20ms);
    host.show(u"设备码已复制"_s, 20ms);
    EXPECT_EQ(host.currentText(), u"已复制"_s);
    EXPECT_EQ(host.queued(), 1);
    // Floating: inset from the window's edges, at most 560 wide.
    const QRect bar = host.current()->geometry();
    // A 900 wide window minus its insets is wider than 560, so the cap applies.
    EXPECT_EQ(bar.width(), 560);
    // QRect::bottom() is top + height - 1, so a 16 px inset in a 600 tall window puts the last row
    // at 583.
    EXPECT_EQ(bar.bottom(), 600 - 16 - 1);

    // Polls at most 100 times 10 ms (about a second) and stops as soon as both 20 ms messages have
    // hidden.
    for (int i = 0; i < 100 && hidden.count() < 2; ++i) {
        QTest::qWait(10);
    }
    ASSERT_EQ(shown.count(), 2);
    // The second shown emission carries the second message's text as its first argument.
    EXPECT_EQ(shown.at(1).at(0).toString(), u"设备码已复制"_s);
    EXPECT_EQ(hidden.count(), 2);
    EXPECT_EQ(host.current(), nullptr);
}

TEST(SnackBarHost, ActionRunsOnceAndDismisses)
{
    QWidget window;
    window.resize(400, 600);
    window.show();
    SnackBarHost host(&window);
    int runs = 0;
    // The 10 s duration means only the action click can end this message within the test.
    host.show({u"连接已断开"_s, 10s, u"重试"_s, [&runs] { ++runs; }});
    host.show(u"下一条"_s);
    ASSERT_NE(host.current()->actionButton(), nullptr);
    // At 400 wide, 400 - 2 * 16 = 368 is below the 560 cap, so the bar spans from inset to inset.
    EXPECT_EQ(host.current()->width(), 400 - 32);
    QTest::mouseClick(host.current()->actionButton(), Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    // Gives the dismissal 20 ms of event loop to finish and bring up the queued message.
    QTest::qWait(20);
    EXPECT_EQ(host.currentText(), u"下一条"_s);
}

TEST(SnackBarHost, OutlivesThePageThatAskedAndIsFoundFromIt)
{
    QWidget window;
    window.resize(600, 400);
    window.show();
    SnackBarHost host(&window);
    auto* page = new QWidget(&window);
    auto* button = new QWidget(page);
    // of() resolves the host from a widget two levels below the window.
    ASSERT_EQ(SnackBarHost::of(button), &host);
    SnackBarHost::of(button)->show(u"账号已注销"_s);
    delete page; // the route changes
    QTest::qWait(10);
    EXPECT_EQ(host.currentText(), u"账号已注销"_s);
    ASSERT_NE(host.current(), nullptr);
    EXPECT_TRUE(host.current()->isVisible());
    // A page added later stays below the message.
    auto* next = new QWidget(&window);
    next->setGeometry(window.rect());
    next->show();
    QTest::qWait(10);
    // (300, 370) lies near the bottom of the 600x400 window, where the bar sits. The hit test must
    // land on the bar or its child even though the full-size page was added after it.
    QWidget* top = window.childAt(300, 370);
    EXPECT_TRUE(top == host.current() || host.current()->isAncestorOf(top));
    host.clear();
    EXPECT_EQ(host.current(), nullptr);
    // A null widget gives a null host.
    EXPECT_EQ(SnackBarHost::of(nullptr), nullptr);
}

TEST(BottomSheet, BackdropAndEscapeDismiss)
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    auto* content = new QLabel(u"添加设备"_s);
    content->setMinimumHeight(200);
    // QPointer clears itself when the sheet is deleted, so the checks below can see the deletion
    // without dangling.
    QPointer<BottomSheet> sheet = BottomSheet::open(&window, content);
    QPointer<QLabel> contentAlive(content);
    // Waits up to about 3 s for the rise to finish, and stops early if the sheet disappears.
    for (int i = 0; i < 300 && sheet && sheet->isRising(); ++i) {
        QTest::qWait(10);
    }
    ASSERT_TRUE(sheet);
    ASSERT_FALSE(sheet->isRising());
    const QRect panel = sheet->panelRect();
    // In an 800 wide window the panel is 640 wide. Bottom 599 is the last pixel row of the 600
    // tall window, so the panel rests on the bottom edge.
    EXPECT_EQ(panel.width(), 640);
    EXPECT_EQ(panel.bottom(), 599);
    EXPECT_GE(panel.height(), 200);
    // A click on the sheet itself keeps it open.
    QTest::mouseClick(sheet.data(), Qt::LeftButton, {}, panel.center());
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->isDismissed());

    QSignalSpy dismissed(sheet.data(), &BottomSheet::dismissed);
    // (400, 50) is near the top, above a panel at least 200 tall anchored to the bottom, so the
    // click lands on the backdrop.
    QTest::mouseClick(sheet.data(), Qt::LeftButton, {}, QPoint(400, 50));
    // dismissed is emitted during the click, but deletion happens later, hence the wait before
    // checking the pointer.
    EXPECT_EQ(dismissed.count(), 1);
    QTest::qWait(10);
    EXPECT_FALSE(sheet);
    EXPECT_FALSE(contentAlive); // the sheet owned its content

    QPointer<BottomSheet> second = BottomSheet::open(&window, new QLabel(u"编辑设备"_s));
    // Escape alone closes the sheet, with no click.
    QTest::keyClick(second.data(), Qt::Key_Escape);
    QTest::qWait(10);
    EXPECT_FALSE(second);
}
