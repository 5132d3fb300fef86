// The unattended setup page over the real settings store (bridge over the
// fake preferences and secure store).
#include "screens/unattended_setup_screen.h"

#include "providers/desktop_host_provider_fixture.h"
#include "providers/settings_provider.h"
#include "utils/app_theme.h"
#include "ui/ts_switch.h"

#include "support/viewer_rig.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

TEST(UnattendedRules, StepsButtonsAndPassword)
{
    const struct {
        bool password, autoAccept;
        QString sub1, sub2;
    } marks[] = {{false, false, u"未设置"_s, u"未开启"_s}, {true, true, u"已设置"_s, u"已开启"_s}};
    for (const auto& m : marks) {
        const auto steps = unattendedSteps(m.password, m.autoAccept);
        ASSERT_EQ(steps.size(), 3);
        EXPECT_EQ(steps[0], (UnattendedStep{u"设置永久密码"_s, m.sub1, m.password}));
        EXPECT_EQ(steps[1], (UnattendedStep{u"开启自动接受连接"_s, m.sub2, m.autoAccept}));
        EXPECT_EQ(steps[2], (UnattendedStep{u"添加到登录项"_s, u"请按系统设置操作"_s, false}));
    }
    // Which steps draw active, for each open step.
    const bool active[3][3] = {{true, false, false}, {true, true, false}, {true, true, true}};
    for (int open = 0; open < 3; ++open) {
        for (int step = 0; step < 3; ++step) {
            EXPECT_EQ(unattendedStepActive(step, open), active[open][step]) << open << step;
        }
    }
    EXPECT_EQ(unattendedButtons(0), (UnattendedButtons{u"下一步"_s, u"取消"_s}));
    EXPECT_EQ(unattendedButtons(1), (UnattendedButtons{u"下一步"_s, u"上一步"_s}));
    EXPECT_EQ(unattendedButtons(2), (UnattendedButtons{u"完成设置"_s, u"上一步"_s}));

    EXPECT_EQ(unattendedPasswordToSave(u" 12345 "_s), std::nullopt);
    EXPECT_EQ(unattendedPasswordToSave(u"  123456  "_s), u"123456"_s);
    EXPECT_EQ(unattendedPasswordToSave(u""_s), std::nullopt);
}

class UnattendedPage : public DesktopHostFixture {
protected:
    ViewerRig rig;
    std::unique_ptr<SettingsProvider> settings;
    QPointer<UnattendedSetupScreen> page;

    void SetUp() override
    {
        settings = std::make_unique<SettingsProvider>(*bridge, prefs);
        runTask(settings->loadSettings());
        rig.context.installBorrowed(settings.get());
        rig.navigator.push(u"/unattended-setup"_s);
        page = new UnattendedSetupScreen(&rig.window);
        rig.window.resize(640, 820);
        page->resize(rig.window.size());
        rig.window.show();
        page->show();
        settle();
    }
    void TearDown() override { delete page; }

    /// Renders the page in both themes as `name`_light/_dark; gives the shots.
    QList<std::pair<QImage, TsPalette>> shots(const QString& name)
    {
        const QString dir = QStringLiteral(TESSIVO_BINARY_DIR) + u"/screenshots"_s;
        EXPECT_TRUE(QDir().mkpath(dir));
        QList<std::pair<QImage, TsPalette>> taken;
        for (const AppTheme& look : {AppTheme::lightTheme(), AppTheme::darkTheme()}) {
            look.applyTo(*qApp);
            look.applyTo(&rig.window);
            settle();
            const QImage shot = rig.window.grab().toImage();
            EXPECT_TRUE(shot.save(dir + u"/%1_%2.png"_s.arg(name, look.dark ? u"dark"_s : u"light"_s)));
            taken.append({shot, look.palette});
        }
        return taken;
    }
    void click(QPushButton* button)
    {
        button->click();
        settle();
    }
    void save(const QString& text)
    {
        page->passwordField()->setText(text);
        click(page->saveButton());
        QTest::qWait(30);
        settle();
    }
};

TEST_F(UnattendedPage, PasswordSaveRuleAndFailure)
{
    save(u"  12345 "_s);
    EXPECT_FALSE(settings->permanentPassword().has_value());
    EXPECT_TRUE(rig.takeSnacks().isEmpty());

    save(u"  secret1 "_s);
    EXPECT_EQ(settings->permanentPassword(), u"secret1"_s);
    EXPECT_EQ(rig.takeSnacks(), QStringList{u"永久密码已保存"_s});
    EXPECT_EQ(page->passwordField()->text(), u"  secret1 "_s);
    EXPECT_EQ(page->stepTitles().size(), 3);

    // A keychain that does not answer: its failure, never "saved".
    secure.setUnavailable(true);
    save(u"another1"_s);
    const QStringList shown = rig.takeSnacks();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_NE(shown.first(), u"永久密码已保存"_s);
}

TEST_F(UnattendedPage, StepsFollowSettingsAndFinish)
{
    page->passwordField()->setText(u"typed"_s);
    click(page->nextButton());
    EXPECT_EQ(page->currentStep(), 1);
    ASSERT_NE(page->autoAcceptSwitch(), nullptr);
    EXPECT_FALSE(page->autoAcceptSwitch()->isChecked());
    // Changed elsewhere: the switch and the mark follow at once.
    runTask(settings->setAutoAccept(true));
    settle();
    EXPECT_TRUE(page->autoAcceptSwitch()->isChecked());
    page->autoAcceptSwitch()->click();
    settle();
    EXPECT_FALSE(settings->autoAccept());

    click(page->backButton());
    EXPECT_EQ(page->currentStep(), 0);
    EXPECT_EQ(page->passwordField()->text(), u"typed"_s);
    page->stepTitles()[2]->click();
    settle();
    EXPECT_EQ(page->currentStep(), 2);
    EXPECT_EQ(page->nextButton()->text(), u"完成设置"_s);

    // Screenshots of step 3 open here, step 1 with a password set below.
    const QPoint button =
        page->nextButton()->mapTo(&rig.window, QPoint(6, page->nextButton()->height() / 2));
    for (const auto& [shot, palette] : shots(u"unattended_step3"_s)) {
        EXPECT_EQ(shot.pixelColor(button).rgb(), palette.brand.rgb());
    }

    click(page->nextButton());
    QTest::qWait(30);
    settle();
    EXPECT_TRUE(settings->unattendedMode());
    EXPECT_EQ(rig.takeSnacks(), QStringList{u"无人值守模式已开启"_s});
    EXPECT_EQ(rig.navigator.location(), u"/remote/session-1"_s);
}

TEST_F(UnattendedPage, CancelOnFirstStepChangesNothing)
{
    runTask(settings->setPermanentPassword(u"secret1"_s));
    settle();
    const QPoint field = page->passwordField()->mapTo(&rig.window, QPoint(-30, 4));
    for (const auto& [shot, palette] : shots(u"unattended_step1"_s)) {
        EXPECT_EQ(shot.pixelColor(field).rgb(), palette.background.rgb());
    }
    EXPECT_EQ(page->backButton()->text(), u"取消"_s);
    click(page->backButton());
    settle();
    EXPECT_FALSE(settings->unattendedMode());
    EXPECT_EQ(rig.navigator.location(), u"/remote/session-1"_s);
}

} // namespace
} // namespace tessivo::test
