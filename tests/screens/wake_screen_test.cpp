// The wake page: its view rules, and clicking through it over the real wake
// holder on the loopback wake service and a recorded helper.
#include "screens/wake_screen.h"

#include "providers/holder_context.h"
#include "providers/wake_provider_fixture.h"
#include "services/login_item_service.h"
#include "support/fake_method_channel.h"
#include "support/fake_navigator.h"
#include "ui/app_theme.h"
#include "ui/ts_card.h"
#include "ui/ts_dialog.h"
#include "ui/ts_label.h"
#include "ui/ts_palette.h"
#include "ui/ts_section_header.h"
#include "ui/ts_switch.h"
#include "utils/spawn.h"
#include "widgets/snack_bar.h"
#include "widgets/snack_bar_host.h"

#include "screens/accessible_names.h"
#include "screens/keep_place.h"
#include "ui/ts_page.h"

#include "support/app_look.h"
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

// Checks the pure view rules with no widgets built. Each rule gets fixed inputs and is compared
// against exact text, a palette role or a tone, so a wording change shows up here first.
TEST(WakeRules, HelperLineTargetStateAndCardParts)
{
    WakeAgentStatus idle;
    WakeAgentStatus running;
    running.running = true;
    // failed is a copy of running with an error added, so it is running and failed at once. The
    // first expectation shows that the error is checked before the running flag.
    WakeAgentStatus failed = running;
    failed.error = u"exit 3"_s;
    const PlatformCapabilities mac(TargetPlatform::MacOS);
    const PlatformCapabilities linux(TargetPlatform::Linux);
    // When an error is set, the line text is whatever describeHelperError makes of it, in the
    // warning role, even though the status also says running.
    EXPECT_EQ(wakeHelperLine(failed, mac),
              (WakeHelperLine{describeHelperError(u"exit 3"_s), &TsPalette::warning}));
    // Colours are compared as pointers to TsPalette members, so the rule picks a palette role and
    // the active theme supplies the actual colour.
    EXPECT_EQ(wakeHelperLine(running, mac).color, &TsPalette::online);
    EXPECT_EQ(wakeHelperLine(running, mac).text, u"运行中 · 家里的电脑可以通过这台 Mac开机"_s);
    EXPECT_EQ(wakeHelperLine(idle, mac).color, &TsPalette::textSecondary);
    // Only a Mac is called one; other hosts are "这台电脑".
    EXPECT_EQ(wakeHelperLine(idle, mac).text, u"让这台 Mac帮家里的电脑开机，需要一直留在家中联网"_s);
    EXPECT_EQ(wakeHelperLine(running, linux).text, u"运行中 · 家里的电脑可以通过这台电脑开机"_s);
    EXPECT_EQ(wakeHelperLine(idle, linux).text, u"让这台电脑帮家里的电脑开机，需要一直留在家中联网"_s);

    // The three flags are read as online, then waking, then unconfirmed. The table shows their
    // precedence: online wins even when the other two are set, waking beats unconfirmed, and only
    // all three false gives the neutral offline state.
    struct Case {
        bool online, waking, unconfirmed;
        WakeTargetState state;
    };
    const Case cases[] = {
        {true, true, true, {u"在线"_s, TsTone::online}},
        {false, true, true, {u"正在开机"_s, TsTone::power}},
        {false, false, true, {u"已发送，未等到上线"_s, TsTone::warning}},
        {false, false, false, {u"离线"_s, TsTone::neutral}},
    };
    for (const Case& c : cases) {
        // The state text is streamed into the failure message so a failing row can be told apart
        // inside the loop.
        EXPECT_EQ(wakeTargetState(c.online, c.waking, c.unconfirmed), c.state) << c.state.text.toStdString();
    }
    // Only the (false, false) pair shows the offline hint. Either flag being true on its own hides
    // it.
    EXPECT_TRUE(wakeShowsHelperOffline(false, false));
    EXPECT_FALSE(wakeShowsHelperOffline(true, false));
    EXPECT_FALSE(wakeShowsHelperOffline(false, true));

    // The first argument switches the label to the in-progress text and disables the button. The
    // second argument only disables it and keeps the idle label.
    EXPECT_EQ(wakePowerButton(false, false), (WakePowerButton{u"开机"_s, true}));
    EXPECT_EQ(wakePowerButton(false, true), (WakePowerButton{u"开机"_s, false}));
    EXPECT_EQ(wakePowerButton(true, false), (WakePowerButton{u"开机中"_s, false}));

    // The helper-swap entry appears only from two helpers up, above the removal entry. Zero and
    // one both give removal alone.
    EXPECT_EQ(wakeTargetMenu(0), QStringList{u"移除这台电脑"_s});
    EXPECT_EQ(wakeTargetMenu(1), QStringList{u"移除这台电脑"_s});
    EXPECT_EQ(wakeTargetMenu(2), (QStringList{u"更换家中助手"_s, u"移除这台电脑"_s}));
    // The count picks the wording. A count of 1 names the computer, and 2 asks about all of its
    // wake settings.
    EXPECT_EQ(wakeRemoveTitle(u"书房"_s, 1), u"移除「书房」？"_s);
    EXPECT_EQ(wakeRemoveTitle(u"书房"_s, 2), u"移除「书房」的全部开机配置？"_s);

    // The two agents differ only in the third field, which decides the online or offline suffix.
    // The list keeps the order of the input, joined by the Chinese enumeration comma.
    WakeAgent a{u"a"_s, u"客厅"_s, true, true, {}};
    WakeAgent b{u"b"_s, u"书房"_s, false, true, {}};
    EXPECT_EQ(wakeHelperListText({a, b}), u"家中助手：客厅（在线）、书房（离线）"_s);
}

// Builds the reply the fake login-item channel gives to "status". The fixture uses it with
// everything false, which keeps the login row hidden by default.
QVariantMap wakeLoginState(bool supported, bool enabled, bool approval)
{
    return {{u"supported"_s, supported}, {u"enabled"_s, enabled}, {u"requiresApproval"_s, approval}};
}

// wakeLoginRow hides the row, as the default WakeLoginRow, when the state is unknown or
// unsupported. Otherwise the row is shown, the second field follows enabled but is also set while
// approval is pending, and the text switches to the approval hint in that case. Without a pending
// approval the restore text is used, naming the Mac only on MacOS.
TEST(WakeRules, LaunchAtLoginRow)
{
    const PlatformCapabilities mac(TargetPlatform::MacOS);
    const QString restores = u"Mac 重启或更新后，助手会在同一家庭网络自动恢复"_s;
    const QString approve = u"需要在系统设置的「登录项」中允许Tessivo"_s;
    // std::nullopt stands for a state not yet read or one that could not be read. Both give the
    // same hidden row.
    EXPECT_EQ(wakeLoginRow(std::nullopt, mac), WakeLoginRow{}) << "unread or unreadable";
    EXPECT_EQ(wakeLoginRow(LoginItemState{false, true, false}, mac), WakeLoginRow{});
    EXPECT_EQ(wakeLoginRow(LoginItemState{true, false, false}, mac), (WakeLoginRow{true, false, restores}));
    EXPECT_EQ(wakeLoginRow(LoginItemState{true, true, false}, mac), (WakeLoginRow{true, true, restores}));
    // Supported, not enabled, but awaiting approval counts as on and shows the approval hint
    // instead of the restore text.
    EXPECT_EQ(wakeLoginRow(LoginItemState{true, false, true}, mac), (WakeLoginRow{true, true, approve}));
    EXPECT_EQ(wakeLoginRow(LoginItemState{true, true, false}, PlatformCapabilities(TargetPlatform::Linux)),
              (WakeLoginRow{true, true, u"电脑重启或更新后，助手会在同一家庭网络自动恢复"_s}));
}

// Wires one window to the rig's provider through a HolderContext, with a fake navigator and a
// snack-bar host, and records every snack text in shown. The page itself is only built by open(),
// so each test can prepare targets, networks and login answers before the page first reads them.
class WakeScreenTest : public ::testing::Test {
protected:
    WakeScreenTest()
    {
        // The theme is applied before any widget exists, so palette lookups resolve the same in
        // every test.
        AppTheme::lightTheme().applyTo(*qApp);
        // The provider stays owned by the rig. The destructor disposes it through the rig only
        // after the page is gone.
        context.installBorrowed(rig.provider.get());
        context.setNavigator(&navigator);
        context.setSnackBars(&snackBars);
        context.attachTo(&window);
        QObject::connect(&snackBars, &SnackBarHost::shown, &window,
                         [this](const QString& text) { shown << text; });
        window.resize(800, 900);
        // By default login items report unsupported, so the launch-at-login row is hidden unless a
        // test answers "status" again before open().
        loginChannel.answer(u"status"_s, wakeLoginState(false, false, false));
    }
    ~WakeScreenTest() override
    {
        // The page is deleted before the provider is disposed, so the page's own teardown still
        // finds the provider. If a test already deleted the page, the QPointer is null and this
        // delete does nothing.
        delete screen;
        rig.provider->dispose();
    }

    void open()
    {
        // The page is built for a Linux host, so the expected texts use the generic computer
        // wording. The login-item service behind it is built for MacOS.
        screen = new WakeScreen(&window, PlatformCapabilities(TargetPlatform::Linux), &loginItems);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(screen);
        window.show();
        // Settling after show lets the first layout pass and the initial queued work run before
        // any query.
        settle();
    }
    // Waits in the event loop and then flushes deferred deletes. Widgets replaced through
    // deleteLater are really gone before the next findChild, so a stale card or button is not
    // picked up.
    static void settle(int ms = 20)
    {
        QTest::qWait(ms);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // findChildren also returns hidden cards. Tests that care about what is shown filter on
    // isVisible.
    QList<QWidget*> cards() const { return screen->findChildren<QWidget*>(u"wakeTargetCard"_s); }
    TsSwitch* helperSwitch() const { return screen->findChild<TsSwitch*>(u"wakeHelperSwitch"_s); }
    // Dialogs are looked up among top-level widgets, and only a visible one counts, so a dialog
    // closed in an earlier step is skipped.
    static TsDialog* dialog()
    {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<TsDialog*>(top); d != nullptr && d->isVisible()) {
                return d;
            }
        }
        return nullptr;
    }
    // Polls up to 200 times with 10 ms settles, roughly two seconds plus event work. It returns
    // the final check, so a condition met on the last pass still succeeds.
    template <typename F> bool waitFor(F done)
    {
        for (int i = 0; i < 200 && !done(); ++i) {
            settle(10);
        }
        return done();
    }
    void clickHelperSwitch()
    {
        // The switch is clicked as a user would, so the page's own handler starts the provider
        // work. The settle lets that work begin.
        QTest::mouseClick(helperSwitch(), Qt::LeftButton);
        settle();
    }

    // Members are built in this order and destroyed in reverse. The rig outlives everything that
    // borrows its provider, and loginChannel exists before loginItems takes it.
    WakeProviderRig rig;
    FakeMethodChannel loginChannel{channels::loginItem};
    LoginItemService loginItems{loginChannel, PlatformCapabilities(TargetPlatform::MacOS)};
    HolderContext context;
    FakeNavigator navigator;
    QWidget window;
    // The host is a child of window but is declared after it, so it is destroyed first and leaves
    // window's child list. Otherwise window would delete it a second time.
    SnackBarHost snackBars{&window};
    QStringList shown;
    // A QPointer, so a test that deletes the page leaves screen null instead of dangling.
    QPointer<WakeScreen> screen;
};

// No rig.bind() is done here, so no account is bound and the page shows its signed-out state. The
// login button pushes the /login route.
TEST_F(WakeScreenTest, SignedOutShowsTheEmptyStateAndLoginPushes)
{
    open();
    auto* login = screen->findChild<QPushButton*>(u"wakeLogin"_s);
    ASSERT_NE(login, nullptr);
    QStringList texts;
    for (auto* label : screen->findChildren<TsLabel*>()) {
        texts << label->text();
    }
    EXPECT_TRUE(texts.contains(u"登录后使用远程开机"_s));
    // The switch may be absent or only hidden while signed out, and either passes.
    EXPECT_TRUE(helperSwitch() == nullptr || !helperSwitch()->isVisible());
    QTest::mouseClick(login, Qt::LeftButton);
    EXPECT_EQ(navigator.calls(), QStringList{u"push /login"_s});
}

// The provider's visible flag and poll interval follow the page being shown and the application
// being active. Polling runs only while both hold.
TEST_F(WakeScreenTest, PollsOnlyWhileShown)
{
    rig.bind();
    EXPECT_FALSE(rig.provider->visible());
    // Counts requests to the targets endpoint on the loopback server, which is the measure of a
    // poll.
    const auto polls = [&] { return rig.wake.server.requestsTo(u"/api/wake/targets"_s).size(); };
    const auto idleAt = [&](qsizetype count) {
        // Waits for an exact count with no load running, so one extra or one missing refresh
        // fails.
        return waitFor([&] { return polls() == count && !rig.provider->loading(); });
    };
    // Taken after bind and before open, because binding may already have fetched targets.
    const qsizetype before = polls();
    open();
    EXPECT_TRUE(rig.provider->visible());
    ASSERT_TRUE(idleAt(before + 1)) << "one refresh after the first show";
    // The interval is set only after the first refresh finishes, so it is awaited rather than read
    // at once.
    ASSERT_TRUE(waitFor([&] { return rig.provider->pollIntervalMs().has_value(); }));
    EXPECT_EQ(rig.provider->pollIntervalMs(), std::optional<qint64>(WakeProvider::visiblePollMs));
    // The rig's clock is advanced by hand. Exactly one interval must yield exactly one more
    // request.
    rig.clock.advance(WakeProvider::visiblePollMs);
    ASSERT_TRUE(idleAt(before + 2)) << "then every 15 s";

    // Leaving the foreground stops the polling; coming back refreshes at once.
    screen->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(rig.provider->visible());
    EXPECT_EQ(rig.provider->pollIntervalMs(), std::nullopt);
    // Two full intervals pass while inactive, and the count must stay at before + 2. The 50 ms
    // settle gives any stray request time to arrive.
    rig.clock.advance(2 * WakeProvider::visiblePollMs);
    settle(50);
    EXPECT_EQ(polls(), before + 2);
    screen->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(rig.provider->visible());
    ASSERT_TRUE(idleAt(before + 3)) << "back in front: at once, without a tick";
    EXPECT_EQ(rig.provider->pollIntervalMs(), std::optional<qint64>(WakeProvider::visiblePollMs));

    // Back in front while the page is hidden (another branch) tells nothing.
    screen->hide();
    EXPECT_FALSE(rig.provider->visible());
    EXPECT_EQ(rig.provider->pollIntervalMs(), std::nullopt);
    screen->applicationStateChanged(Qt::ApplicationInactive);
    screen->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_FALSE(rig.provider->visible());
    screen->show();
    EXPECT_TRUE(rig.provider->visible());
    // A direct delete nulls the QPointer, so the fixture destructor skips it.
    delete screen;
    EXPECT_FALSE(rig.provider->visible()) << "a destroyed page stops the polling";
}

TEST_F(WakeScreenTest, TwoTargetsOfOneComputerGiveOneCardWhoseRemovalDeletesBoth)
{
    // Both targets carry the same MAC, one in upper case with colons and one in lower case with
    // hyphens. A single card means the MAC is compared after normalising case and separators.
    const QString first = rig.addWakeableTarget(u"t-1"_s, u"AA:BB:CC:DD:EE:01"_s);
    const QString second = rig.addWakeableTarget(u"t-2"_s, u"aa-bb-cc-dd-ee-01"_s);
    rig.bind();
    open();
    ASSERT_TRUE(waitFor([&] { return !cards().isEmpty(); }));
    ASSERT_EQ(cards().size(), 1);
    // The test expects two usable helpers after two targets are added, and the swap entry only
    // appears from two helpers up.
    ASSERT_TRUE(waitFor([&] { return rig.provider->usableHelpers().size() == 2 && !rig.provider->loading(); }));
    settle();
    auto* more = cards().first()->findChild<QToolButton*>(u"wakeMore"_s);
    QTest::mouseClick(more, Qt::LeftButton);
    auto* menu = screen->findChild<QMenu*>(u"wakeTargetMenu"_s);
    ASSERT_NE(menu, nullptr);
    QStringList items;
    for (QAction* action : menu->actions()) {
        items << action->text();
    }
    EXPECT_EQ(items, (QStringList{u"更换家中助手"_s, u"移除这台电脑"_s})) << "two usable helpers";
    // The removal entry is last in the menu, after the swap entry.
    menu->actions().last()->trigger();
    // Triggering an action is not expected to close the menu, so it is closed here explicitly.
    menu->close();
    ASSERT_TRUE(waitFor([] { return dialog() != nullptr; }));
    // The group has two members, so the title takes the all-configuration form.
    EXPECT_TRUE(dialog()->titleLabel()->text().endsWith(u"的全部开机配置？"_s));
    // The confirm button is found by its text among all buttons in the dialog.
    for (auto* button : dialog()->findChildren<QPushButton*>()) {
        if (button->text() == u"移除"_s) {
            button->click();
        }
    }
    // Both records must disappear from the service, so removing the card deletes every target in
    // its group. The page then shows its empty widget.
    ASSERT_TRUE(waitFor([&] { return !rig.wake.service.target(first) && !rig.wake.service.target(second); }));
    EXPECT_TRUE(waitFor([&] { return screen->findChild<QWidget*>(u"wakeTargetsEmpty"_s) != nullptr; }));
}

TEST_F(WakeScreenTest, HelperDialogMarksTheCurrentAndRebindsOnlyToAnother)
{
    const QString target = rig.addWakeableTarget(u"t-1"_s);
    const std::string current = rig.wake.service.target(target)->value("agent_id", std::string());
    // The second agent is offline but enabled, and the test still expects two usable helpers.
    // Being usable therefore does not require being online.
    const QString other = rig.wake.service.addAgent({{"online", false}, {"enabled", true}});
    rig.bind();
    open();
    ASSERT_TRUE(waitFor([&] { return !cards().isEmpty() && rig.provider->usableHelpers().size() == 2 && !rig.provider->loading(); }));
    settle();
    // Opens the menu, takes the first entry (helper swap) and checks the dialog lists both helpers
    // with exactly one marked current. It then clicks the option whose accessible name does or
    // does not end in the current marker. An ASSERT inside this lambda returns only from the
    // lambda.
    const auto choose = [&](bool pickCurrent) {
        QTest::mouseClick(cards().first()->findChild<QToolButton*>(u"wakeMore"_s), Qt::LeftButton);
        auto* menu = screen->findChild<QMenu*>(u"wakeTargetMenu"_s);
        ASSERT_NE(menu, nullptr);
        menu->actions().first()->trigger();
        menu->close();
        ASSERT_TRUE(waitFor([] { return dialog() != nullptr; }));
        EXPECT_EQ(dialog()->titleLabel()->text(), u"选择家中助手"_s);
        const auto options = dialog()->findChildren<QPushButton*>(u"wakeHelperOption"_s);
        ASSERT_EQ(options.size(), 2);
        EXPECT_EQ(dialog()->findChildren<TsLabel*>(u"wakeHelperCurrent"_s).size(), 1);
        for (QPushButton* option : options) {
            if (option->accessibleName().endsWith(u" 当前"_s) == pickCurrent) {
                option->click();
                break;
            }
        }
        settle(50);
    };
    // Counts "PUT" in the joined call log of the service, so any rebinding request raises the
    // number.
    const auto puts = [&] { return rig.wake.service.callLines().join(u'\n').count(u"PUT"_s); };
    const auto before = puts();
    choose(true);
    // Picking the helper that is already bound must send no request at all.
    EXPECT_EQ(puts(), before) << "the current helper changes nothing";
    choose(false);
    ASSERT_TRUE(waitFor([&] {
        return rig.wake.service.target(target)->value("agent_id", std::string()) == other.toStdString();
    }));
    EXPECT_NE(current, other.toStdString());
}

TEST_F(WakeScreenTest, RemovalStopsAtTheFirstRefusedMember)
{
    const QString first = rig.addWakeableTarget(u"t-1"_s, u"AA:BB:CC:DD:EE:01"_s);
    const QString second = rig.addWakeableTarget(u"t-2"_s, u"AA:BB:CC:DD:EE:01"_s);
    // Only the DELETE of the first member is scripted to fail with 500. The other member's delete
    // is left to behave normally.
    rig.wake.service.script(u"/api/wake/targets/"_s + first, 500, R"({"error":"busy"})", "DELETE");
    rig.bind();
    open();
    ASSERT_TRUE(waitFor([&] { return !cards().isEmpty() && !rig.provider->loading(); }));
    settle();
    QTest::mouseClick(cards().first()->findChild<QToolButton*>(u"wakeMore"_s), Qt::LeftButton);
    auto* menu = screen->findChild<QMenu*>(u"wakeTargetMenu"_s);
    ASSERT_NE(menu, nullptr);
    menu->actions().last()->trigger();
    menu->close();
    ASSERT_TRUE(waitFor([] { return dialog() != nullptr; }));
    for (auto* button : dialog()->findChildren<QPushButton*>()) {
        if (button->text() == u"移除"_s) {
            button->click();
        }
    }
    // The provider must end not busy and holding an error, which is how a refused removal
    // surfaces.
    ASSERT_TRUE(waitFor([&] { return !rig.provider->busy() && rig.provider->error().has_value(); }));
    settle(50);
    EXPECT_TRUE(rig.wake.service.target(first).has_value());
    // The second target still exists, so removal proceeds one member at a time and does not go
    // past the first refusal.
    EXPECT_TRUE(rig.wake.service.target(second).has_value()) << "nothing after the refused member";
}

TEST_F(WakeScreenTest, TheHelperSwitchWaitsWhileAWakeIsSent)
{
    rig.addWakeableTarget(u"t-1"_s);
    rig.bind();
    open();
    ASSERT_TRUE(waitFor([&] { return !cards().isEmpty() && !rig.provider->loading(); }));
    settle();
    auto* power = cards().first()->findChild<QPushButton*>(u"wakePower"_s);
    ASSERT_NE(power, nullptr);
    EXPECT_TRUE(helperSwitch()->isEnabled());
    power->click();
    // Checked right after the click with no wait, so the provider turns busy synchronously when
    // the wake starts.
    ASSERT_TRUE(rig.provider->busy());
    EXPECT_FALSE(helperSwitch()->isEnabled());
    // The card may have been rebuilt on the busy change. Flushing deferred deletes and querying
    // the card again avoids a pointer to the old power button.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(cards().first()->findChild<QPushButton*>(u"wakePower"_s)->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !rig.provider->busy(); }));
    EXPECT_TRUE(helperSwitch()->isEnabled());
}

TEST_F(WakeScreenTest, UnconfirmedRequestAndOneHelperMenu)
{
    const QString target = rig.addWakeableTarget(u"t-1"_s);
    // Adds a stored wake request with the "unconfirmed" status for this target. The card must then
    // show the sent-but-not-online state from wakeTargetState.
    rig.wake.service.addRequest(target, u"unconfirmed"_s, 1000);
    rig.bind();
    open();
    ASSERT_TRUE(waitFor([&] { return !cards().isEmpty(); }));
    ASSERT_EQ(cards().size(), 1);
    const auto state = [&] {
        return cards().first()->findChild<QWidget*>(u"wakeTargetState"_s)->accessibleName();
    };
    EXPECT_TRUE(waitFor([&] { return !rig.provider->loading() && state() == u"已发送，未等到上线"_s; }))
        << state().toStdString();
    auto* helpers = screen->findChild<TsLabel*>(u"wakeHelperList"_s);
    EXPECT_EQ(helpers->text().startsWith(u"家中助手："_s), true);
    // The helper line keeps the section gap to the explanation card below it.
    auto* how = screen->findChild<QWidget*>(u"wakeHowItWorks"_s)->parentWidget();
    const int gap = how->mapTo(screen, QPoint()).y() -
                    helpers->mapTo(screen, QPoint(0, helpers->height())).y();
    EXPECT_GE(gap, 12);
    // A section caption sits 20 under the card above it, as on the other pages.
    auto* helperCard = screen->findChild<TsSwitch*>(u"wakeHelperSwitch"_s)->parentWidget();
    // Walks up from the switch to the nearest enclosing TsCard, because the switch sits inside
    // inner layout widgets.
    while (helperCard != nullptr && qobject_cast<TsCard*>(helperCard) == nullptr) {
        helperCard = helperCard->parentWidget();
    }
    ASSERT_NE(helperCard, nullptr);
    auto* caption = screen->findChild<QWidget*>(u"wakeTargetsCaption"_s);
    ASSERT_NE(caption, nullptr);
    // The gap is measured from the section header itself, not from its wrapper named
    // wakeTargetsCaption.
    caption = caption->findChild<TsSectionHeader*>();
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->mapTo(screen, QPoint()).y() -
                  helperCard->mapTo(screen, QPoint(0, helperCard->height())).y(),
              20);
    QTest::mouseClick(cards().first()->findChild<QToolButton*>(u"wakeMore"_s), Qt::LeftButton);
    auto* menu = screen->findChild<QMenu*>(u"wakeTargetMenu"_s);
    ASSERT_NE(menu, nullptr);
    // Only one helper is set up here, so the menu holds the removal entry alone.
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().first()->text(), u"移除这台电脑"_s);
    menu->close();
}

TEST_F(WakeScreenTest, AScreenReaderReadsEveryTargetsStateAndTheHelpers)
{
    const QString unconfirmed = rig.addWakeableTarget(u"t-1"_s, u"AA:BB:CC:DD:EE:01"_s);
    rig.wake.service.setTarget(unconfirmed, "name", "书房电脑");
    rig.wake.service.addRequest(unconfirmed, u"unconfirmed"_s, 1000);
    const QString online = rig.addWakeableTarget(u"t-2"_s, u"AA:BB:CC:DD:EE:02"_s);
    rig.wake.service.setTarget(online, "name", "客厅电脑");
    rig.wake.service.setTarget(online, "online", true);
    const QString idle = rig.addWakeableTarget(u"t-3"_s, u"AA:BB:CC:DD:EE:03"_s);
    rig.wake.service.setTarget(idle, "name", "卧室电脑");
    rig.bind();
    open();
    ASSERT_TRUE(waitFor([&] { return cards().size() == 3 && !rig.provider->loading(); }));
    settle();
    const QString helpers = screen->findChild<TsLabel*>(u"wakeHelperList"_s)->text();
    // Every target state, two platform-and-status lines and the helper list text must each be
    // exposed as an accessible name.
    expectReadable(screen, {u"已发送，未等到上线"_s, u"在线"_s, u"离线"_s, u"Windows · 在线"_s,
                            u"Windows · 离线"_s, helpers});

    QPushButton* power = nullptr;
    // The loop keeps the last visible button labelled for powering on. Clicking it must make the
    // waking state readable.
    for (QPushButton* b : screen->findChildren<QPushButton*>()) {
        if (b->text() == u"开机"_s && b->isVisible()) {
            power = b;
        }
    }
    ASSERT_NE(power, nullptr);
    QTest::mouseClick(power, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return accessibleNames(screen).contains(u"正在开机"_s); }));
    expectReadable(screen, {u"正在开机"_s});
    (void)waitFor([&] { return !rig.provider->busy(); });
}

TEST_F(WakeScreenTest, ThePollEvery15sKeepsTheFocus)
{
    const QString first = rig.addWakeableTarget(u"t-1"_s, u"AA:BB:CC:DD:EE:01"_s);
    rig.wake.service.setTarget(first, "name", "书房电脑");
    const QString second = rig.addWakeableTarget(u"t-2"_s, u"AA:BB:CC:DD:EE:02"_s);
    rig.wake.service.setTarget(second, "name", "客厅电脑");
    rig.bind();
    open();
    activate(&window);
    const auto polls = [&] { return rig.wake.server.requestsTo(u"/api/wake/targets"_s).size(); };
    ASSERT_TRUE(waitFor([&] { return cards().size() == 2 && !rig.provider->loading(); }));
    ASSERT_TRUE(waitFor([&] { return rig.provider->pollIntervalMs().has_value(); }));
    // Advances one interval, then waits for a new targets request to finish loading before
    // checking focus.
    const auto poll = [&] {
        const qsizetype before = polls();
        rig.clock.advance(WakeProvider::visiblePollMs);
        ASSERT_TRUE(waitFor([&] { return polls() > before && !rig.provider->loading(); }));
        settle();
    };
    QWidget* lounge = nullptr;
    for (QWidget* card : cards()) {
        // A card's accessible name is its target name, which is how the living-room card is picked
        // out.
        lounge = card->accessibleName() == u"客厅电脑"_s ? card : lounge;
    }
    ASSERT_NE(lounge, nullptr);
    // The other computer comes online meanwhile: its card changes, this one stays.
    const std::function<void()> kept = keepsFocus(lounge->findChild<QToolButton*>(u"wakeMore"_s));
    rig.wake.service.setTarget(first, "online", true);
    poll();
    kept();

    // Second round: a rename of the other target must leave focus on the helper switch.
    const std::function<void()> switchKept = keepsFocus(helperSwitch());
    rig.wake.service.setTarget(first, "name", "书房的电脑");
    poll();
    switchKept();
}

TEST_F(WakeScreenTest, OneNetworkEnablesWithoutAskingNoneTellsAndStaysOff)
{
    rig.bind();
    open();
    clickHelperSwitch();
    ASSERT_TRUE(waitFor([&] { return rig.provider->helperStatus().running; }));
    // No dialog is expected. With the rig's default listing, en0 is chosen without asking, so a
    // single network is taken directly.
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(rig.agent().selectedNetwork()->interface, u"en0"_s);
    EXPECT_TRUE(waitFor([&] { return helperSwitch()->isChecked() && helperSwitch()->isEnabled(); }));
    EXPECT_EQ(screen->findChild<TsLabel*>(u"wakeHelperLine"_s)->text(),
              u"运行中 · 家里的电脑可以通过这台电脑开机"_s);
    const QList<LoopbackRequest> calls = rig.wake.service.calls();
    // The helper registration body must carry the computer name, because the page was built for a
    // Linux host.
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const LoopbackRequest& r) {
        return r.path == u"/api/wake/agents"_s && r.body.contains("\"name\":\"家中电脑\"");
    })) << "a Linux host names its helper as a computer";

    clickHelperSwitch();
    ASSERT_TRUE(waitFor([&] { return !rig.provider->helperStatus().running && !rig.provider->busy(); }));
    // An empty listing makes the next enable attempt fail with a snack. The switch ends unchecked
    // and usable again.
    rig.listNetworks("[]");
    clickHelperSwitch();
    ASSERT_TRUE(waitFor([&] { return !shown.isEmpty(); }));
    EXPECT_EQ(shown, QStringList{u"没有找到家庭局域网，请连接电脑所在的 Wi-Fi 或网线"_s});
    EXPECT_FALSE(helperSwitch()->isChecked());
    EXPECT_TRUE(helperSwitch()->isEnabled());
}

TEST_F(WakeScreenTest, TwoNetworksAskClosingChangesNothingChoosingEnables)
{
    rig.listNetworks(
        R"([{"interface":"en0","ipv4_cidr":"192.168.1.20/24","interface_hardware":"aa:bb:cc:00:00:01"},)"
        R"({"interface":"en1","ipv4_cidr":"10.0.0.5/24","interface_hardware":"aa:bb:cc:00:00:09"}])");
    rig.bind();
    open();
    clickHelperSwitch();
    ASSERT_TRUE(waitFor([] { return dialog() != nullptr; }));
    EXPECT_EQ(dialog()->titleLabel()->text(), u"选择电脑所在的家庭网络"_s);
    // The switch stays disabled while the network dialog is open, because the enable flow counts
    // as starting.
    EXPECT_FALSE(helperSwitch()->isEnabled()) << "starting";
    // Rejecting the dialog must leave the helper stopped with no network saved, and the switch
    // usable again.
    dialog()->reject();
    settle();
    EXPECT_FALSE(rig.provider->helperStatus().running);
    EXPECT_FALSE(rig.agent().selectedNetwork().has_value());
    EXPECT_TRUE(helperSwitch()->isEnabled());

    clickHelperSwitch();
    ASSERT_TRUE(waitFor([] { return dialog() != nullptr; }));
    QStringList options;
    QPushButton* en1 = nullptr;
    for (auto* option : dialog()->findChildren<QPushButton*>(u"wakeNetworkOption"_s)) {
        options << option->text();
        if (option->text().startsWith(u"en1"_s)) {
            en1 = option;
        }
    }
    // Options read "interface · cidr" in listing order.
    EXPECT_EQ(options, (QStringList{u"en0 · 192.168.1.20/24"_s, u"en1 · 10.0.0.5/24"_s}));
    ASSERT_NE(en1, nullptr);
    en1->click();
    ASSERT_TRUE(waitFor([&] { return rig.provider->helperStatus().running; }));
    EXPECT_EQ(rig.agent().selectedNetwork()->interface, u"en1"_s);
}

TEST_F(WakeScreenTest, EveryWayOutOfTheEnableFlowFreesTheSwitch)
{
    const QByteArray en0 =
        R"([{"interface":"en0","ipv4_cidr":"192.168.1.20/24","interface_hardware":"aa:bb:cc:00:00:01"}])";
    // Each case ends the enable flow a different way: unreadable listing, another account bound
    // while listing, or the page hidden. In every case the switch must end enabled and checked
    // only if the helper runs. Only the parse failure shows a snack.
    const struct {
        const char* name;
        QByteArray listing;
        std::function<void()> duringListing;
        bool enables;
        QStringList snacks;
    } cases[] = {
        {"malformed listing", "{not json", {}, false, {u"数据格式不正确：不是有效的 JSON"_s}},
        {"another account bound meanwhile", en0,
         [this] { spawn(rig.provider->bindAccount(u"u-2"_s, WakeProviderRig::kServer), u"rebind"_s); },
         false, {}},
        // A page only hidden is not gone: the helper still starts.
        {"page hidden meanwhile", en0, [this] { screen->hide(); }, true, {}},
    };
    rig.bind();
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shown.clear();
        rig.listNetworks(c.listing);
        // The hook sits behind a shared_ptr, so the runner's copy of the lambda and this case
        // share one slot. std::exchange empties it on the first "app-networks" run, so the side
        // effect fires once per case.
        auto during = std::make_shared<std::function<void()>>(c.duringListing);
        rig.runner.respond([during](const RecordingProcessRunner::Run& run) -> std::optional<ProcessResult> {
            if (run.arguments == QStringList{u"app-networks"_s} && *during) {
                std::exchange(*during, {})();
            }
            // The hook only adds a side effect and gives no result of its own.
            return std::nullopt;
        });
        clickHelperSwitch();
        // Waits for both the provider and the helper card's own starting flag to clear, so the
        // flow is fully over.
        ASSERT_TRUE(waitFor([&] { return !rig.provider->busy() && !screen->findChild<WakeHelperCard*>()->starting(); }));
        // The hidden-page case leaves the page hidden, so it is shown again before checking and
        // before the next case.
        screen->show();
        settle();
        EXPECT_EQ(rig.provider->helperStatus().running, c.enables);
        EXPECT_TRUE(helperSwitch()->isEnabled());
        EXPECT_EQ(helperSwitch()->isChecked(), c.enables);
        EXPECT_EQ(shown, c.snacks);
    }
}

TEST_F(WakeScreenTest, SigningOutDuringTheNetworkDialogEnablesNothing)
{
    rig.listNetworks(
        R"([{"interface":"en0","ipv4_cidr":"192.168.1.20/24","interface_hardware":"aa:bb:cc:00:00:01"},)"
        R"({"interface":"en1","ipv4_cidr":"10.0.0.5/24","interface_hardware":"aa:bb:cc:00:00:09"}])");
    rig.bind();
    open();
    clickHelperSwitch();
    ASSERT_TRUE(waitFor([] { return dialog() != nullptr; }));
    TsDialog* asking = dialog();
    // Binding no account is a sign-out while the network dialog is still open.
    runTask(rig.provider->bindAccount(std::nullopt, WakeProviderRig::kServer));
    settle();
    // Sign-out may already have closed the dialog. If not, an option is clicked anyway, and either
    // way nothing may start.
    if (asking->isVisible()) {
        asking->findChildren<QPushButton*>(u"wakeNetworkOption"_s).last()->click();
    }
    settle(50);
    EXPECT_FALSE(rig.provider->helperStatus().running);
    EXPECT_FALSE(rig.agent().selectedNetwork().has_value());
}

TEST_F(WakeScreenTest, LaunchAtLoginRowShowsApprovalAndRefusalsPutTheSwitchBack)
{
    loginChannel.answer(u"status"_s, wakeLoginState(true, false, true));
    rig.bind();
    open();
    auto* row = screen->findChild<QWidget*>(u"wakeLoginRow"_s);
    // A supported state with a pending approval makes the row visible, though the fixture default
    // had hidden it.
    ASSERT_TRUE(waitFor([&] { return row->isVisible(); }));
    auto* toggle = screen->findChild<TsSwitch*>(u"wakeLoginSwitch"_s);
    EXPECT_TRUE(toggle->isChecked()) << "awaiting approval counts as on";
    EXPECT_EQ(screen->findChild<TsLabel*>(u"wakeLoginLine"_s)->text(),
              u"需要在系统设置的「登录项」中允许Tessivo"_s);

    const struct {
        std::exception_ptr error;
        QString text;
    } refusals[] = {
        {std::make_exception_ptr(PlatformException(u"denied"_s, u"系统拒绝"_s)), u"系统拒绝"_s},
        {std::make_exception_ptr(PlatformException(u"denied"_s)), u"无法更改登录项"_s},
        {std::make_exception_ptr(std::runtime_error("gone")),
         u"无法更改开机启动，请在系统设置中修改"_s},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.text.toStdString());
        // Both the host and the record are cleared, so each refusal is checked against its own
        // snack only.
        snackBars.clear();
        shown.clear();
        // Makes the next "set" call on the channel fail with this case's error.
        loginChannel.fail(u"set"_s, r.error);
        QTest::mouseClick(toggle, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !shown.isEmpty(); }));
        EXPECT_EQ(shown, QStringList{r.text});
        // The switch returns to the state last reported by the service, still on since approval is
        // pending, rather than keeping the user's flip.
        EXPECT_TRUE(toggle->isChecked()) << "the last reported state";
        EXPECT_TRUE(toggle->isEnabled());
    }
}

// Crosses three user states with four list changes. Each pair rebuilds five targets and a fresh
// page, puts card 3 in view, applies the state and then the change, and checks that the state
// survived. It also checks that untouched cards are the same widgets and that visible card order
// matches the provider.
TEST_F(WakeScreenTest, TargetUpdatesKeepThePersonsPlace)
{
    // Pads the index to two digits, for example 3 gives "AA:BB:CC:DD:EE:03". Each target gets its
    // own MAC and so its own card.
    const auto mac = [](int i) { return u"AA:BB:CC:DD:EE:%1"_s.arg(i, 2, 10, QChar(u'0')); };
    const auto name = [](int i) { return u"电脑 %1"_s.arg(i); };
    const auto addTarget = [&](int i) {
        const QString id = rig.addWakeableTarget(u"t-%1"_s.arg(i), mac(i));
        rig.wake.service.setTarget(id, "name", name(i).toStdString());
        return id;
    };
    struct Change {
        const char* name;
        std::function<void()> apply;
        QStringList gone;
    };
    const QList<Change> changes{
        {"unchanged", [] {}, {}},
        {"the worked target changed",
         [&] { rig.wake.service.setTarget(u"t-3"_s, "name", "改名的电脑"); }, {name(3)}},
        {"a target added above",
         [&] { rig.wake.service.moveTargetFirst(addTarget(9)); }, {}},
        {"another target removed", [&] { rig.wake.service.dropTarget(u"t-2"_s); }, {name(2)}},
    };
    struct State {
        const char* name;
        std::function<std::function<void()>(WakeScreen*, QWidget* card)> set;
    };
    const QList<State> states{
        {"scrolled half way",
         [](WakeScreen* page, QWidget*) {
             return keepsScrollHalfWay(page->findChild<TsPage*>()->scrollArea());
         }},
        {"focus on a card's power button",
         [](WakeScreen*, QWidget* card) {
             return keepsFocus(card->findChild<QPushButton*>(u"wakePower"_s));
         }},
        {"a card's menu open",
         [](WakeScreen* page, QWidget* card) -> std::function<void()> {
             QTest::mouseClick(card->findChild<QToolButton*>(u"wakeMore"_s), Qt::LeftButton);
             QPointer<QMenu> menu = page->findChild<QMenu*>(u"wakeTargetMenu"_s);
             EXPECT_TRUE(menu && menu->isVisible());
             return [menu] {
                 ASSERT_TRUE(menu);
                 EXPECT_TRUE(menu->isVisible());
                 menu->close();
             };
         }},
    };
    rig.bind();
    for (const State& state : states) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(state.name) + " × " + change.name);
            // Drops every id any change may have added, 9 included, so each pair starts from the
            // same five targets.
            for (int i : {1, 2, 3, 4, 5, 9}) {
                rig.wake.service.dropTarget(u"t-%1"_s.arg(i));
            }
            for (int i = 1; i <= 5; ++i) {
                addTarget(i);
            }
            // Refreshed before the page exists, so the page's first build already sees all five
            // targets.
            runTask(rig.provider->refresh());
            QWidget frame;
            // The context is attached to this frame so the new page finds the provider there. It
            // is moved back to window at the end of the pair.
            context.attachTo(&frame);
            frame.resize(800, 480);
            auto* layout = new QVBoxLayout(&frame);
            layout->setContentsMargins(0, 0, 0, 0);
            auto* page = new WakeScreen(&frame, PlatformCapabilities(TargetPlatform::Linux),
                                        &loginItems);
            layout->addWidget(page);
            frame.show();
            activate(&frame);
            ASSERT_TRUE(waitFor([&] { return !rig.provider->loading(); }));
            settle();
            const auto before = itemsByName(page, u"wakeTargetCard"_s);
            ASSERT_EQ(before.size(), 5);
            QWidget* card = before.value(name(3));
            ASSERT_NE(card, nullptr);
            // Scrolling card 3 into view first means the scroll, focus and menu states all act on
            // a visible card.
            page->findChild<TsPage*>()->scrollArea()->ensureWidgetVisible(card);
            const std::function<void()> check = state.set(page, card);

            change.apply();
            runTask(rig.provider->refresh());
            settle();
            check();
            // Compares the cards by name before and after the change. Only the names listed in
            // gone may vanish or be replaced.
            const auto after = itemsByName(page, u"wakeTargetCard"_s);
            expectSameItems(before, after, change.gone);
            if (after.contains(u"改名的电脑"_s)) {
                EXPECT_EQ(after.value(u"改名的电脑"_s), card) << "updated where it is";
            }
            QStringList order;
            for (QWidget* c : page->findChildren<QWidget*>(u"wakeTargetCard"_s)) {
                // Only visible cards count, because cards being removed may still exist hidden
                // until deletion.
                if (c->isVisible()) {
                    order << c->accessibleName();
                }
            }
            QStringList expected;
            for (const WakeTarget& t : rig.provider->targets()) {
                expected << t.name;
            }
            EXPECT_EQ(order, expected);
            context.attachTo(&window);
        }
    }
}

TEST_F(WakeScreenTest, Screenshots)
{
    // TESSIVO_BINARY_DIR comes from the build, so images land under the build tree.
    const QString dir = QStringLiteral(TESSIVO_BINARY_DIR) + u"/screenshots"_s;
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString target = rig.addWakeableTarget(u"t-1"_s, u"AA:BB:CC:DD:EE:01"_s);
    rig.wake.service.setTarget(target, "name", "书房电脑");
    const QString other = rig.addWakeableTarget(u"t-2"_s, u"AA:BB:CC:DD:EE:02"_s);
    rig.wake.service.setTarget(other, "name", "客厅电脑");
    rig.wake.service.addRequest(other, u"unconfirmed"_s, 1000);
    for (const auto& [name, theme] : {std::pair{u"light"_s, AppTheme::lightTheme()},
                                      std::pair{u"dark"_s, AppTheme::darkTheme()}}) {
        const AppLook look(theme);
        window.setAutoFillBackground(true);
        // The page is opened once and reused for the dark pass.
        if (!screen) {
            open();
        }
        settle(50);
        EXPECT_TRUE(window.grab().save(dir + u"/wake_signed_out_%1.png"_s.arg(name)));
    }
    rig.bind();
    rig.selectNetwork({u"en0"_s, u"192.168.1.20/24"_s, u"aa:bb:cc:00:00:01"_s});
    ASSERT_TRUE(runTask(rig.provider->enableHelper(u"家中 Mac"_s)));
    // A failing GET on the targets list makes the next refresh set an error. The previously loaded
    // cards stay on screen next to the error card.
    rig.wake.service.script(u"/api/wake/targets"_s, 500, R"({"error":"服务暂时不可用"})", "GET");
    runTask(rig.provider->refresh());
    settle(50);
    ASSERT_TRUE(rig.provider->error().has_value());
    for (const auto& [name, theme] : {std::pair{u"light"_s, AppTheme::lightTheme()},
                                      std::pair{u"dark"_s, AppTheme::darkTheme()}}) {
        const AppLook look(theme);
        settle(50);
        const QImage shot = window.grab().toImage();
        ASSERT_FALSE(cards().isEmpty());
        QWidget* card = cards().first();
        // Samples the centre, 4 pixels below the top edge of the first card, and compares it with
        // the card colour of the active palette. The error card is sampled the same way 3 pixels
        // down against dangerSoft.
        EXPECT_EQ(shot.pixelColor(card->mapTo(&window, QPoint(card->width() / 2, 4))).rgb(),
                  TsPalette::of(card).card.rgb())
            << "a target card is drawn";
        QWidget* error = screen->findChild<QWidget*>(u"wakeErrorCard"_s);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(shot.pixelColor(error->mapTo(&window, QPoint(error->width() / 2, 3))).rgb(),
                  TsPalette::of(error).dangerSoft.rgb())
            << "the error card";
        EXPECT_TRUE(shot.save(dir + u"/wake_signed_in_%1.png"_s.arg(name)));

        QTest::mouseClick(card->findChild<QToolButton*>(u"wakeMore"_s), Qt::LeftButton);
        auto* menu = screen->findChild<QMenu*>(u"wakeTargetMenu"_s);
        ASSERT_NE(menu, nullptr);
        menu->actions().last()->trigger();
        menu->close();
        ASSERT_TRUE(waitFor([] { return dialog() != nullptr; }));
        settle(50);
        EXPECT_TRUE(dialog()->grab().save(dir + u"/wake_remove_confirm_%1.png"_s.arg(name)));
        dialog()->reject();
        settle();

        QWidget phone;
        context.attachTo(&phone);
        phone.setAutoFillBackground(true);
        phone.resize(390, 844);
        auto* layout = new QVBoxLayout(&phone);
        layout->setContentsMargins(0, 0, 0, 0);
        // An Android page in a phone-sized frame must show a back button, found by its accessible
        // name. Clicking it navigates to /me.
        auto* page = new WakeScreen(&phone, PlatformCapabilities(TargetPlatform::Android), &loginItems);
        layout->addWidget(page);
        phone.show();
        settle(50);
        QPushButton* back = nullptr;
        for (auto* button : page->findChildren<QPushButton*>()) {
            if (button->accessibleName() == u"返回"_s) {
                back = button;
            }
        }
        ASSERT_NE(back, nullptr) << "phones get the back button";
        EXPECT_TRUE(phone.grab().save(dir + u"/wake_phone_%1.png"_s.arg(name)));
        QTest::mouseClick(back, Qt::LeftButton);
        EXPECT_EQ(navigator.calls().last(), u"go /me"_s);
        // The page is deleted while the frame still exists, and the context goes back to window
        // before the frame leaves scope.
        delete page;
        context.attachTo(&window);
    }
}

} // namespace
} // namespace tessivo::test
