/*
 * Exercises the desktop viewer layout end to end against a test rig. The fixture opens a session,
 * builds the layout with the rig's fake clock, haptics and clipboard, pushes one frame and clears
 * the recorded bridge calls, so each test sees only its own. Tests click real widgets with QTest
 * and check bridge calls, haptic names, snack texts, navigation and window state. Some tests
 * delete the layout mid-flow to check that late answers and open dialogs then do nothing.
 */
#include "widgets/viewer_layout.h"

#include "ui/app_theme.h"
#include "ui/ts_dialog.h"
#include "ui/ts_label.h"
#include "ui/ts_palette.h"
#include "ui/ts_tappable.h"
#include "widgets/canvas_gesture_machine.h"
#include "widgets/remote_canvas.h"
#include "widgets/viewer_sidebar.h"

#include "support/async_test_helpers.h"
#include "support/viewer_rig.h"

#include <QAbstractButton>
#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

/// Counts the paints a widget receives.
class PaintCounter : public QObject {
public:
    // Installs itself on the target and counts paint events from then on.
    explicit PaintCounter(QWidget* target) { target->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++count;
        }
        // Returning false lets the event through, so counting never stops a paint.
        return false;
    }
};

class ViewerLayout : public ::testing::Test {
protected:
    ViewerRig rig;
    QStringList endedSessions;
    DesktopViewerLayout* layout = nullptr;

    void SetUp() override
    {
        rig.openSession();
        rig.session->resumeScreenViewing(ViewerRig::sessionId);
        ViewerSeams seams;
        seams.clock = &rig.clock;
        seams.haptics = &rig.haptics;
        seams.clipboard = &rig.localClipboard;
        // The end callback is a coroutine that records each ended session id for the leaving test;
        // the layout is placed in the rig window.
        layout = new DesktopViewerLayout(
            ViewerRig::sessionId, *rig.session,
            [this](QString id) -> QCoro::Task<> {
                endedSessions << id;
                co_return;
            },
            &rig.window, seams);
        layout->resize(rig.window.size());
        rig.window.show();
        settle();
        rig.pushFrame(quadrantJpeg());
        settle();
        // Calls made while setting up are dropped so each test counts only its own.
        rig.bridge.clearCalls();
    }

    // Returns nullptr while the panel is hidden, as the panel test shows.
    DesktopViewerSidebar* panel() const { return layout->sidebar(); }

    void tapControl(const QString& label)
    {
        QWidget* control = panel()->control(label);
        ASSERT_NE(control, nullptr) << label.toStdString();
        // Clicks 12 pixels in from the left edge at mid height, then settles before the caller
        // checks results.
        QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(12, control->height() / 2));
        settle();
    }

    // Turns picture fractions into a canvas point: (0.25, 0.75) lands a quarter across and three
    // quarters down the picture rect, rounded to whole pixels by toPoint().
    QPoint at(double fx, double fy) const
    {
        const QRectF r = layout->canvas()->pictureRect();
        return QPointF(r.left() + fx * r.width(), r.top() + fy * r.height()).toPoint();
    }

    void waitForPanel()
    {
        // Waits up to 3000 ms for the show or hide animation to finish.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !layout->sidePanelAnimating(); }, 3000));
    }
};

TEST_F(ViewerLayout, CanvasGesturesReachTheBridgeWithTheirFeedback)
{
    RemoteCanvas* canvas = layout->canvas();
    // A picture over 900 px wide keeps the half-pixel rounding of at() under 0.0006 of the width,
    // well inside the 0.003 tolerance used below.
    ASSERT_TRUE(canvas->pictureRect().width() > 900);
    struct Case {
        const char* name;
        std::function<void()> gesture;
        QString method;
        QVariantList fractions;
        QStringList feedback;
    };
    // Each row names the bridge method expected exactly once, the fractions that follow the
    // session id in its arguments, and the expected haptic names; a drag sends its start and end
    // fractions.
    const Case cases[] = {
        {"tap waits out the double-tap interval",
         [&] {
             QTest::mouseClick(canvas, Qt::LeftButton, {}, at(0.25, 0.75));
             EXPECT_TRUE(rig.inputCalls().isEmpty()) << "held back for a double tap";
             // The tap is sent only once the double-tap interval has passed on the fake clock.
             rig.clock.advance(CanvasGestureMachine::defaultDoubleTapMs);
         },
         u"sendRemoteTap"_s, {0.25, 0.75}, {u"light"_s}},
        {"long press",
         [&] {
             QTest::mousePress(canvas, Qt::LeftButton, {}, at(0.5, 0.5));
             rig.clock.advance(CanvasGestureMachine::defaultLongPressMs);
             QTest::mouseRelease(canvas, Qt::LeftButton, {}, at(0.5, 0.5));
         },
         u"sendRemoteLongPress"_s, {0.5, 0.5}, {u"medium"_s}},
        {"drag",
         [&] {
             QTest::mousePress(canvas, Qt::LeftButton, {}, at(0.1, 0.1));
             QTest::mouseMove(canvas, at(0.3, 0.2));
             QTest::mouseMove(canvas, at(0.6, 0.4));
             QTest::mouseRelease(canvas, Qt::LeftButton, {}, at(0.6, 0.4));
         },
         u"sendRemoteDrag"_s, {0.1, 0.1, 0.6, 0.4}, {u"light"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.bridge.clearCalls();
        rig.haptics.calls.clear();
        c.gesture();
        settle();
        const auto calls = rig.bridge.callsOf(c.method);
        ASSERT_EQ(calls.size(), 1);
        EXPECT_EQ(calls[0].arguments.at(0).toString(), ViewerRig::sessionId);
        for (int i = 0; i < c.fractions.size(); ++i) {
            EXPECT_NEAR(calls[0].arguments.at(i + 1).toDouble(), c.fractions.at(i).toDouble(),
                        0.003);
        }
        EXPECT_EQ(rig.haptics.calls, c.feedback);
        // Running out every timer before the next row keeps a leftover tap or long press from
        // reaching it.
        rig.clock.advance(1000);
    }

    // A double tap toggles the panel and sends nothing.
    rig.bridge.clearCalls();
    rig.haptics.calls.clear();
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(0.5, 0.5));
    rig.clock.advance(100);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(0.5, 0.5));
    rig.clock.advance(1000);
    settle();
    // The panel starts shown, so the double tap hides it.
    EXPECT_FALSE(layout->sidePanelShown());
    EXPECT_TRUE(rig.inputCalls().isEmpty());
    EXPECT_TRUE(rig.haptics.calls.isEmpty());
}

TEST_F(ViewerLayout, PanelAnimatesAndStartsAfreshWhenShownAgain)
{
    EXPECT_TRUE(layout->sidePanelShown());
    EXPECT_EQ(layout->sidePanelWidth(), DesktopViewerSidebar::panelWidth);
    EXPECT_TRUE(layout->topBar()->sidePanelShown());
    // Opening more keeps peripherals open as well; this set is compared again after the panel is
    // rebuilt.
    panel()->toggleSection(u"more"_s);
    EXPECT_EQ(panel()->openSections(), (QSet<QString>{u"peripherals"_s, u"more"_s}));

    QTest::mouseClick(layout->topBar()->controlCenterButton(), Qt::LeftButton);
    EXPECT_TRUE(layout->sidePanelAnimating());
    waitForPanel();
    EXPECT_EQ(layout->sidePanelWidth(), 0);
    // Hiding destroys the sidebar, so panel() returns nullptr.
    EXPECT_EQ(panel(), nullptr);
    EXPECT_FALSE(layout->topBar()->sidePanelShown());
    // The canvas takes the whole width: a 1280 × 720 picture.
    settle();
    EXPECT_NEAR(layout->canvas()->pictureRect().width(), 1280, 1);

    QTest::mouseClick(layout->topBar()->controlCenterButton(), Qt::LeftButton);
    waitForPanel();
    EXPECT_EQ(layout->sidePanelWidth(), DesktopViewerSidebar::panelWidth);
    ASSERT_NE(panel(), nullptr);
    // The new sidebar opens only the peripherals section; the more section opened before is not
    // kept.
    EXPECT_EQ(panel()->openSections(), QSet<QString>{u"peripherals"_s});
}

TEST_F(ViewerLayout, SectionsControlsAndTheirActions)
{
    // The four sections and their controls, as the panel lists them.
    EXPECT_EQ(sidebarSectionKeys(),
              (QStringList{u"quality"_s, u"window"_s, u"peripherals"_s, u"more"_s}));
    // Collects every remote-action control as kind, label and action in section order, so the
    // expected list fixes both the order and the mapping.
    QStringList actions;
    for (const QString& key : sidebarSectionKeys()) {
        for (const SidebarControl& c : sidebarSectionControls(key)) {
            if (c.work == SidebarWork::remoteAction) {
                actions << (c.chip ? u"chip "_s : u"row "_s) + c.label + u"="_s + c.action;
            }
        }
    }
    EXPECT_EQ(actions, (QStringList{u"row 退格键=delete"_s, u"row 回车键=enter"_s,
                                    u"chip 返回=back"_s, u"chip 主页=home"_s,
                                    u"chip 任务=recents"_s, u"chip 唤醒=wake_screen"_s,
                                    u"chip 上滑=scroll_up"_s, u"chip 下滑=scroll_down"_s}));

    // Collapsing "外设" and opening "画质" leaves {"quality"}.
    QTest::mouseClick(panel()->sectionHeader(u"peripherals"_s), Qt::LeftButton);
    QTest::mouseClick(panel()->sectionHeader(u"quality"_s), Qt::LeftButton);
    // Header clicks toggle, so peripherals closes and quality opens, and the controls of
    // peripherals are gone.
    EXPECT_EQ(panel()->openSections(), QSet<QString>{u"quality"_s});
    EXPECT_EQ(panel()->control(u"退格键"_s), nullptr);
    QualitySettingsContent* quality = panel()->qualityPanel();
    ASSERT_NE(quality, nullptr);
    // Row 3 of the quality panel sets the session preset to low and sends one sendRemoteQuality
    // call.
    QTest::mouseClick(quality->presetRow(3), Qt::LeftButton);
    EXPECT_EQ(rig.session->qualityPreset(), u"low"_s);
    EXPECT_EQ(rig.bridge.callsOf(u"sendRemoteQuality"_s).size(), 1);
    // Closed and opened again: a new panel showing the session's choice.
    panel()->toggleSection(u"quality"_s);
    settle();
    EXPECT_EQ(panel()->qualityPanel(), nullptr);
    panel()->toggleSection(u"quality"_s);
    ASSERT_NE(panel()->qualityPanel(), nullptr);
    EXPECT_EQ(panel()->qualityPanel()->preset(), u"low"_s);

    // Every remote control sends its action with a selection click.
    panel()->toggleSection(u"peripherals"_s);
    panel()->toggleSection(u"more"_s);
    rig.haptics.calls.clear();
    for (const QString& label : {u"退格键"_s, u"回车键"_s, u"返回"_s, u"主页"_s, u"任务"_s,
                                 u"唤醒"_s, u"上滑"_s, u"下滑"_s}) {
        tapControl(label);
    }
    QStringList sent;
    for (const auto& call : rig.bridge.callsOf(u"sendRemoteAction"_s)) {
        sent << call.arguments.at(1).toString();
    }
    EXPECT_EQ(sent, (QStringList{u"delete"_s, u"enter"_s, u"back"_s, u"home"_s, u"recents"_s,
                                 u"wake_screen"_s, u"scroll_up"_s, u"scroll_down"_s}));
    // Each of the eight taps gives one selection haptic.
    EXPECT_EQ(rig.haptics.calls, QStringList(8, u"selection"_s));

    tapControl(u"文件管理"_s);
    // The file control navigates to the page for this session's files.
    EXPECT_EQ(rig.navigator.calls().last(), u"go /files/session-1"_s);
}

TEST_F(ViewerLayout, DisplayHeaderAndTabsFollowTheSession)
{
    // The header starts with the fallback name and then follows setMonitor. The tabs send
    // switch_monitor with their index, and a one-item list shows that item. sidebarDisplayName
    // gives the same fallback when the index, 3, is beyond the list.
    EXPECT_EQ(panel()->displayName(), u"主显示器"_s);
    rig.session->updateAvailableMonitors({u"内建显示器"_s, u"DELL U2720Q"_s});
    rig.session->setMonitor(1);
    EXPECT_EQ(panel()->displayName(), u"DELL U2720Q"_s);
    ASSERT_EQ(layout->topBar()->tabCount(), 2);
    rig.bridge.clearCalls();
    QTest::mouseClick(layout->topBar()->tab(0), Qt::LeftButton);
    QTest::mouseClick(layout->topBar()->tab(1), Qt::LeftButton);
    EXPECT_EQ(rig.inputCalls(), (QStringList{u"sendRemoteAction switch_monitor_0"_s,
                                             u"sendRemoteAction switch_monitor_1"_s}));
    rig.session->updateAvailableMonitors({u"投影仪"_s});
    EXPECT_EQ(panel()->displayName(), u"投影仪"_s);
    EXPECT_EQ(sidebarDisplayName({u"a"_s}, 3), u"主显示器"_s);
}

TEST_F(ViewerLayout, TextDialog)
{
    struct Case {
        const char* name;
        QString typed;
        bool send;
        bool answer;
        QStringList sent;
        QStringList snacks;
    };
    // Whitespace-only text sends nothing and shows no snack. Other text is trimmed before sending.
    // A false answer from the bridge still records the send but shows the failure snack.
    const Case cases[] = {
        {"cancel", u"hello"_s, false, true, {}, {}},
        {"spaces alone", u"   "_s, true, true, {}, {}},
        {"trimmed text", u"  你好 world "_s, true, true, {u"你好 world"_s}, {u"已发送文本"_s}},
        {"not written", u"abc"_s, true, false, {u"abc"_s}, {u"文本未写入"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.bridge.clearCalls();
        rig.snackTexts.clear();
        rig.bridge.inputAnswer = c.answer;
        layout->textInput();
        settle();
        TsDialog* dialog = layout->textDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->titleLabel()->text(), u"发送文本到远程端"_s);
        auto* field = dialog->findChild<QPlainTextEdit*>();
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->accessibleName(), u"文本内容"_s);
        // The focus may be reported by the field or by the application, so either passes.
        EXPECT_TRUE(field->hasFocus() || QApplication::focusWidget() == field);
        field->setPlainText(c.typed);
        // Enter starts a new line and leaves the dialog open.
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_TRUE(dialog->isVisible());
        QPushButton* button = nullptr;
        for (auto* b : dialog->findChildren<QPushButton*>()) {
            // Picks the send or cancel button by its text; if several match, the last one wins.
            if (b->text() == (c.send ? u"发送"_s : u"取消"_s)) {
                button = b;
            }
        }
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
        QStringList sent;
        for (const auto& call : rig.bridge.callsOf(u"sendRemoteTextInput"_s)) {
            sent << call.arguments.at(1).toString();
        }
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(rig.takeSnacks(), c.snacks);
    }
}

TEST_F(ViewerLayout, TextDialogOpenWhenTheLayoutGoesEndsItsWaitAndSendsNothing)
{
    layout->textInput();
    settle();
    const QPointer<TsDialog> dialog = layout->textDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QPlainTextEdit*>()->setPlainText(u"abc"_s);
    // A lost session closes the page with its dialog; the wait for the
    // dialog ends with it (a stranded one is a leak the sanitized run reports).
    delete layout;
    layout = nullptr;
    settle();
    // The QPointer becomes null once the dialog is destroyed along with the layout.
    EXPECT_TRUE(dialog.isNull());
    EXPECT_TRUE(rig.bridge.callsOf(u"sendRemoteTextInput"_s).isEmpty());
    EXPECT_TRUE(rig.snackTexts.isEmpty());
}

TEST_F(ViewerLayout, ClipboardBothWays)
{
    struct Case {
        const char* name;
        bool push;
        std::optional<QString> text;
        bool answer;
        QStringList sent;
        QStringList written;
        QStringList snacks;
    };
    // Push sends the local text and shows a snack that depends on the bridge answer; pull writes
    // the remote text to the local clipboard. Empty or absent text sends nothing, writes nothing
    // and shows no snack, in either direction.
    const Case cases[] = {
        {"push", true, u"本地文本"_s, true, {u"本地文本"_s}, {}, {u"已推送本地剪贴板"_s}},
        {"push refused", true, u"x"_s, false, {u"x"_s}, {}, {u"剪贴板推送失败"_s}},
        {"push empty", true, u""_s, true, {}, {}, {}},
        {"push absent", true, std::nullopt, true, {}, {}, {}},
        {"pull", false, u"远端文本"_s, true, {}, {u"远端文本"_s}, {u"已拉取远端剪贴板到本机"_s}},
        {"pull empty", false, u""_s, true, {}, {}, {}},
        {"pull absent", false, std::nullopt, true, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.bridge.clearCalls();
        rig.snackTexts.clear();
        rig.localClipboard.writes.clear();
        if (c.push) {
            // The fake clipboard and bridge answers are set before the tap, because the tap runs
            // the whole exchange.
            rig.localClipboard.text = c.text;
            rig.bridge.clipboardSendAnswer = c.answer;
            tapControl(u"推送剪贴板"_s);
        } else {
            rig.bridge.remoteClipboard = c.text;
            tapControl(u"拉取剪贴板"_s);
        }
        QStringList sent;
        for (const auto& call : rig.bridge.callsOf(u"sendRemoteClipboard"_s)) {
            sent << call.arguments.at(1).toString();
        }
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(rig.localClipboard.writes, c.written);
        EXPECT_EQ(rig.takeSnacks(), c.snacks);
    }
}

TEST_F(ViewerLayout, ClipboardAnswerAfterTheLayoutWentDoesNothing)
{
    // The fetch is held so the layout can be deleted while it is pending; releasing it afterwards
    // delivers the late answer.
    rig.bridge.holdClipboardFetches = true;
    rig.bridge.remoteClipboard = u"late"_s;
    tapControl(u"拉取剪贴板"_s);
    ASSERT_EQ(rig.bridge.heldClipboardFetchCount(), 1);
    delete layout;
    rig.bridge.releaseClipboardFetch();
    settle();
    // The late text never reaches the local clipboard, and no snack appears.
    EXPECT_TRUE(rig.localClipboard.writes.isEmpty());
    EXPECT_TRUE(rig.snackTexts.isEmpty());
}

TEST_F(ViewerLayout, LeavingTellsTheEndpointClearsTheSessionAndGoesHome)
{
    tapControl(u"退出远控"_s);
    // The end callback gets the session id, the rig session is cleared and the navigator goes to
    // the root path.
    EXPECT_EQ(endedSessions, QStringList{ViewerRig::sessionId});
    EXPECT_FALSE(rig.session->session().has_value());
    EXPECT_EQ(rig.navigator.calls().last(), u"go /"_s);
}

TEST_F(ViewerLayout, FullScreenFollowsTheWindow)
{
    ASSERT_FALSE(rig.window.isFullScreen());
    tapControl(u"进入全屏幕"_s);
    EXPECT_TRUE(rig.window.isFullScreen());
    EXPECT_EQ(rig.takeSnacks(), QStringList{u"已进入全屏模式"_s});
    // The toggle control is reached by opening the window section.
    panel()->toggleSection(u"window"_s);
    tapControl(u"切换全屏"_s);
    EXPECT_FALSE(rig.window.isFullScreen());
    EXPECT_EQ(rig.takeSnacks(), QStringList{u"已退出全屏"_s});
}

TEST_F(ViewerLayout, FramesRepaintOnlyTheCanvas)
{
    PaintCounter canvas(layout->canvas());
    PaintCounter bar(layout->topBar());
    PaintCounter side(panel());
    PaintCounter whole(layout);
    const int paintedBefore = layout->canvas()->paintedFrames();
    // Six frames, 40 ms apart, each 2 px narrower than the last, starting at 1918 wide.
    for (int i = 0; i < 6; ++i) {
        rig.clock.advance(40);
        rig.pushFrame(quadrantJpeg(1918 - 2 * i, 1080), 1918 - 2 * i, 1080, 20 + i);
        settle();
    }
    // At least one canvas paint per frame, while the top bar, the sidebar and the layout itself
    // get none.
    EXPECT_GE(canvas.count, 6);
    EXPECT_GE(layout->canvas()->paintedFrames() - paintedBefore, 6);
    EXPECT_EQ(bar.count, 0);
    EXPECT_EQ(side.count, 0);
    EXPECT_EQ(whole.count, 0);
}

TEST_F(ViewerLayout, ScreenshotsWithThePanelShownAndHidden)
{
    // Shots go into a screenshots folder under the build directory, one file per panel state and
    // theme, such as remote_desktop_panel_dark.png.
    const QString dir = QStringLiteral(TESSIVO_BINARY_DIR) + u"/screenshots"_s;
    ASSERT_TRUE(QDir().mkpath(dir));
    rig.session->updateAvailableMonitors({u"内建显示器"_s, u"DELL U2720Q"_s});
    // Applies each theme to the application and the window, then captures with the panel shown and
    // hidden, toggling only when the state differs.
    for (const AppTheme& look : {AppTheme::lightTheme(), AppTheme::darkTheme()}) {
        const QString theme = look.dark ? u"dark"_s : u"light"_s;
        const TsPalette& palette = look.palette;
        look.applyTo(*qApp);
        look.applyTo(&rig.window);
        for (bool shown : {true, false}) {
            if (layout->sidePanelShown() != shown) {
                layout->toggleSidePanel();
                waitForPanel();
            }
            settle();
            const QImage shot = rig.window.grab().toImage();
            ASSERT_TRUE(shot.save(dir + u"/remote_desktop_%1_%2.png"_s.arg(
                                            shown ? u"panel"_s : u"full"_s, theme)));
            // The picture's top-left quadrant is red; the panel is card-coloured.
            const QRectF r = layout->canvas()->pictureRect();
            // A point a quarter into the picture lies in its red top-left quadrant; mapTo converts
            // it from canvas to window coordinates because the shot covers the whole window.
            const QPoint red = layout->canvas()
                                   ->mapTo(&rig.window, QPointF(r.left() + r.width() / 4,
                                                                r.top() + r.height() / 4)
                                                            .toPoint());
            const QColor px = shot.pixelColor(red);
            // Red and green are each compared to the quadrant colour within 12.
            EXPECT_NEAR(px.red(), quadrantColor(0).red(), 12) << theme.toStdString();
            EXPECT_NEAR(px.green(), quadrantColor(0).green(), 12);
            if (shown) {
                // A point 8 px in from the window's right edge at mid height lies inside the shown
                // panel.
                const QPoint inPanel(rig.window.width() - 8, rig.window.height() / 2);
                EXPECT_EQ(shot.pixelColor(inPanel).rgb(), palette.card.rgb());
            }
        }
    }
}

} // namespace
