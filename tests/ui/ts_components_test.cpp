/*
 * Unit tests for the Ts widget kit. Pure rule functions (tile chevron, title colour, device glyph
 * look, action button look, page layout, button colours) are checked by tables, and the widgets
 * built on them are checked to follow the same rules. Interaction tests send real clicks, keys and
 * wheel events and then read counters, signal spies and widget state. Refresh tests drive TsPage
 * with QCoro coroutine actions that wait on timers, so the event loop must run before they finish.
 * Text tests check that TsLabel shows markup literally and that tsKeepTogether glues a term so no
 * wrap falls inside it.
 */
#include "ui/app_theme.h"
#include "ui/ts_action_button.h"
#include "ui/ts_card.h"
#include "ui/ts_chip.h"
#include "ui/ts_device_glyph.h"
#include "ui/ts_group.h"
#include "ui/ts_icon_badge.h"
#include "ui/ts_icon_view.h"
#include "ui/ts_label.h"
#include "ui/ts_page.h"
#include "ui/ts_segmented_button.h"
#include "ui/ts_style.h"
#include "ui/ts_switch.h"
#include "ui/ts_tile.h"

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>
#include <QTimer>
#include <QWheelEvent>

#include <QCoro/QCoroTimer>

#include <QAccessible>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace tessivo;

// The arguments are tap, chevron and hasSwitch. Among these five rows, only tap plus chevron
// without a switch shows the chevron.
TEST(TsTile, ChevronRule)
{
    struct Case {
        bool tap, chevron, hasSwitch, shown;
    };
    const Case cases[] = {
        {true, true, false, true},   {true, true, true, false},  {true, false, false, false},
        {false, true, false, false}, {false, true, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tsTileShowsChevron(c.tap, c.chevron, c.hasSwitch), c.shown)
            << c.tap << c.chevron << c.hasSwitch;
    }
    // The widget follows the rule: a switch and an action give no chevron.
    TsTile withSwitch(TsIcon::power, u"开机"_s, std::nullopt, new TsSwitch(true), [] {});
    // With a switch, the tile creates no chevron widget at all, so the accessor returns null.
    EXPECT_EQ(withSwitch.chevron(), nullptr);
    TsTile plain(TsIcon::history, u"连接记录"_s, u"最近"_s, nullptr, [] {});
    ASSERT_NE(plain.chevron(), nullptr);
    // With no theme applied, the chevron's colour equals the light palette's textTertiary.
    EXPECT_EQ(plain.chevron()->currentColor(), TsPalette::light().textTertiary);
}

TEST(TsTile, TitleColourFollowsTone)
{
    // The rule returns a pointer to a TsPalette member, so members are compared rather than
    // colours. Among these tones, only danger differs.
    EXPECT_EQ(tsTileTitleColor(TsTone::danger), &TsPalette::danger);
    for (TsTone tone :
         {TsTone::neutral, TsTone::brand, TsTone::online, TsTone::warning, TsTone::power}) {
        EXPECT_EQ(tsTileTitleColor(tone), &TsPalette::textPrimary);
    }
    TsTile danger(
        TsIcon::personRemove, u"注销账号"_s, std::nullopt, nullptr, [] {}, TsTone::danger);
    EXPECT_EQ(danger.titleLabel()->currentColor(), TsPalette::light().danger);
}

TEST(TsDeviceGlyph, DotOnlyWhenOnlineIsGiven)
{
    // The third member is empty only when online is not given; false and true pick different
    // palette members for all three.
    EXPECT_EQ(tsDeviceGlyphLook(std::nullopt),
              (TsDeviceGlyphLook{&TsPalette::tint, &TsPalette::textTertiary, std::nullopt}));
    EXPECT_EQ(
        tsDeviceGlyphLook(false),
        (TsDeviceGlyphLook{&TsPalette::tint, &TsPalette::textTertiary, &TsPalette::textTertiary}));
    EXPECT_EQ(tsDeviceGlyphLook(true),
              (TsDeviceGlyphLook{&TsPalette::brandSoft, &TsPalette::brand, &TsPalette::online}));

    // One icon per platform; unknown falls back to devicesOther.
    const std::pair<TsPlatform, TsIcon> icons[] = {
        {TsPlatform::windows, TsIcon::desktop},      {TsPlatform::macos, TsIcon::laptop},
        {TsPlatform::android, TsIcon::phoneAndroid}, {TsPlatform::ios, TsIcon::phoneIphone},
        {TsPlatform::linuxOs, TsIcon::computer},     {TsPlatform::unknown, TsIcon::devicesOther},
    };
    for (const auto& [platform, icon] : icons) {
        EXPECT_EQ(tsPlatformIcon(platform), icon);
    }
}

TEST(TsActionButton, WithoutActionIsDimmedAndDeaf)
{
    // Enabled gives full opacity and primary text; disabled gives 0.45 opacity and tertiary text.
    EXPECT_EQ(tsActionButtonLook(true), (TsActionButtonLook{1.0, &TsPalette::textPrimary}));
    EXPECT_EQ(tsActionButtonLook(false), (TsActionButtonLook{0.45, &TsPalette::textTertiary}));

    TsActionButton off(TsIcon::power, u"开机"_s, {}, TsTone::power);
    off.resize(80, 90);
    off.show();
    QSignalSpy offTaps(&off, &TsTappable::tapped);
    // The click at (40, 30) is inside the 80x90 button. Neither it nor the Space key emits tapped,
    // because the button has no action and is disabled.
    QTest::mouseClick(&off, Qt::LeftButton, {}, QPoint(40, 30));
    QTest::keyClick(&off, Qt::Key_Space);
    EXPECT_EQ(offTaps.count(), 0);
    EXPECT_FALSE(off.isEnabled());
    EXPECT_DOUBLE_EQ(off.badge()->opacity(), 0.45);
    EXPECT_EQ(off.label()->currentColor(), TsPalette::light().textTertiary);

    int runs = 0;
    TsActionButton on(
        TsIcon::power, u"开机"_s, [&runs] { ++runs; }, TsTone::power);
    on.resize(80, 90);
    on.show();
    QTest::mouseClick(&on, Qt::LeftButton, {}, QPoint(40, 30));
    EXPECT_EQ(runs, 1);
    EXPECT_DOUBLE_EQ(on.badge()->opacity(), 1.0);
    EXPECT_EQ(on.label()->currentColor(), TsPalette::light().textPrimary);
}

TEST(TsCard, TapRunsTheActionOnlyWhenGiven)
{
    int runs = 0;
    // The arguments are content, 16 px margins on every side, and the tap action.
    TsCard tappable(new QWidget(), QMargins(16, 16, 16, 16), [&runs] { ++runs; });
    tappable.resize(200, 80);
    tappable.show();
    QTest::mouseClick(&tappable, Qt::LeftButton, {}, QPoint(100, 40));
    // Press inside, release outside: no tap.
    QTest::mousePress(&tappable, Qt::LeftButton, {}, QPoint(100, 40));
    QTest::mouseRelease(&tappable, Qt::LeftButton, {}, QPoint(300, 40));
    // Only the first full click counted; the press that ended outside did not.
    EXPECT_EQ(runs, 1);
    TsCard inert(new QWidget());
    EXPECT_FALSE(inert.hasTap());
    // A card without a tap is filled with the light palette's card colour.
    EXPECT_EQ(inert.currentColor(), TsPalette::light().card);
}

TEST(TsPage, WideRuleAtTheWindowWidth)
{
    struct Case {
        int width;
        TsPageLayout layout;
    };
    // The layout holds the wide flag, the content padding and the title pixel size. 720 is the
    // first wide width, so 719 and 360 are narrow while 720 and 1440 are wide.
    const Case cases[] = {
        {719, {false, QMargins(20, 8, 20, 32), 24}},
        {720, {true, QMargins(32, 28, 32, 32), 22}},
        {1440, {true, QMargins(32, 28, 32, 32), 22}},
        {360, {false, QMargins(20, 8, 20, 32), 24}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tsPageLayout(c.width), c.layout) << c.width;
    }

    // A page inside a window of exactly 720 uses the wide padding and title.
    QWidget window;
    auto* page =
        new TsPage(u"设备"_s, u"全部设备"_s, {}, {new QWidget()}, nullptr, 960, {}, &window);
    window.resize(720, 600);
    page->resize(720, 600);
    window.show();
    // Lets the page handle the resize before its layout is read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(TsPage::wide(page));
    EXPECT_EQ(page->contentPadding(), QMargins(32, 28, 32, 32));
    // Converts points to pixels at 96 dpi, e.g. 16.5 pt * 96 / 72 = 22 px, with 0.6 px of
    // tolerance for font rounding.
    EXPECT_NEAR(QFontInfo(page->titleLabel()->font()).pointSizeF() * 96 / 72, 22, 0.6);

    // One pixel below 720 switches to the narrow padding and the 24 px title.
    window.resize(719, 600);
    page->resize(719, 600);
    QCoreApplication::processEvents();
    EXPECT_FALSE(TsPage::wide(page));
    EXPECT_EQ(page->contentPadding(), QMargins(20, 8, 20, 32));
    EXPECT_NEAR(QFontInfo(page->titleLabel()->font()).pointSizeF() * 96 / 72, 24, 0.6);
}

TEST(TsPage, ContentIsCentredAtMostMaxWidth)
{
    QWidget window;
    auto* child = new QWidget();
    // The 600 argument is the content width cap checked below.
    auto* page = new TsPage(u"设置"_s, std::nullopt, {}, {child}, nullptr, 600, {}, &window);
    window.resize(1200, 600);
    page->resize(1200, 600);
    window.show();
    QCoreApplication::processEvents();
    // The viewport can be narrower than the page because of frames or a scroll bar, so centring is
    // measured against it.
    const int viewport = page->scrollArea()->viewport()->width();
    EXPECT_EQ(child->width(), 600);
    const int left = child->mapTo(page->scrollArea()->viewport(), QPoint(0, 0)).x();
    // For a 1200 px viewport the left edge is 300. The 1 px tolerance covers an odd leftover.
    EXPECT_NEAR(left, (viewport - 600) / 2, 1);
}

namespace {

// Sends a synthetic wheel event with a positive vertical angle delta (wheel turned away from the
// user) at (50, 50) of the given viewport.
void wheelDown(QWidget* viewport, int angle)
{
    const QPointF at(50, 50);
    QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
}

} // namespace

TEST(TsPage, PullingDownRunsTheRefreshOnce)
{
    int started = 0;
    bool release = false;
    // Counts each start, then waits in 5 ms timer steps until release is set, for at most 200
    // steps (about a second). This keeps the refresh running while the test pokes at it.
    auto action = [&]() -> QCoro::Task<void> {
        ++started;
        for (int i = 0; i < 200 && !release; ++i) {
            QTimer timer;
            timer.start(5);
            // co_await on the QTimer resumes the coroutine on its timeout; a new timer is made for
            // each step.
            co_await timer;
        }
    };
    TsPage page(u"设备"_s, std::nullopt, {}, {new QWidget()}, nullptr, 960, action);
    page.resize(400, 600);
    page.show();
    QSignalSpy finished(&page, &TsPage::refreshFinished);

    wheelDown(page.scrollArea()->viewport(), 120); // 30 px: not far enough
    EXPECT_EQ(started, 0);
    // Twice the delta (60 px at the same ratio) passes the threshold. The action has already
    // started when the call returns.
    wheelDown(page.scrollArea()->viewport(), 240);
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(page.isRefreshing());
    // Pulling again while it runs does not start a second one.
    wheelDown(page.scrollArea()->viewport(), 480);
    // An explicit refresh() while one is running is ignored as well.
    page.refresh();
    EXPECT_EQ(started, 1);
    release = true;
    // Waits up to 3 s; the loop sees release at its next timer step.
    ASSERT_TRUE(finished.wait(3000));
    EXPECT_FALSE(page.isRefreshing());
    // Once the first run has finished, a new refresh starts.
    page.refresh();
    EXPECT_EQ(started, 2);
    // This run had nothing to wait for and may already be done.
    EXPECT_TRUE(finished.count() == 2 || finished.wait(3000));
}

TEST(TsPage, AFailingRefreshEndsQuietly)
{
    // Throws after one timer turn. The test passes only if refreshFinished still arrives and the
    // page leaves its refreshing state.
    auto action = []() -> QCoro::Task<void> {
        QTimer timer;
        timer.start(1);
        co_await timer;
        throw std::runtime_error("offline");
    };
    TsPage page(u"设备"_s, std::nullopt, {}, {}, nullptr, 960, action);
    QSignalSpy finished(&page, &TsPage::refreshFinished);
    page.refresh();
    ASSERT_TRUE(finished.wait(3000));
    EXPECT_FALSE(page.isRefreshing());
}

TEST(TsControls, SwitchChipAndSegmentsRespondToClicks)
{
    TsSwitch toggle(false);
    toggle.show();
    // With no position given, QTest clicks the widget's centre.
    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_TRUE(toggle.isChecked());

    TsChip chip(u"在线"_s);
    chip.show();
    QTest::mouseClick(&chip, Qt::LeftButton);
    EXPECT_TRUE(chip.isChecked());

    TsSegmentedButton segments({u"标清"_s, u"高清"_s, u"超清"_s}, 0);
    segments.resize(300, 40);
    segments.show();
    QSignalSpy changed(&segments, &TsSegmentedButton::currentIndexChanged);
    // At 300 px wide, three segments are 100 px each, so x = 250 falls in the third (index 2).
    QTest::mouseClick(&segments, Qt::LeftButton, {}, QPoint(250, 20));
    EXPECT_EQ(segments.currentIndex(), 2);
    // Clicking the already current segment emits nothing more, so the count stays 1.
    QTest::mouseClick(&segments, Qt::LeftButton, {}, QPoint(250, 20));
    EXPECT_EQ(changed.count(), 1);
}

TEST(TsControls, SegmentsAreNamedAndPressableThroughAccessibility)
{
    TsSegmentedButton segments({u"常规"_s, u"安全"_s, u"网络"_s}, 0);
    segments.resize(300, 40);
    segments.show();
    // The row's interface has one child per segment.
    QAccessibleInterface* row = QAccessible::queryAccessibleInterface(&segments);
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->childCount(), 3);
    QAccessibleInterface* second = row->child(1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->text(QAccessible::Name), u"安全"_s);
    EXPECT_EQ(row->indexOfChild(second), 1);
    EXPECT_EQ(second->parent(), row);
    const QRect onScreen = second->rect();
    // The second child covers x 100 to 199 of the row, and rect() reports it in global
    // coordinates.
    EXPECT_EQ(onScreen.size(), QSize(100, 40));
    EXPECT_EQ(onScreen.topLeft(), segments.mapToGlobal(QPoint(100, 0)));
    // childAt takes global coordinates, so the centre of the child's global rect must find that
    // child.
    EXPECT_EQ(row->childAt(onScreen.center().x(), onScreen.center().y()), second);
    EXPECT_FALSE(second->state().selected);

    QSignalSpy changed(&segments, &TsSegmentedButton::currentIndexChanged);
    // Firing press on a child makes it current, emits once, and its state reads as selected right
    // away.
    second->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(segments.currentIndex(), 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(second->state().selected);
}

TEST(TsStyle, ButtonKindsKeepTheirMinimumSizes)
{
    // Applied before the checks, which read sizes and metrics through the application's style.
    AppTheme::lightTheme().applyTo(*qApp);
    struct Case {
        TsButtonKind kind;
        int minWidth, minHeight, padding;
    };
    // Each row gives the minimum width, the exact height and the horizontal padding per side for
    // one kind.
    const Case cases[] = {
        {TsButtonKind::filled, 64, 44, 20},
        {TsButtonKind::raised, 64, 44, 20},
        {TsButtonKind::outlined, 64, 44, 18},
        {TsButtonKind::text, 48, 40, 12},
    };
    for (const Case& c : cases) {
        QPushButton tiny(u"好"_s);
        TsStyle::setButtonKind(&tiny, c.kind);
        // Short text hits the minimum width, while the height is exact whatever the text.
        EXPECT_GE(tiny.sizeHint().width(), c.minWidth);
        EXPECT_EQ(tiny.sizeHint().height(), c.minHeight);
        QPushButton wide(u"重新连接这台设备"_s);
        TsStyle::setButtonKind(&wide, c.kind);
        const int text = wide.fontMetrics().horizontalAdvance(wide.text());
        // Long text sizes to its advance plus padding on both sides, e.g. filled gives text + 40,
        // within 2 px.
        EXPECT_NEAR(wide.sizeHint().width(), text + 2 * c.padding, 2);
    }
    EXPECT_EQ(qApp->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 400);
    EXPECT_EQ(qApp->style()->pixelMetric(QStyle::PM_ScrollBarExtent), 6);
}

TEST(TsStyle, ButtonColoursPerKind)
{
    // Dark palette; the text kind uses brand as its foreground when enabled.
    const TsPalette& p = TsPalette::dark();
    const QColor none = Qt::transparent;
    struct Case {
        TsButtonKind kind;
        bool enabled;
        QColor background, foreground, border;
    };
    const Case cases[] = {
        {TsButtonKind::filled, true, p.brand, Qt::white, none},
        {TsButtonKind::filled, false, p.divider, p.textTertiary, none},
        {TsButtonKind::outlined, true, none, p.textPrimary, p.border},
        {TsButtonKind::text, true, none, p.brand, none},
        {TsButtonKind::text, false, none, p.textTertiary, none},
    };
    for (const Case& c : cases) {
        const TsButtonColors colors = tsButtonColors(c.kind, c.enabled, p);
        // rgba() includes alpha, so transparent and opaque black do not compare equal.
        EXPECT_EQ(colors.background.rgba(), c.background.rgba());
        EXPECT_EQ(colors.foreground.rgba(), c.foreground.rgba());
        EXPECT_EQ(colors.border.rgba(), c.border.rgba());
    }
}

TEST(TsLabel, ShowsMarkupAsPlainText)
{
    TsLabel label(u"<b>客厅</b> & Co"_s, TsTextRole::bodyMedium);
    EXPECT_EQ(label.text(), u"<b>客厅</b> & Co"_s);
    // The width is that of the raw characters, tags included.
    const QFontMetricsF fm(label.font());
    // The hint width matches the raw string's advance within 1 px, so tags are measured as
    // characters.
    EXPECT_NEAR(label.sizeHint().width(), fm.horizontalAdvance(label.text()), 1.0);
}

TEST(TsLabel, AKeptTermIsNeverBrokenAndReadsWithoutItsGlue)
{
    const QString text = u"在另一台设备上登录同一账号即可自动出现，也可以输入设备码添加。"_s;
    // Glues each occurrence of the term by putting U+2060 joiners between its characters.
    const QString glued = tsKeepTogether(text, u"设备码"_s);
    const QFont font = tsFont(TsTextRole::bodySmall);
    // Finds the first glued occurrence: its first character, a joiner, then its second character.
    const qsizetype first = glued.indexOf(u"设"_s + QChar(0x2060) + u"备"_s);
    ASSERT_GT(first, 0);
    const qsizetype last = first + 4; // 设, joiner, 备, joiner, 码
    // Every width a line can break at: no line may end inside the term.
    int broken = 0;
    // Lays the text out at every width from 60 to 420 px. A line whose end lies in (first, last]
    // would split the term; e.g. with first = 10, ends 11 to 14 split it, while end 10 breaks just
    // before it.
    for (int width = 60; width <= 420; ++width) {
        QTextLayout layout(glued, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            const qsizetype end = line.textStart() + line.textLength();
            broken += end > first && end <= last ? 1 : 0;
        }
        layout.endLayout();
    }
    EXPECT_EQ(broken, 0);

    TsLabel label(glued, TsTextRole::bodySmall);
    // The accessible name is the original text, without the joiners.
    EXPECT_EQ(label.accessibleName(), text);
    // Text that lacks the whole term comes back unchanged.
    EXPECT_EQ(tsKeepTogether(u"没有设备"_s, u"设备码"_s), u"没有设备"_s);
}
