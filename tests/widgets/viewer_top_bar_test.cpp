/*
 * Exercises the viewer's top bar, the connection timer and the quality-settings panel as real Qt
 * widgets under GoogleTest. A FakeClock stands in for time, so timer text is checked by advancing
 * it rather than waiting, and its activeTimerCount shows whether a widget left a timer running.
 * Signal spies record monitorSelected, sidePanelToggled, qualityApplied and the snack-bar host's
 * shown signal, so each test checks what a click, an accessibility action or a slider step emits.
 * Pure helpers (elapsed formatting, signal colour, the preset table) are checked through case
 * tables.
 */
#include "widgets/connection_timer.h"
#include "widgets/desktop_viewer_top_bar.h"
#include "widgets/quality_settings_content.h"
#include "widgets/snack_bar.h"
#include "widgets/snack_bar_host.h"

#include "ui/ts_icon_view.h"
#include "ui/ts_label.h"
#include "ui/ts_tappable.h"

#include "support/fake_clock.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;
using namespace tessivo;
using namespace tessivo::test;

// Hours do not wrap at 24: 360000 s reads 100:00:00. A negative count reads as zero.
TEST(ConnectionTimer, ElapsedText)
{
    const struct {
        qint64 seconds;
        const char16_t* text;
    } cases[] = {{0, u"00:00:00"},       {7, u"00:00:07"},    {59, u"00:00:59"},
                 {60, u"00:01:00"},      {3723, u"01:02:03"}, {86399, u"23:59:59"},
                 {360000, u"100:00:00"}, {-5, u"00:00:00"}};
    for (const auto& c : cases) {
        EXPECT_EQ(formatConnectionElapsed(c.seconds), QString::fromUtf16(c.text)) << c.seconds;
    }
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    // 7,999 ms gives 7, so elapsed seconds are truncated, not rounded.
    EXPECT_EQ(connectionElapsedSeconds(start, start.addMSecs(7'999)), 7);
    EXPECT_EQ(connectionElapsedSeconds(start, start.addSecs(-30)), 0); // start in the future
    // A null start time also reads zero instead of failing.
    EXPECT_EQ(connectionElapsedSeconds(QDateTime(), start), 0);
}

TEST(ConnectionTimer, CountsEverySecondFromTheCurrentStart)
{
    FakeClock clock;
    // The start is three seconds before now, so the first text is already 00:00:03 without
    // advancing the clock.
    auto timer = std::make_unique<ConnectionTimer>(clock.now().addSecs(-3), clock);
    EXPECT_EQ(timer->text(), u"00:00:03"_s);
    // 3 s already elapsed plus 4000 ms gives 00:00:07.
    clock.advance(4000);
    EXPECT_EQ(timer->text(), u"00:00:07"_s);
    // A start time in the future reads zero.
    timer->setStartedAt(clock.now().addSecs(60));
    EXPECT_EQ(timer->text(), u"00:00:00"_s);
    clock.advance(1000);
    EXPECT_EQ(timer->text(), u"00:00:00"_s);
    // Destroying the timer must leave no timer registered on the clock.
    timer.reset();
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

// Latency bands: online with no latency gives textTertiary, under 50 ms online, 50 to 149 warning,
// 150 and up danger; offline is danger whatever the latency.
TEST(DesktopViewerTopBar, SignalColour)
{
    const struct {
        bool online;
        std::optional<qint64> latency;
        // connectionSignalColor is compared against a pointer to a TsPalette member, so each case
        // names the expected palette field rather than a colour value.
        QColor TsPalette::*colour;
    } cases[] = {
        {true, std::nullopt, &TsPalette::textTertiary},
        {true, 0, &TsPalette::online},
        {true, 49, &TsPalette::online},
        {true, 50, &TsPalette::warning},
        {true, 149, &TsPalette::warning},
        {true, 150, &TsPalette::danger},
        {false, 10, &TsPalette::danger},
        {false, std::nullopt, &TsPalette::danger},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(connectionSignalColor(connectionSignal(c.online, c.latency)), c.colour)
            << c.online << " " << c.latency.value_or(-1);
    }
}

TEST(DesktopViewerTopBar, TabsSessionPartsAndToggle)
{
    FakeClock clock;
    DesktopViewerTopBar bar(clock);
    bar.resize(800, DesktopViewerTopBar::barHeight);
    bar.show();
    QSignalSpy selected(&bar, &DesktopViewerTopBar::monitorSelected);
    QSignalSpy toggled(&bar, &DesktopViewerTopBar::sidePanelToggled);

    // No session: neither signal nor timer; the one display can be tapped again.
    EXPECT_EQ(bar.tabCount(), 1);
    EXPECT_EQ(bar.timer(), nullptr);
    EXPECT_FALSE(bar.signalIcon()->isVisibleTo(&bar));
    // Before any state is set the bar still has one tab, and tapping it emits index 0.
    QTest::mouseClick(bar.tab(0), Qt::LeftButton);
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).toInt(), 0);

    DesktopViewerTopBarState state;
    // The second name contains markup, and the accessible name must keep it verbatim.
    state.availableMonitors = {u"显示器 1"_s, u"<b>显示器 2</b>"_s};
    state.currentMonitor = 1;
    state.hasSession = true;
    // 65 seconds before now gives 00:01:05.
    state.startedAt = clock.now().addSecs(-65);
    // 120 ms falls in the 50 to 149 band, hence the warning colour.
    state.latencyMs = 120;
    bar.setState(state);
    ASSERT_EQ(bar.tabCount(), 2);
    EXPECT_EQ(bar.tab(1)->accessibleName(), u"<b>显示器 2</b>"_s);
    ASSERT_NE(bar.timer(), nullptr);
    EXPECT_EQ(bar.timer()->text(), u"00:01:05"_s);
    EXPECT_TRUE(bar.signalIcon()->isVisibleTo(&bar));
    EXPECT_EQ(bar.signalIcon()->currentColor(), TsPalette::of(&bar).warning);
    QTest::mouseClick(bar.tab(1), Qt::LeftButton);
    EXPECT_EQ(selected.last().at(0).toInt(), 1);

    // A new selection on the same names keeps the tab widgets.
    TsTappable* first = bar.tab(0);
    // Only the selection changes, so the same tab widget must survive setState.
    state.currentMonitor = 0;
    bar.setState(state);
    EXPECT_EQ(bar.tab(0), first);

    QTest::mouseClick(bar.controlCenterButton(), Qt::LeftButton);
    EXPECT_EQ(toggled.count(), 1);

    // Ending the session removes the timer, hides the signal icon and leaves no clock timer
    // active.
    state.hasSession = false;
    bar.setState(state);
    EXPECT_EQ(bar.timer(), nullptr);
    EXPECT_FALSE(bar.signalIcon()->isVisibleTo(&bar));
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

// Five names in a 520-pixel bar overflow, so the row must scroll while every tab keeps room for
// its whole name.
TEST(DesktopViewerTopBar, ManyDisplaysScrollWithWholeNames)
{
    FakeClock clock;
    DesktopViewerTopBar bar(clock);
    bar.resize(520, DesktopViewerTopBar::barHeight);
    DesktopViewerTopBarState state;
    state.availableMonitors = {u"内建显示器"_s, u"DELL U2720Q"_s, u"LG UltraFine 5K"_s,
                               u"投影仪 Epson"_s, u"Sidecar iPad"_s};
    state.currentMonitor = 2;
    state.hasSession = true;
    state.startedAt = clock.now();
    bar.setState(state);
    bar.show();
    // Pending layout events must run before the scroll range and tab geometry are read.
    QCoreApplication::processEvents();
    auto* scroll = bar.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_GT(scroll->horizontalScrollBar()->maximum(), 0) << "the row scrolls";
    for (int i = 0; i < bar.tabCount(); ++i) {
        TsTappable* tab = bar.tab(i);
        SCOPED_TRACE(tab->accessibleName().toStdString());
        EXPECT_GE(tab->width(), tab->sizeHint().width()) << "the whole name fits";
        // With zero margins, the tab must fit entirely inside the viewport once scrolled to.
        scroll->ensureWidgetVisible(tab, 0, 0);
        QCoreApplication::processEvents();
        const int left = tab->mapTo(scroll->viewport(), QPoint(0, 0)).x();
        EXPECT_GE(left, 0) << "reachable by scrolling";
        EXPECT_LE(left + tab->width(), scroll->viewport()->width());
    }
}

// Each display tab must be exposed as a selectable PageTab named after its display, marked
// selected only when it is current, and offering the press action.
TEST(DesktopViewerTopBar, DisplayTabsArePageTabsWithTheCurrentSelected)
{
    FakeClock clock;
    DesktopViewerTopBar bar(clock);
    bar.resize(800, DesktopViewerTopBar::barHeight);
    DesktopViewerTopBarState state;
    state.availableMonitors = {u"显示器 1"_s, u"显示器 2"_s, u"显示器 3"_s};
    state.currentMonitor = 1;
    bar.setState(state);
    bar.show();
    QSignalSpy chosen(&bar, &DesktopViewerTopBar::monitorSelected);
    const QString press = QAccessibleActionInterface::pressAction();
    const auto checkTabs = [&](int current) {
        for (int i = 0; i < bar.tabCount(); ++i) {
            SCOPED_TRACE(i);
            QAccessibleInterface* tab = QAccessible::queryAccessibleInterface(bar.tab(i));
            ASSERT_NE(tab, nullptr);
            EXPECT_EQ(tab->role(), QAccessible::PageTab);
            EXPECT_EQ(tab->text(QAccessible::Name), state.availableMonitors.at(i));
            EXPECT_TRUE(tab->state().selectable);
            EXPECT_EQ(tab->state().selected, i == current);
            EXPECT_TRUE(tab->actionInterface()->actionNames().contains(press));
        }
    };
    checkTabs(1);

    // Pressed by its action, a tab asks for its display as a click does.
    QAccessible::queryAccessibleInterface(bar.tab(2))->actionInterface()->doAction(press);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toInt(), 2);

    // After the bar is told that display 2 is current, the selected flag moves to tab 2.
    state.currentMonitor = 2;
    bar.setState(state);
    checkTabs(2);
}

TEST(QualitySettingsContent, DraggingShowsTheRateOverTheHandle)
{
    QWidget window;
    auto* panel = new QualitySettingsContent(u"auto"_s, 30, &window);
    panel->resize(360, 400);
    window.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(panel->dragLabel()->isVisible());
    // Emitting sliderPressed directly stands in for a mouse press on the handle.
    Q_EMIT panel->slider()->sliderPressed();
    // One step from 30 gives 35, because the slider steps by 5.
    panel->slider()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_TRUE(panel->dragLabel()->isVisible());
    EXPECT_EQ(panel->dragLabel()->text(), u"35 FPS"_s);
    // The label's bottom must not pass the slider's top edge, so it sits above the handle.
    EXPECT_LT(panel->dragLabel()->geometry().bottom(), panel->slider()->mapTo(panel, QPoint()).y() + 1);
    Q_EMIT panel->slider()->sliderReleased();
    EXPECT_FALSE(panel->dragLabel()->isVisible());
}

// Preset order matters because presetRow indexes follow it: 0 auto, 1 high, 2 medium, 3 low. The
// auto and medium presets share the same 0.75 quality.
TEST(QualitySettingsContent, PresetTable)
{
    const struct {
        const char16_t* id;
        const char16_t* label;
        double quality;
    } expected[] = {{u"auto", u"自适应", 0.75},
                    {u"high", u"高清", 0.85},
                    {u"medium", u"标清", 0.75},
                    {u"low", u"流畅", 0.55}};
    ASSERT_EQ(qualityPresets().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(qualityPresets()[i].id, QString::fromUtf16(expected[i].id));
        EXPECT_EQ(qualityPresets()[i].label, QString::fromUtf16(expected[i].label));
        EXPECT_DOUBLE_EQ(qualityPresets()[i].quality, expected[i].quality);
    }
    // The applied text combines the preset's label with the frame rate.
    EXPECT_EQ(qualityAppliedText(u"medium"_s, 25), u"画质已设为 标清，帧率 25 FPS"_s);
}

TEST(QualitySettingsContent, EveryChoiceAppliesWithASnackBar)
{
    QWidget window;
    window.resize(400, 600);
    SnackBarHost host(&window);
    auto* panel = new QualitySettingsContent(u"medium"_s, 30, &window);
    panel->resize(360, 400);
    window.show();
    QSignalSpy applied(panel, &QualitySettingsContent::qualityApplied);
    QSignalSpy shown(&host, &SnackBarHost::shown);
    EXPECT_EQ(panel->fpsText(), u"30 FPS"_s);
    // Building the panel with a preset and rate must emit nothing.
    EXPECT_EQ(applied.count(), 0); // opening applies nothing

    // Sliding 30 → 45 applies at 35, 40 and 45.
    for (int step = 0; step < 3; ++step) {
        panel->slider()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    }
    ASSERT_EQ(applied.count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(applied.at(i).at(0).toString(), u"medium"_s);
        EXPECT_EQ(applied.at(i).at(1).toInt(), 35 + 5 * i);
    }
    ASSERT_EQ(shown.count(), 3);
    EXPECT_EQ(shown.last().at(0).toString(), u"画质已设为 标清，帧率 45 FPS"_s);
    // No snack bars are queued, so each new message replaces the previous one instead of waiting
    // behind it.
    EXPECT_EQ(host.queued(), 0); // the latest choice shows at once

    // A tap on the selected preset applies again; another preset switches.
    QTest::mouseClick(panel->presetRow(2), Qt::LeftButton);
    QTest::mouseClick(panel->presetRow(1), Qt::LeftButton);
    ASSERT_EQ(applied.count(), 5);
    EXPECT_EQ(applied.at(3).at(0).toString(), u"medium"_s);
    EXPECT_EQ(applied.at(4).at(0).toString(), u"high"_s);
    // Switching presets keeps the slider's current rate of 45.
    EXPECT_EQ(applied.at(4).at(1).toInt(), 45);
    EXPECT_EQ(host.currentText(), u"画质已设为 高清，帧率 45 FPS"_s);

    // The slider stays within 5..60.
    panel->slider()->setValue(100);
    EXPECT_EQ(panel->fps(), 60);
    panel->slider()->setValue(-3);
    EXPECT_EQ(panel->fps(), 5);
}
