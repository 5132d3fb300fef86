// The account page: its header and tiles as tables, then the page over the
// real account holder against the fake account service, with fake
// biometrics, the recording navigator and a snack-bar host.
#include "screens/profile_screen.h"

#include "models/app_error.h"
#include "models/qt_printers.h"
#include "screens/pages_fixture.h"
#include "ui/app_theme.h"
#include "ui/ts_label.h"
#include "ui/ts_page.h"
#include "ui/ts_palette.h"
#include "ui/ts_switch.h"
#include "ui/ts_tile.h"
#include "widgets/delete_account_dialog.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

// Linux stands for the desktop form and iOS for the phone form in every test below.
constexpr PlatformCapabilities kDesktop{TargetPlatform::Linux};
constexpr PlatformCapabilities kPhone{TargetPlatform::IOS};

// The header cases check that a handle appears only when the display name differs from the user
// name, and that an empty display name falls back to the user name. The initial is the first whole
// character uppercased: a combining accent stays attached to its letter, and a joined emoji
// sequence is kept intact.
TEST(ProfileRules, Header)
{
    struct Case {
        const char* what;
        std::optional<AccountSession> session;
        ProfileHeaderView expected;
    };
    const Case cases[] = {
        {"signed out", std::nullopt,
         {false, u"未登录"_s, std::nullopt, u"登录后，同一账号下的设备会自动同步"_s, {}}},
        {"same name", AccountSession{u"t"_s, u"1"_s, u"alice"_s, u"alice"_s},
         {true, u"alice"_s, std::nullopt, u"5 台设备 · 2 台在线"_s, u"A"_s}},
        {"display name", AccountSession{u"t"_s, u"1"_s, u"alice"_s, u"Alice Li"_s},
         {true, u"Alice Li"_s, u"@alice"_s, u"5 台设备 · 2 台在线"_s, u"A"_s}},
        {"no display name", AccountSession{u"t"_s, u"1"_s, u"bob"_s, QString()},
         {true, u"bob"_s, std::nullopt, u"5 台设备 · 2 台在线"_s, u"B"_s}},
        {"accented, decomposed", AccountSession{u"t"_s, u"1"_s, u"e"_s, u"e\u0301mile"_s},
         {true, u"e\u0301mile"_s, u"@e"_s, u"5 台设备 · 2 台在线"_s, u"E\u0301"_s}},
        {"emoji sequence", AccountSession{u"t"_s, u"1"_s, u"fam"_s, u"👩‍👩‍👧 家"_s},
         {true, u"👩‍👩‍👧 家"_s, u"@fam"_s, u"5 台设备 · 2 台在线"_s, u"👩‍👩‍👧"_s}},
    };
    for (const Case& c : cases) {
        // The device counts 5 and 2 are passed in and must come back inside the subtitle text.
        EXPECT_EQ(profileHeaderView(c.session, 5, 2), c.expected) << c.what;
    }
}

// Joins each tile's title and route, so a single list comparison checks titles, routes and their
// order together.
QStringList titles(const QList<ProfileTileSpec>& tiles)
{
    QStringList out;
    for (const ProfileTileSpec& t : tiles) {
        out << t.title + u" → "_s + t.route;
    }
    return out;
}

// Only the form changes the page title, the link tiles and the settings tiles. Being signed in
// changes nothing except accountGroup.
TEST(ProfileRules, TilesOfEachForm)
{
    struct Case {
        bool desktop;
        bool signedIn;
        QString title;
        QStringList links;
        QStringList settings;
    };
    const QStringList desktopLinks = {u"连接记录 → /logs"_s, u"收藏与分组 → /saved"_s};
    const QStringList phoneLinks = {u"远程开机 → /wake"_s, u"连接记录 → /logs"_s,
                                    u"收藏与分组 → /saved"_s, u"操作手势 → /gesture-guide"_s};
    const QStringList phoneSettings = {
        u"通用 → /settings?section=general"_s, u"安全 → /settings?section=security"_s,
        u"网络 → /settings?section=network"_s, u"关于Tessivo → /settings?section=about"_s};
    const Case cases[] = {
        {true, false, u"账号"_s, desktopLinks, {}},
        {true, true, u"账号"_s, desktopLinks, {}},
        {false, false, u"我的"_s, phoneLinks, phoneSettings},
        {false, true, u"我的"_s, phoneLinks, phoneSettings},
    };
    for (const Case& c : cases) {
        // The third argument is the subtitle for the wake tile. Only the phone's first link shows
        // it.
        const ProfileView view = profileView(c.desktop, c.signedIn, u"登录后使用"_s);
        SCOPED_TRACE(testing::Message() << "desktop " << c.desktop << " signed in " << c.signedIn);
        EXPECT_EQ(view.title, c.title);
        EXPECT_EQ(titles(view.links), c.links);
        EXPECT_EQ(titles(view.settings), c.settings);
        EXPECT_EQ(view.accountGroup, c.signedIn);
    }
    // On the phone the wake tile comes first, carries the given subtitle and uses the power tone.
    const ProfileView phone = profileView(false, true, u"2 台电脑可远程开机"_s);
    EXPECT_EQ(phone.links.first().subtitle, u"2 台电脑可远程开机"_s);
    EXPECT_EQ(phone.links.first().tone, TsTone::power);
}

// Sets only id and mac. Every other WakeTarget field keeps its default value.
WakeTarget target(const QString& id, const QString& mac)
{
    WakeTarget t;
    t.id = id;
    t.mac = mac;
    return t;
}

TEST(ProfileRules, WakeSubtitle)
{
    WakeAgentStatus idle;
    WakeAgentStatus running;
    running.running = true;
    WakeAgentStatus failing = running;
    failing.error = u"plain failure text"_s;
    // There are three targets but only two distinct MACs, since a and b share one. The expected
    // text therefore counts 2 computers.
    const QList<WakeTarget> two = {target(u"a"_s, u"00:11:22:33:44:55"_s),
                                   target(u"b"_s, u"00:11:22:33:44:55"_s),
                                   target(u"c"_s, u"00:11:22:33:44:66"_s)};
    struct Case {
        bool signedIn;
        WakeAgentStatus helper;
        QList<WakeTarget> targets;
        QString expected;
    };
    // The order of these cases shows the precedence. Signed out wins over everything. An error
    // wins over running, because failing is also running. Then the running helper text, then no
    // targets, then the count of targets.
    const Case cases[] = {
        {false, running, two, u"登录后使用"_s},
        {true, running, two, u"本机正在作为家中开机助手"_s},
        {true, failing, two, describeHelperError(u"plain failure text"_s)},
        {true, idle, {}, u"电脑关机也能用手机开机"_s},
        {true, idle, two, u"2 台电脑可远程开机"_s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wakeSubtitle(c.signedIn, c.helper, c.targets), c.expected) << c.expected.toStdString();
    }
}

// Adds alice with a password that starts with a space, initialises the account holder, and gives
// the window a zero-margin vertical layout so a screen fills it.
class ProfileScreenTest : public PagesTest {
protected:
    void SetUp() override
    {
        PagesTest::SetUp();
        // A password with a leading space: the deletion must send it as typed.
        accounts->addUser(u"alice"_s, u" pw123"_s, u"Alice"_s);
        run(auth->initialize());
        window.resize(760, 900);
        // The layout is parented to the window by its constructor, so the window owns it.
        new QVBoxLayout(&window);
        window.layout()->setContentsMargins(0, 0, 0, 0);
    }

    // The screen becomes a child of the window and is laid out and shown. The window frees it
    // unless the test deletes it first.
    ProfileScreen* open(const PlatformCapabilities& platform = kDesktop)
    {
        auto* screen = new ProfileScreen(platform, &window);
        window.layout()->addWidget(screen);
        window.show();
        QApplication::processEvents();
        return screen;
    }
    void signInAlice() { ASSERT_TRUE(run(auth->login(u"alice"_s, u" pw123"_s))); }
    // Lists accessible names in findChildren order, so the expected lists below depend on that
    // order.
    static QStringList tiles(QWidget* screen)
    {
        QStringList out;
        for (TsTile* tile : screen->findChildren<TsTile*>()) {
            out << tile->accessibleName();
        }
        return out;
    }
    // Unlike button, this also matches hidden widgets. It returns the first child of type W with
    // the given name, or null if there is none.
    template <typename W> static W* named(QWidget* root, const QString& name)
    {
        for (W* w : root->findChildren<W*>()) {
            if (w->accessibleName() == name) {
                return w;
            }
        }
        return nullptr;
    }
    static QString nameText(QWidget* screen)
    {
        // Looks the label up by object name and yields an empty string when it does not exist.
        auto* label = screen->findChild<TsLabel*>(u"profileName"_s);
        return label ? label->text() : QString();
    }
    DeleteAccountDialog* openDeleteDialog(QWidget* screen)
    {
        TsTile* tile = named<TsTile>(screen, u"注销账号"_s);
        EXPECT_NE(tile, nullptr);
        QTest::mouseClick(tile, Qt::LeftButton);
        QApplication::processEvents();
        // Returns the first dialog under the window, or null if clicking the tile opened none.
        return window.findChild<DeleteAccountDialog*>();
    }
    int deleteRequests() const { return server->requestsTo(u"/api/account/delete"_s).size(); }
    // Hides the base settle. It runs ms / 10 waits of 10 ms each, so 50 gives five waits and any
    // value under 10 waits not at all.
    static void settle(int ms = 50)
    {
        for (int i = 0; i < ms / 10; ++i) {
            QTest::qWait(10);
        }
    }
};

TEST_F(ProfileScreenTest, SignedOutHeaderAndTheFormsTiles)
{
    ProfileScreen* desktop = open(kDesktop);
    EXPECT_EQ(desktop->page()->titleLabel()->text(), u"账号"_s);
    EXPECT_EQ(nameText(desktop), u"未登录"_s);
    EXPECT_EQ(tiles(desktop), (QStringList{u"连接记录"_s, u"收藏与分组"_s}));
    EXPECT_EQ(named<TsLabel>(desktop, u"设置"_s), nullptr);
    QTest::mouseClick(named<QPushButton>(desktop, u"登录"_s), Qt::LeftButton);
    QTest::mouseClick(named<QPushButton>(desktop, u"注册"_s), Qt::LeftButton);
    QTest::mouseClick(named<TsTile>(desktop, u"收藏与分组"_s), Qt::LeftButton);
    // The redirect back to /me is percent-encoded, with %2F standing for the slash.
    EXPECT_EQ(navigator.calls(), (QStringList{u"push /login?redirect=%2Fme"_s,
                                              u"push /register?redirect=%2Fme"_s,
                                              u"push /saved"_s}));
    // The desktop screen is removed before the phone screen is added to the same layout.
    delete desktop;

    ProfileScreen* phone = open(kPhone);
    EXPECT_EQ(phone->page()->titleLabel()->text(), u"我的"_s);
    EXPECT_EQ(tiles(phone), (QStringList{u"远程开机"_s, u"连接记录"_s, u"收藏与分组"_s,
                                         u"操作手势"_s, u"通用"_s, u"安全"_s, u"网络"_s,
                                         u"关于Tessivo"_s}));
    EXPECT_EQ(named<TsTile>(phone, u"远程开机"_s)->subtitleLabel()->text(), u"登录后使用"_s);
    // Clearing the recorded calls leaves only the network tile's push to check.
    navigator.clearCalls();
    QTest::mouseClick(named<TsTile>(phone, u"网络"_s), Qt::LeftButton);
    EXPECT_EQ(navigator.calls(), (QStringList{u"push /settings?section=network"_s}));

    // Signing in while the screen is open must update it in place. The wake subtitle then matches
    // the idle case with no targets.
    signInAlice();
    settle();
    EXPECT_EQ(nameText(phone), u"Alice"_s);
    EXPECT_EQ(named<TsTile>(phone, u"远程开机"_s)->subtitleLabel()->text(),
              u"电脑关机也能用手机开机"_s);
    // mid(8) skips the four link tiles and the four settings tiles, leaving the three tiles of the
    // account group.
    EXPECT_EQ(tiles(phone).mid(8),
              (QStringList{auth->biometricLabel() + u"登录"_s, u"退出登录"_s, u"注销账号"_s}));
    EXPECT_EQ(named<QPushButton>(phone, u"登录"_s), nullptr);
}

TEST_F(ProfileScreenTest, SignOutBringsBackTheSignedOutHeader)
{
    signInAlice();
    ProfileScreen* screen = open();
    EXPECT_EQ(nameText(screen), u"Alice"_s);
    EXPECT_EQ(screen->findChild<TsLabel*>(u"profileHandle"_s)->text(), u"@alice"_s);
    // Nothing is registered with the wake rig, so the subtitle reports zero devices and zero
    // online.
    EXPECT_EQ(screen->findChild<TsLabel*>(u"profileSubtitle"_s)->text(), u"0 台设备 · 0 台在线"_s);
    QTest::mouseClick(named<TsTile>(screen, u"退出登录"_s), Qt::LeftButton);
    settle();
    EXPECT_FALSE(auth->session());
    EXPECT_EQ(nameText(screen), u"未登录"_s);
    EXPECT_EQ(named<TsTile>(screen, u"注销账号"_s), nullptr);
    // A successful sign-out shows no snack bar.
    EXPECT_TRUE(snackTexts.isEmpty());
}

TEST_F(ProfileScreenTest, AFailedSignOutIsToldInASnackBar)
{
    signInAlice();
    ProfileScreen* screen = open();
    // The exit hook throws before its co_return, and that co_return is what makes the lambda a
    // coroutine. Sign-out must then stop with the session intact and show the error text.
    auth->setOnAccountExit([]() -> QCoro::Task<> {
        throw AppError(u"助手没有停下"_s);
        co_return;
    });
    QTest::mouseClick(named<TsTile>(screen, u"退出登录"_s), Qt::LeftButton);
    settle();
    EXPECT_TRUE(auth->session()) << "nothing cleared";
    EXPECT_EQ(snackTexts, (QStringList{u"助手没有停下"_s}));
}

TEST_F(ProfileScreenTest, DeletionRefusalsKeepTheDialogOpen)
{
    signInAlice();
    ProfileScreen* screen = open();
    DeleteAccountDialog* dialog = openDeleteDialog(screen);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->findChild<TsLabel*>(u"deleteAccountUser"_s)->text(), u"账号：alice"_s);
    // The password field must hold focus as soon as the dialog opens.
    EXPECT_EQ(QApplication::focusWidget(), dialog->passwordField());
    QLineEdit* field = dialog->passwordField();
    // The only action is the eye button. Triggering it twice goes from masked to plain and back to
    // masked.
    ASSERT_EQ(field->actions().size(), 1);
    for (const QLineEdit::EchoMode mode : {QLineEdit::Normal, QLineEdit::Password}) {
        field->actions().first()->trigger();
        EXPECT_EQ(field->echoMode(), mode) << "the eye button flips the mask";
    }

    struct Case {
        QString typed;
        QString error;
        int requests;
    };
    // Empty and all-space passwords are refused locally, with no request sent. pw123 without its
    // leading space reaches the server and comes back as a wrong password, which shows the
    // password is not trimmed.
    const Case cases[] = {
        {QString(), DeleteAccountDialog::kEmptyPassword, 0},
        {u"   "_s, DeleteAccountDialog::kEmptyPassword, 0},
        {u"pw123"_s, FakeAccountService::kWrongPassword, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // Requests are counted as a difference because earlier cases already added to the total.
        const int before = deleteRequests();
        dialog->passwordField()->setText(c.typed);
        QTest::keyClick(dialog->passwordField(), Qt::Key_Return);
        settle(100);
        EXPECT_EQ(deleteRequests() - before, c.requests);
        EXPECT_EQ(dialog->error(), c.error);
        EXPECT_EQ(dialog->findChild<TsLabel*>(u"deleteAccountError"_s)->text(), c.error);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(dialog->passwordField()->isEnabled());
    }
    EXPECT_TRUE(auth->session());
    // Cancelling while not submitting closes and removes the dialog, and shows no snack bar.
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(window.findChild<DeleteAccountDialog*>(), nullptr);
    EXPECT_TRUE(snackTexts.isEmpty());
}

TEST_F(ProfileScreenTest, AStalledDeletionCannotBeClosedAndSuccessSignsOut)
{
    signInAlice();
    ProfileScreen* screen = open();
    DeleteAccountDialog* dialog = openDeleteDialog(screen);
    ASSERT_NE(dialog, nullptr);
    accounts->hold(u"/api/account/delete"_s);
    // The password as typed, with its leading space.
    QTest::keyClicks(dialog->passwordField(), u" pw123"_s);
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    settle();
    ASSERT_EQ(accounts->heldCount(), 1);
    EXPECT_TRUE(dialog->submitting());
    EXPECT_FALSE(dialog->passwordField()->isEnabled());
    EXPECT_FALSE(dialog->cancelButton()->isEnabled());
    EXPECT_FALSE(dialog->confirmButton()->isEnabled());
    // Escape, reject, done and close are each tried while submitting, and all must leave the
    // dialog open.
    QTest::keyClick(dialog, Qt::Key_Escape);
    dialog->reject();
    dialog->done(QDialog::Rejected);
    dialog->close();
    settle();
    EXPECT_TRUE(dialog->isVisible()) << "nothing closes it while deleting";

    // Once the held request is released, the user is deleted, the dialog is removed, exactly one
    // snack appears and the header returns to signed out.
    accounts->releaseHeld();
    settle(300);
    EXPECT_TRUE(accounts->user(u"alice"_s)->deleted);
    EXPECT_EQ(window.findChild<DeleteAccountDialog*>(), nullptr);
    EXPECT_EQ(snackTexts, (QStringList{u"账号已注销"_s}));
    EXPECT_EQ(nameText(screen), u"未登录"_s);
    EXPECT_EQ(named<TsTile>(screen, u"注销账号"_s), nullptr);
}

TEST_F(ProfileScreenTest, BiometricSwitch)
{
    signInAlice();
    ProfileScreen* screen = open();
    const QString title = auth->biometricLabel() + u"登录"_s;

    // No enrolled biometrics: refused, stays off, the holder's text told.
    biometrics.kinds.clear();
    // The switch is found by title, then fetched again after each change instead of reusing the
    // old pointer.
    auto* toggle = named<TsSwitch>(screen, title);
    ASSERT_NE(toggle, nullptr);
    QTest::mouseClick(toggle, Qt::LeftButton);
    settle(100);
    EXPECT_FALSE(auth->biometricEnabled());
    EXPECT_EQ(snackTexts, (QStringList{u"当前设备未检测到可用的人脸/指纹识别"_s}));
    toggle = screen->findChild<TsSwitch*>();
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_TRUE(toggle->isEnabled());

    // Enrolled: one change at a time while the prompt is open.
    biometrics.kinds = {BiometricKind::fingerprint};
    // Holding keeps the biometric prompt open, so the switch stays disabled until an answer is
    // given.
    biometrics.hold();
    QTest::mouseClick(toggle, Qt::LeftButton);
    settle(100);
    ASSERT_TRUE(biometrics.prompting());
    EXPECT_TRUE(screen->biometricChanging());
    toggle = screen->findChild<TsSwitch*>();
    EXPECT_FALSE(toggle->isEnabled());
    // A click on the disabled switch must not start a second prompt, so the count of reasons stays
    // at 1.
    QTest::mouseClick(toggle, Qt::LeftButton);
    settle();
    EXPECT_EQ(biometrics.reasons().size(), 1);
    biometrics.answer(true);
    settle(100);
    EXPECT_TRUE(auth->biometricEnabled());
    toggle = screen->findChild<TsSwitch*>();
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_EQ(biometrics.reasons().size(), 1);
}

TEST_F(ProfileScreenTest, Screenshots)
{
    const QString dir = QStringLiteral(TESSIVO_BINARY_DIR) + u"/screenshots"_s;
    ASSERT_TRUE(QDir().mkpath(dir));
    // Covers two themes times two forms. Each pass saves a signed-out shot and a delete-dialog
    // shot.
    for (const auto& [theme, palette] : {std::pair{u"light"_s, AppTheme::lightTheme()},
                                        std::pair{u"dark"_s, AppTheme::darkTheme()}}) {
        for (const auto& [form, platform, width] :
             {std::tuple{u"desktop"_s, kDesktop, 760}, std::tuple{u"phone"_s, kPhone, 390}}) {
            SCOPED_TRACE((theme + form).toStdString());
            // The previous pass ended signed in, so it is signed out here before the signed-out
            // shot.
            if (auth->session()) {
                run(auth->logout());
            }
            palette.applyTo(*qApp);
            palette.applyTo(&window);
            // Auto-fill makes the window paint its own background, so the grab shows the theme's
            // colour.
            window.setAutoFillBackground(true);
            window.resize(width, 860);
            ProfileScreen* screen = open(platform);
            settle();
            const QImage out = window.grab().toImage();
            EXPECT_TRUE(out.save(dir + u"/profile_signed_out_%1_%2.png"_s.arg(form, theme)));
            // The filled "登录" button is brand blue.
            QPushButton* login = named<QPushButton>(screen, u"登录"_s);
            ASSERT_NE(login, nullptr);
            // Samples 8 px in from the login button's left edge at half its height, mapped into
            // window coordinates.
            const QColor brand = out.pixelColor(login->mapTo(&window, QPoint(8, login->height() / 2)));
            EXPECT_GT(brand.blue(), 200);
            EXPECT_LT(brand.red(), 120);

            signInAlice();
            settle();
            DeleteAccountDialog* dialog = openDeleteDialog(screen);
            ASSERT_NE(dialog, nullptr);
            // An all-space password shows the empty-password error in the shot without sending any
            // request.
            dialog->passwordField()->setText(u"   "_s);
            dialog->submit();
            settle(300);
            QImage shot = window.grab().toImage();
            {
                QPainter painter(&shot);
                // The dialog is a separate top-level window that the window's grab leaves out, so
                // it is painted onto the shot at its mapped position.
                painter.drawPixmap(dialog->mapTo(&window, QPoint(0, 0)), dialog->grab());
            }
            EXPECT_TRUE(shot.save(dir + u"/profile_delete_dialog_%1_%2.png"_s.arg(form, theme)));
            // The confirm button is a danger-red fill.
            QPushButton* confirm = dialog->confirmButton();
            const QImage button = confirm->grab().toImage();
            // Samples the confirm button at its horizontal middle, 6 px from the top.
            const QColor fill = button.pixelColor(confirm->width() / 2, 6);
            EXPECT_GT(fill.red(), 180);
            EXPECT_LT(fill.green(), 90);
            // done closes the dialog here because no deletion is in progress.
            dialog->done(QDialog::Rejected);
            settle();
            delete screen;
        }
    }
    // The application palette is set back to light after the dark passes.
    AppTheme::lightTheme().applyTo(*qApp);
}

} // namespace
} // namespace tessivo::test
