// The unattended setup page: its step rules, and clicking through it over
// the real settings store.
#include "screens/unattended_setup_screen.h"

#include "providers/holder_context.h"
#include "providers/settings_provider.h"
#include "services/bridge_keys.h"
#include "services/bridge_test_fixture.h"
#include "support/fake_navigator.h"
#include "ui/app_theme.h"
#include "ui/ts_label.h"
#include "ui/ts_palette.h"
#include "ui/ts_switch.h"
#include "ui/ts_tappable.h"
#include "widgets/snack_bar.h"
#include "widgets/snack_bar_host.h"

#include "support/app_look.h"
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

// Checks unattendedSteps over all four combinations of the two settings: each of the first two
// steps is done exactly when its own flag is set, and the third step never changes with either
// flag.
TEST(UnattendedSetupRules, StepsFromTheSettings)
{
    // One row per settings combination: the two inputs, then the expected subtitle and done flag
    // for step one and for step two.
    struct Case {
        bool password;
        bool autoAccept;
        QString first;
        bool firstDone;
        QString second;
        bool secondDone;
    };
    const Case cases[] = {
        {false, false, u"未设置"_s, false, u"未开启"_s, false},
        {true, false, u"已设置"_s, true, u"未开启"_s, false},
        {false, true, u"未设置"_s, false, u"已开启"_s, true},
        {true, true, u"已设置"_s, true, u"已开启"_s, true},
    };
    for (const Case& c : cases) {
        // The result is indexed 0 to 2, so unattendedSteps must return at least three entries for
        // these comparisons.
        const auto steps = unattendedSteps(c.password, c.autoAccept);
        EXPECT_EQ(steps[0], (UnattendedStep{u"设置永久密码"_s, c.first, c.firstDone}));
        EXPECT_EQ(steps[1], (UnattendedStep{u"开启自动接受连接"_s, c.second, c.secondDone}));
        EXPECT_EQ(steps[2], (UnattendedStep{u"添加到登录项"_s, u"请按系统设置操作"_s, false}))
            << "step 3 is always numbered";
    }
}

TEST(UnattendedSetupRules, ActiveStepsButtonsAndPasswordRule)
{
    // The row is the open step and the column is the step asked about: a step is active when its
    // index is at or below the open one, so open 1 makes steps 0 and 1 active but not step 2.
    const std::array<std::array<bool, 3>, 3> active = {{
        {true, false, false},
        {true, true, false},
        {true, true, true},
    }};
    // Button labels per open step: the first step offers cancel in place of back, and the last
    // step turns next into finish.
    const std::array<UnattendedControls, 3> controls = {{
        {u"下一步"_s, u"取消"_s},
        {u"下一步"_s, u"上一步"_s},
        {u"完成设置"_s, u"上一步"_s},
    }};
    for (int open = 0; open < 3; ++open) {
        for (int step = 0; step < 3; ++step) {
            EXPECT_EQ(unattendedStepActive(step, open), active[open][step]) << open << step;
        }
        EXPECT_EQ(unattendedControls(open), controls[open]) << open;
    }

    // Text is trimmed before the length check, so "  12345  " trims to five characters and is
    // refused, while "  abc def  " trims to "abc def", seven characters, and is saved with its
    // inner space kept; empty text also gives nullopt.
    const std::pair<QString, std::optional<QString>> passwords[] = {
        {u"12345"_s, std::nullopt},
        {u"  12345  "_s, std::nullopt},
        {u""_s, std::nullopt},
        {u"123456"_s, u"123456"_s},
        {u"  abc def  "_s, u"abc def"_s},
    };
    for (const auto& [text, saved] : passwords) {
        EXPECT_EQ(unattendedPasswordToSave(text), saved) << text.toStdString();
    }
}

// Builds the screen over a real SettingsProvider on the bridge fixture's store, with a fake
// navigator and a snack bar host reached through a HolderContext attached to the window.
class UnattendedSetupTest : public BridgeTest {
protected:
    UnattendedSetupTest()
    {
        AppTheme::lightTheme().applyTo(*qApp);
        // The settings object is a member of this fixture, so the context borrows it rather than
        // taking ownership.
        context.installBorrowed(&settings);
        context.setNavigator(&navigator);
        context.setSnackBars(&snackBars);
        context.attachTo(&window);
        // Records every snack bar text, so tests can assert exactly which messages appeared, or
        // that none did.
        QObject::connect(&snackBars, &SnackBarHost::shown, &window, [this](const QString& text) { shown << text; });
        window.resize(560, 820);
        // The screen's route is pushed first so a later pop has something to leave; clearCalls
        // then drops that push, so navigator.calls() lists only what the screen itself did.
        navigator.push(u"/unattended-setup"_s);
        navigator.clearCalls();
    }

    // Stored settings are loaded before the screen is built, so it opens with the saved state; any
    // change to the store that the screen should start from, as in Screenshots, must happen before
    // open.
    void open()
    {
        run(settings.loadSettings());
        screen = new UnattendedSetupScreen(&window);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(screen);
        window.show();
        settle();
    }
    static void settle()
    {
        // Deletions scheduled with deleteLater are flushed before other events, so widgets
        // replaced by a rebuild are gone before findChild looks them up again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
    QStringList subtitles() const
    {
        QStringList texts;
        for (auto* label : screen->findChildren<TsLabel*>(u"unattendedStepSubtitle"_s)) {
            texts << label->text();
        }
        return texts;
    }
    // Each step mark exposes its number, or the done word, through its accessible name, which is
    // what this collects.
    QStringList marks() const
    {
        QStringList names;
        for (auto* mark : screen->findChildren<QWidget*>(u"unattendedStepMark"_s)) {
            names << mark->accessibleName();
        }
        return names;
    }
    void click(const QString& name)
    {
        auto* button = screen->findChild<QPushButton*>(name);
        // A failed ASSERT here returns only from this helper, not from the calling test.
        ASSERT_NE(button, nullptr) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }
    void savePassword(const QString& text)
    {
        auto* field = screen->findChild<QLineEdit*>(u"unattendedPassword"_s);
        ASSERT_NE(field, nullptr);
        field->setText(text);
        click(u"unattendedPasswordSave"_s);
        // Gives queued work ten milliseconds to run, so the store write and any snack bar land
        // before the caller checks them.
        QTest::qWait(10);
    }

    // Built from the bridge and prefs of BridgeTest, which are set up before this class's members.
    SettingsProvider settings{*bridge, prefs};
    HolderContext context;
    FakeNavigator navigator;
    QWidget window;
    SnackBarHost snackBars{&window};
    QStringList shown;
    // Parented to window once open runs, so the window deletes it and the fixture never does.
    UnattendedSetupScreen* screen = nullptr;
};

TEST_F(UnattendedSetupTest, PasswordStepSavesOnlyLongTrimmedTextAndKeepsTheField)
{
    open();
    EXPECT_EQ(subtitles(), (QStringList{u"未设置"_s, u"未开启"_s, u"请按系统设置操作"_s}));
    EXPECT_EQ(marks(), (QStringList{u"1"_s, u"2"_s, u"3"_s}));

    // " 12345 " trims to five characters, one short of the six needed, so nothing is stored and no
    // message appears.
    savePassword(u" 12345 "_s);
    EXPECT_FALSE(secure.values().contains(bridge_keys::permanentPassword));
    EXPECT_TRUE(shown.isEmpty()) << "a short password shows nothing";

    savePassword(u"  secret7  "_s);
    EXPECT_EQ(secure.values().value(bridge_keys::permanentPassword), u"secret7"_s);
    EXPECT_EQ(shown, QStringList{u"永久密码已保存"_s});
    EXPECT_EQ(subtitles().first(), u"已设置"_s);
    EXPECT_EQ(marks().first(), u"已完成"_s);
    // The stored value is trimmed, but the field still shows the typed text, spaces included.
    EXPECT_EQ(screen->findChild<QLineEdit*>(u"unattendedPassword"_s)->text(), u"  secret7  "_s)
        << "the field keeps its text across the rebuild";
}

TEST_F(UnattendedSetupTest, PasswordFieldIsCaptionedAndNamedByTheCaption)
{
    open();
    auto* field = screen->findChild<QLineEdit*>(u"unattendedPassword"_s);
    auto* caption = screen->findChild<TsLabel*>(u"unattendedPasswordCaption"_s);
    ASSERT_NE(field, nullptr);
    ASSERT_NE(caption, nullptr);
    EXPECT_TRUE(caption->isVisible());
    EXPECT_EQ(caption->text(), u"永久密码"_s);
    // The caption's bottom edge, in screen coordinates, must not pass below the field's top; the
    // added 1 lets the two touch.
    EXPECT_LT(caption->mapTo(screen, QPoint(0, caption->height())).y(),
              field->mapTo(screen, QPoint()).y() + 1)
        << "the caption sits above the field";
    EXPECT_EQ(field->accessibleName(), caption->text());
    EXPECT_EQ(field->placeholderText(), u"至少6位"_s);
}

// With the secure store unavailable, saving shows exactly one error message and writes nothing.
TEST_F(UnattendedSetupTest, AFailedKeychainWriteIsToldNeverClaimedSaved)
{
    open();
    secure.setUnavailable(true);
    savePassword(u"secret77"_s);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first(), u"系统钥匙串不可用，无法读写已保存的密码"_s);
    EXPECT_FALSE(secure.values().contains(bridge_keys::permanentPassword));
}

TEST_F(UnattendedSetupTest, StepsFollowOutsideChangesAndTheButtons)
{
    open();
    click(u"unattendedNext"_s);
    EXPECT_EQ(screen->currentStep(), 1);
    auto* toggle = screen->findChild<TsSwitch*>(u"unattendedAutoAccept"_s);
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->isChecked());

    // Changed elsewhere: the switch and the mark follow at once.
    run(settings.setAutoAccept(true));
    settle();
    // The switch is looked up again because the rebuild may have replaced the earlier one.
    toggle = screen->findChild<TsSwitch*>(u"unattendedAutoAccept"_s);
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(marks(), (QStringList{u"1"_s, u"已完成"_s, u"3"_s}));

    QTest::mouseClick(toggle, Qt::LeftButton);
    settle();
    EXPECT_FALSE(settings.autoAccept());
    // Clicking the switch writes through to prefs as well as to the provider's cached value.
    EXPECT_EQ(prefs.getBool(bridge_keys::autoAccept), std::optional<bool>(false));

    click(u"unattendedBack"_s);
    EXPECT_EQ(screen->currentStep(), 0);
    // A tap on a title opens that step.
    auto headers = screen->findChildren<TsTappable*>(u"unattendedStepHeader"_s);
    ASSERT_EQ(headers.size(), 3);
    // Jumps straight from step 0 to step 2, skipping step 1.
    QTest::mouseClick(headers[2], Qt::LeftButton, {}, QPoint(10, 10));
    settle();
    EXPECT_EQ(screen->currentStep(), 2);
    EXPECT_EQ(screen->findChild<QPushButton*>(u"unattendedNext"_s)->text(), u"完成设置"_s);
    // Moving between steps never calls the navigator.
    EXPECT_TRUE(navigator.calls().isEmpty());
}

// On the first step the back button cancels: it pops without enabling the mode or showing a
// message. Three next clicks reach finish and press it, which enables the mode although
// auto-accept stayed off.
TEST_F(UnattendedSetupTest, CancelLeavesTheModeFinishSetsItEvenWithStepsOpen)
{
    open();
    click(u"unattendedBack"_s);
    EXPECT_EQ(navigator.calls(), QStringList{u"pop"_s});
    EXPECT_FALSE(settings.unattendedMode());
    EXPECT_TRUE(shown.isEmpty());

    // Pushed again after the earlier pop, and cleared, so the next check sees only the finish pop.
    navigator.push(u"/unattended-setup"_s);
    navigator.clearCalls();
    click(u"unattendedNext"_s);
    click(u"unattendedNext"_s);
    click(u"unattendedNext"_s);
    EXPECT_TRUE(settings.unattendedMode());
    EXPECT_EQ(navigator.calls(), QStringList{u"pop"_s});
    EXPECT_EQ(shown, QStringList{u"无人值守模式已开启"_s});
}

TEST_F(UnattendedSetupTest, Screenshots)
{
    const QString dir = QStringLiteral(TESSIVO_BINARY_DIR) + u"/screenshots"_s;
    ASSERT_TRUE(QDir().mkpath(dir));
    // Stored before open so the screen loads with step one already done.
    secure.setValue(bridge_keys::permanentPassword, u"secret77"_s);
    open();
    screen->findChild<QLineEdit*>(u"unattendedPassword"_s)->setText(u"secret77"_s);
    for (const auto& [name, theme] : {std::pair{u"light"_s, AppTheme::lightTheme()},
                                      std::pair{u"dark"_s, AppTheme::darkTheme()}}) {
        const AppLook look(theme);
        window.setAutoFillBackground(true);
        // Step one is opened on each pass because the end of the previous pass leaves step three
        // open.
        QTest::mouseClick(screen->findChildren<TsTappable*>(u"unattendedStepHeader"_s)[0],
                          Qt::LeftButton, {}, QPoint(10, 10));
        settle();
        QImage first = window.grab().toImage();
        auto* mark = screen->findChildren<QWidget*>(u"unattendedStepMark"_s)[0];
        // A point inside the first mark is expected to be painted in the brand colour while that
        // step is open.
        const QPoint centre = mark->mapTo(&window, QPoint(3, 12));
        EXPECT_EQ(first.pixelColor(centre).rgb(), TsPalette::of(mark).brand.rgb())
            << "the active mark is drawn in brand";
        EXPECT_TRUE(first.save(dir + u"/unattended_setup_step1_%1.png"_s.arg(name)));
        QTest::mouseClick(screen->findChildren<TsTappable*>(u"unattendedStepHeader"_s)[2],
                          Qt::LeftButton, {}, QPoint(10, 10));
        settle();
        EXPECT_TRUE(window.grab().save(dir + u"/unattended_setup_step3_%1.png"_s.arg(name)));
    }
}

} // namespace
} // namespace tessivo::test
