// The account page: header, tiles and the wake line as tables; the page
// over the real account holder: deletion, the biometric switch, both forms.
#include "screens/profile_screen.h"

#include "screens/pages_fixture.h"
#include "ui/ts_label.h"
#include "ui/ts_page.h"
#include "ui/ts_switch.h"
#include "ui/ts_tile.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

TEST(ProfileRules, HeaderAvatarTilesAndWakeLine)
{
    EXPECT_EQ(profileHeader(std::nullopt, 0, 0),
              (ProfileHeader{std::nullopt, std::nullopt, u"登录后，同一账号下的设备会自动同步"_s}));
    const AccountSession same{u"t"_s, u"u"_s, u"lin"_s, u"lin"_s};
    const AccountSession other{u"t"_s, u"u"_s, u"lin"_s, u"林"_s};
    const AccountSession unnamed{u"t"_s, u"u"_s, u"lin"_s, QString()};
    EXPECT_EQ(profileHeader(same, 5, 2), (ProfileHeader{u"lin"_s, std::nullopt, u"5 台设备 · 2 台在线"_s}));
    EXPECT_EQ(profileHeader(other, 0, 0).handle, u"@lin"_s);
    EXPECT_EQ(profileHeader(unnamed, 0, 0).name, u"lin"_s);
    EXPECT_EQ(profileHeader(unnamed, 0, 0).handle, std::nullopt);

    const std::pair<QString, QString> avatars[] = {
        {u"lin"_s, u"L"_s}, {u"e\u0301mile"_s, u"E\u0301"_s}, {u"😀 smile"_s, u"😀"_s},
        {u"林"_s, u"林"_s}, {u"👩‍💻dev"_s, u"👩‍💻"_s}};
    for (const auto& [name, avatar] : avatars) {
        EXPECT_EQ(profileAvatarText(name), avatar) << name.toStdString();
    }

    const QStringList desktopFirst{u"连接记录"_s, u"收藏与分组"_s};
    EXPECT_EQ(profileTileTitles(true, false, u"Touch ID"_s), QList<QStringList>{desktopFirst});
    EXPECT_EQ(profileTileTitles(true, true, u"Touch ID"_s),
              (QList<QStringList>{desktopFirst, {u"Touch ID登录"_s, u"退出登录"_s, u"注销账号"_s}}));
    EXPECT_EQ(profileTileTitles(false, false, u"x"_s).size(), 2);
    EXPECT_EQ(profileTileTitles(false, false, u"x"_s).first().first(), u"远程开机"_s);

    WakeAgentStatus idle;
    WakeAgentStatus running;
    running.running = true;
    WakeTarget a;
    a.id = u"a"_s;
    a.mac = u"AA:BB:CC:DD:EE:01"_s;
    WakeTarget b = a;
    b.id = u"b"_s;
    WakeTarget c = a;
    c.id = u"c"_s;
    c.mac = u"AA:BB:CC:DD:EE:02"_s;
    EXPECT_EQ(wakeSubtitle(false, running, {a}), u"登录后使用"_s);
    EXPECT_EQ(wakeSubtitle(true, running, {}), u"本机正在作为家中开机助手"_s);
    EXPECT_EQ(wakeSubtitle(true, idle, {}), u"电脑关机也能用手机开机"_s);
    EXPECT_EQ(wakeSubtitle(true, idle, {a, b, c}), u"2 台电脑可远程开机"_s) << "same MAC, one computer";
    running.error = u"boom"_s;
    EXPECT_EQ(wakeSubtitle(true, running, {}), describeHelperError(u"boom"_s));
}

class ProfileScreenTest : public PagesTest {
protected:
    ProfileScreen* open(TargetPlatform platform = TargetPlatform::Linux)
    {
        delete screen;
        screen = new ProfileScreen(&window, PlatformCapabilities(platform));
        if (window.layout() == nullptr) {
            new QVBoxLayout(&window);
            window.layout()->setContentsMargins(0, 0, 0, 0);
        }
        window.layout()->addWidget(screen);
        window.show();
        settle();
        return screen;
    }
    QStringList tiles() const
    {
        QStringList names;
        for (TsTile* t : screen->findChildren<TsTile*>()) {
            if (t->isVisible()) {
                names << t->accessibleName();
            }
        }
        return names;
    }
    TsTile* tile(const QString& name) const
    {
        for (TsTile* t : screen->findChildren<TsTile*>()) {
            if (t->accessibleName() == name && t->isVisible()) {
                return t;
            }
        }
        return nullptr;
    }
    QString text(const QString& name) const
    {
        auto* label = screen->findChild<TsLabel*>(name);
        return label ? label->text() : u"<none>"_s;
    }
    static DeleteAccountDialog* dialog()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<DeleteAccountDialog*>(w); d && d->isVisible()) {
                return d;
            }
        }
        return nullptr;
    }
    QPointer<ProfileScreen> screen;
};

TEST_F(ProfileScreenTest, SignedOutDesktopAndPhoneForms)
{
    open();
    EXPECT_EQ(text(u"profileName"_s), u"未登录"_s);
    EXPECT_EQ(tiles(), (QStringList{u"连接记录"_s, u"收藏与分组"_s}));
    EXPECT_EQ(screen->findChild<TsPage*>()->titleLabel()->text(), u"账号"_s);
    QTest::mouseClick(button(screen, u"登录"_s), Qt::LeftButton);
    QTest::mouseClick(button(screen, u"注册"_s), Qt::LeftButton);
    EXPECT_EQ(navigator.calls(),
              (QStringList{u"push /login?redirect=%2Fme"_s, u"push /register?redirect=%2Fme"_s}));

    open(TargetPlatform::Android);
    EXPECT_EQ(screen->findChild<TsPage*>()->titleLabel()->text(), u"我的"_s);
    EXPECT_EQ(tiles(), (QStringList{u"远程开机"_s, u"连接记录"_s, u"收藏与分组"_s, u"操作手势"_s,
                                    u"通用"_s, u"安全"_s, u"网络"_s, u"关于Tessivo"_s}));
    navigator.clearCalls();
    for (TsTile* t : screen->findChildren<TsTile*>()) {
        QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(20, t->height() / 2));
    }
    EXPECT_EQ(navigator.calls(),
              (QStringList{u"push /wake"_s, u"push /logs"_s, u"push /saved"_s,
                           u"push /gesture-guide"_s, u"push /settings?section=general"_s,
                           u"push /settings?section=security"_s, u"push /settings?section=network"_s,
                           u"push /settings?section=about"_s}));
}

TEST_F(ProfileScreenTest, DeletionRefusesBlankShowsTheServerTextCannotBeClosedAndSignsOut)
{
    accounts->addUser(u"sp"_s, u" pw-123456"_s, u"Émile"_s);
    ASSERT_TRUE(runTask(auth->login(u"sp"_s, u" pw-123456"_s)));
    open();
    EXPECT_EQ(text(u"profileName"_s), u"Émile"_s);
    EXPECT_EQ(text(u"profileHandle"_s), u"@sp"_s);
    QTest::mouseClick(tile(u"注销账号"_s), Qt::LeftButton, {}, QPoint(20, 20));
    settle();
    QPointer<DeleteAccountDialog> d = dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->passwordField()->hasFocus());
    d->passwordField()->setText(u"   "_s);
    QTest::keyClick(d->passwordField(), Qt::Key_Return);
    EXPECT_EQ(d->error(), u"请输入密码以确认身份"_s);
    ASSERT_EQ(dialog(), d) << "Return submits and nothing else";
    EXPECT_EQ(requestsTo(u"/api/account/delete"_s), 0);

    d->passwordField()->setText(u"wrong-pw"_s);
    QTest::keyClick(d->passwordField(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d->isSubmitting(); }, 5000));
    ASSERT_TRUE(d->error().has_value());
    EXPECT_EQ(d->error(), auth->error()) << "the holder's text as the field's error";
    EXPECT_TRUE(d->isVisible());

    accounts->hold(u"/api/account/delete"_s);
    d->passwordField()->setText(u" pw-123456"_s);
    QTest::mouseClick(button(d, u"确认注销"_s), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return accounts->heldCount() == 1; }, 5000));
    EXPECT_TRUE(server->requestsTo(u"/api/account/delete"_s).last().body.contains("\" pw-123456\""))
        << "sent as typed";
    QTest::keyClick(d, Qt::Key_Escape);
    d->reject();
    d->close();
    settle();
    ASSERT_TRUE(d && d->isVisible()) << "no way out while it runs";
    EXPECT_FALSE(d->passwordField()->isEnabled());
    EXPECT_FALSE(button(d, u"取消"_s)->isEnabled());
    accounts->releaseHeld();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog() == nullptr; }, 5000));
    settle();
    EXPECT_TRUE(snackTexts.contains(u"账号已注销"_s));
    EXPECT_EQ(text(u"profileName"_s), u"未登录"_s);
}

TEST_F(ProfileScreenTest, BiometricSwitchRefusalAndOneChangeAtATime)
{
    biometrics.kinds.clear();
    runTask(auth->initialize());
    signIn();
    open();
    auto* toggle = screen->findChild<TsSwitch*>(u"profileBiometricSwitch"_s);
    ASSERT_NE(toggle, nullptr);
    QTest::mouseClick(toggle, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !snackTexts.isEmpty(); }, 5000));
    settle();
    EXPECT_EQ(snackTexts.last(), u"当前设备未检测到可用的人脸/指纹识别"_s);
    EXPECT_FALSE(screen->findChild<TsSwitch*>(u"profileBiometricSwitch"_s)->isChecked());

    biometrics.kinds = {BiometricKind::fingerprint};
    runTask(auth->initialize());
    biometrics.hold();
    settle();
    toggle = screen->findChild<TsSwitch*>(u"profileBiometricSwitch"_s);
    QTest::mouseClick(toggle, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return biometrics.prompting(); }, 5000));
    settle();
    toggle = screen->findChild<TsSwitch*>(u"profileBiometricSwitch"_s);
    EXPECT_FALSE(toggle->isEnabled()) << "one change at a time";
    QTest::mouseClick(toggle, Qt::LeftButton);
    biometrics.answer(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return auth->biometricEnabled(); }, 5000));
    settle();
    toggle = screen->findChild<TsSwitch*>(u"profileBiometricSwitch"_s);
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(toggle->isEnabled());
}

TEST_F(ProfileScreenTest, Screenshots)
{
    for (const auto& [name, theme] : {std::pair{u"light"_s, AppTheme::lightTheme()},
                                      std::pair{u"dark"_s, AppTheme::darkTheme()}}) {
        theme.applyTo(&window);
        window.setAutoFillBackground(true);
        window.resize(760, 820);
        open();
        EXPECT_TRUE(window.grab().save(screenshotDir() + u"/account_signed_out_%1.png"_s.arg(name)));
        signIn();
        window.resize(390, 820);
        open(TargetPlatform::Android);
        EXPECT_TRUE(window.grab().save(screenshotDir() + u"/account_phone_%1.png"_s.arg(name)));
        window.resize(760, 820);
        open();
        screen->confirmDeleteAccount();
        settle();
        DeleteAccountDialog* d = dialog();
        ASSERT_NE(d, nullptr);
        settle();
        QTest::qWait(300);
        const QImage shot = d->grab().toImage();
        EXPECT_TRUE(shot.save(screenshotDir() + u"/account_delete_dialog_%1.png"_s.arg(name)));
        QPushButton* confirm = button(d, u"确认注销"_s) ? static_cast<QPushButton*>(button(d, u"确认注销"_s)) : nullptr;
        ASSERT_NE(confirm, nullptr);
        EXPECT_EQ(shot.pixelColor(confirm->mapTo(d, QPoint(4, confirm->height() / 2))),
                  DeleteAccountDialog::kDanger);
        d->reject();
        settle();
        runTask(auth->logout());
        accounts->addUser(u"x"_s, u"y"_s);
    }
}

} // namespace
} // namespace tessivo::test
