// The sign-in and registration page over the real account holder and the
// loopback account server: redirects, checks, the stalled form, the panel
// and the biometric button.
#include "screens/account_auth_screen.h"

#include "screens/pages_fixture.h"
#include "ui/ts_label.h"

#include "support/app_look.h"
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

TEST(AccountAuthRules, SafeRedirectAndRoute)
{
    // Leading and trailing spaces are trimmed. A protocol-relative "//x", an absolute URL, the
    // login and register pages themselves, an empty string and no value at all are all refused.
    const std::pair<std::optional<QString>, std::optional<QString>> cases[] = {
        {u"/settings"_s, u"/settings"_s},
        {u"  /settings  "_s, u"/settings"_s},
        {u"//x"_s, std::nullopt},
        {u"https://example.invalid/x"_s, std::nullopt},
        {u"/login"_s, std::nullopt},
        {u"/register"_s, std::nullopt},
        {u""_s, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(safeRedirectPath(in), out) << in.value_or(u"<none>"_s).toStdString();
    }
    // The redirect is percent-encoded into the query: "/me" becomes "%2Fme", and a space, "?" and
    // "=" become %20, %3F and %3D.
    EXPECT_EQ(accountAuthRoute(AccountAuthMode::login, u"/me"_s), u"/login?redirect=%2Fme"_s);
    EXPECT_EQ(accountAuthRoute(AccountAuthMode::registration, u"/a b?c=d"_s),
              u"/register?redirect=%2Fa%20b%3Fc%3Dd"_s);
    // An unsafe redirect drops the query entirely instead of failing.
    EXPECT_EQ(accountAuthRoute(AccountAuthMode::login, u"//evil"_s), u"/login"_s);
}

TEST(AccountAuthRules, InputChecksAndBiometricButton)
{
    EXPECT_EQ(accountAuthInputError(u"   "_s, u"123456"_s), u"请输入账号"_s);
    // When both fields are empty, the account error comes first.
    EXPECT_EQ(accountAuthInputError(u""_s, u""_s), u"请输入账号"_s) << "the name first";
    EXPECT_EQ(accountAuthInputError(u"lin"_s, u"12345"_s), u"密码至少需要 6 位"_s);
    // The account is trimmed before the check but the password is not: six spaces count as six
    // characters and pass.
    EXPECT_EQ(accountAuthInputError(u"lin"_s, u"      "_s), std::nullopt);

    using L = AccountAuthMode;
    // With the mode on login and all three flags true, the icon follows the label, so "Touch ID"
    // gives the fingerprint and "面容识别" gives the face.
    EXPECT_EQ(biometricButtonLook(L::login, true, true, true, u"Touch ID"_s),
              (BiometricButtonLook{TsIcon::fingerprint, u"使用Touch ID登录"_s}));
    EXPECT_EQ(biometricButtonLook(L::login, true, true, true, u"面容识别"_s),
              (BiometricButtonLook{TsIcon::face, u"使用面容识别登录"_s}));
    // Each row turns off exactly one condition (registration mode, or one flag false), and any one
    // of them hides the button.
    const std::tuple<L, bool, bool, bool> hidden[] = {{L::registration, true, true, true},
                                                      {L::login, false, true, true},
                                                      {L::login, true, false, true},
                                                      {L::login, true, true, false}};
    for (const auto& [mode, on, available, session] : hidden) {
        EXPECT_EQ(biometricButtonLook(mode, on, available, session, u"Touch ID"_s), std::nullopt);
    }
}

class AccountAuthScreenTest : public PagesTest {
protected:
    void SetUp() override
    {
        PagesTest::SetUp();
        window.resize(480, 820);
        // Registers a known user, so a correct sign-in in each test can succeed against the
        // loopback server.
        accounts->addUser(u"lin"_s, u"pw-123456"_s, u"林"_s);
    }
    AccountAuthScreen* open(AccountAuthMode mode, std::optional<QString> redirect = {})
    {
        // Deleting through the QPointer clears it, and the new screen replaces the old one in the
        // window.
        delete screen;
        screen = new AccountAuthScreen(mode, std::move(redirect), &window);
        // The layout is made only on the first open; later opens reuse it.
        if (window.layout() == nullptr) {
            new QVBoxLayout(&window);
            window.layout()->setContentsMargins(0, 0, 0, 0);
        }
        window.layout()->addWidget(screen);
        window.show();
        settle();
        return screen;
    }
    // Fields are found by accessible name, the label a screen reader announces; this gives nullptr
    // for a field the mode lacks, such as the display name on the sign-in page.
    QLineEdit* field(const QString& name) const
    {
        for (QLineEdit* edit : screen->findChildren<QLineEdit*>()) {
            if (edit->accessibleName() == name) {
                return edit;
            }
        }
        return nullptr;
    }
    void type(const QString& name, const QString& text)
    {
        QLineEdit* edit = field(name);
        // A fatal assertion in a helper only leaves the helper; the test itself goes on running.
        ASSERT_NE(edit, nullptr) << name.toStdString();
        edit->setText(text);
    }
    // Null while the signed-in panel is shown in place of the form.
    AccountAuthForm* form() const { return screen->findChild<AccountAuthForm*>(); }
    QString errorText() const
    {
        auto* box = screen->findChild<AuthErrorBox*>();
        // Empty both when there is no error box and when the box holds no error.
        return box && box->error() ? *box->error() : QString();
    }
    void press(const QString& name)
    {
        QAbstractButton* b = button(screen, name);
        ASSERT_NE(b, nullptr) << name.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }
    bool waitIdle()
    {
        // Also true once the form is gone, as happens when a successful sign-in turns the page
        // into the panel.
        return QTest::qWaitFor([&] { return form() == nullptr || !form()->isSubmitting(); }, 5000);
    }
    int logins() const { return requestsTo(u"/api/account/login"_s); }

    QPointer<AccountAuthScreen> screen;
};

TEST_F(AccountAuthScreenTest, SignInGoesToTheRedirectAndTheFormRefusesBadInput)
{
    open(AccountAuthMode::login, u"/settings"_s);
    EXPECT_EQ(field(u"显示名称"_s), nullptr);
    type(u"账号"_s, u"   "_s);
    type(u"密码"_s, u"pw-123456"_s);
    press(u"登录"_s);
    EXPECT_EQ(errorText(), u"请输入账号"_s);
    type(u"账号"_s, u"lin"_s);
    type(u"密码"_s, u"12345"_s);
    // Return in the password field submits as the button does.
    QTest::keyClick(field(u"密码"_s), Qt::Key_Return);
    settle();
    EXPECT_EQ(errorText(), u"密码至少需要 6 位"_s);
    // Both bad inputs are stopped on the client, so not one login request reached the server.
    EXPECT_EQ(logins(), 0);

    type(u"密码"_s, u"wrong-pw"_s);
    press(u"登录"_s);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(errorText(), FakeAccountService::kBadCredentials) << "the server's text";
    // After a failed request, the fields are enabled again for another try.
    EXPECT_TRUE(field(u"账号"_s)->isEnabled());

    type(u"密码"_s, u"pw-123456"_s);
    press(u"登录"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !navigator.calls().isEmpty(); }, 5000));
    EXPECT_EQ(navigator.calls(), QStringList{u"go /settings"_s});
    settle();
    // The screen is still alive after navigating, so it shows the signed-in panel.
    EXPECT_NE(screen->findChild<QWidget*>(u"accountSignedInPanel"_s), nullptr)
        << "a page that stays turns into the panel";
}

TEST_F(AccountAuthScreenTest, TheFormKeepsItsWidthWhateverItsErrorText)
{
    // 430 wide where the window leaves room, the window less its margins
    // where it does not; an error never widens it.
    for (const auto& [windowWidth, formWidth] : {std::pair{1100, 430}, std::pair{390, 350}}) {
        SCOPED_TRACE(windowWidth);
        window.resize(windowWidth, 820);
        open(AccountAuthMode::login);
        ASSERT_NE(form(), nullptr);
        EXPECT_EQ(form()->width(), formWidth);
        const int left = form()->mapTo(&window, QPoint()).x();
        type(u"账号"_s, u"lin"_s);
        type(u"密码"_s, u"123"_s);
        press(u"登录"_s);
        // Waits out the error box's animation, so the widths are measured at the box's final size.
        QTest::qWait(AuthErrorBox::animationMs + 100);
        ASSERT_EQ(errorText(), u"密码至少需要 6 位"_s);
        EXPECT_EQ(form()->width(), formWidth);
        EXPECT_EQ(form()->mapTo(&window, QPoint()).x(), left);
    }
}

TEST_F(AccountAuthScreenTest, AStalledSignInDisablesTheWholeForm)
{
    open(AccountAuthMode::login);
    // The server keeps login requests unanswered until releaseHeld.
    accounts->hold(u"/api/account/login"_s);
    type(u"账号"_s, u"lin"_s);
    type(u"密码"_s, u"      "_s);
    press(u"登录"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return accounts->heldCount() == 1; }, 5000));
    EXPECT_TRUE(form()->isSubmitting());
    for (QWidget* w : form()->findChildren<QWidget*>()) {
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractButton*>(w)) {
            EXPECT_FALSE(w->isEnabled()) << w->accessibleName().toStdString();
        }
    }
    // Neither a click nor Return sends anything while a request is in flight.
    QTest::mouseClick(form()->findChild<QPushButton*>(u"accountAuthSubmit"_s), Qt::LeftButton);
    QTest::keyClick(field(u"密码"_s), Qt::Key_Return);
    settle();
    EXPECT_EQ(accounts->heldCount(), 1) << "no second request";
    const auto sent = server->requestsTo(u"/api/account/login"_s);
    ASSERT_EQ(sent.size(), 1);
    // The six-space password goes to the server untrimmed.
    EXPECT_TRUE(sent.first().body.contains("\"password\":\"      \"")) << "sent as typed";
    accounts->releaseHeld();
    ASSERT_TRUE(waitIdle());
    // The held request is answered once released; six spaces are not the user's password, so the
    // server's error text is shown.
    EXPECT_EQ(errorText(), FakeAccountService::kBadCredentials);
}

TEST_F(AccountAuthScreenTest, RegistrationSwitchLinkAndSignedInPanel)
{
    open(AccountAuthMode::registration, u"/me"_s);
    press(u"去登录"_s);
    // The switch link keeps the redirect, carrying it over to the login route.
    EXPECT_EQ(navigator.calls().last(), u"go /login?redirect=%2Fme"_s);
    type(u"账号"_s, u"mei"_s);
    type(u"显示名称"_s, u"  小美  "_s);
    type(u"密码"_s, u"secret-1"_s);
    press(u"注册并登录"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return navigator.calls().size() == 2; }, 5000));
    EXPECT_EQ(navigator.calls().last(), u"go /me"_s);
    ASSERT_TRUE(auth->session().has_value());
    // The display name is trimmed before registering.
    EXPECT_EQ(auth->session()->displayName, u"小美"_s);

    // A session now exists, so the login page shows the panel instead of the form.
    open(AccountAuthMode::login);
    auto* name = screen->findChild<TsLabel*>(u"accountSignedInName"_s);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), u"小美"_s);
    EXPECT_EQ(form(), nullptr);
    press(u"退出当前账号"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !auth->session(); }, 5000));
    settle();
    // Signing out brings the form back on the same screen.
    EXPECT_NE(form(), nullptr);
}

TEST_F(AccountAuthScreenTest, BiometricButtonOverTheFakeSeam)
{
    // Sets the kinds the fake seam reports, signs in, optionally turns biometrics on, then signs
    // out, which leaves a stored record for the button.
    const auto prepare = [&](QList<BiometricKind> kinds, bool keepRecord) {
        biometrics.kinds = std::move(kinds);
        runTask(auth->initialize());
        ASSERT_TRUE(runTask(auth->login(u"lin"_s, u"pw-123456"_s)));
        if (keepRecord) {
            ASSERT_TRUE(runTask(auth->setBiometricEnabled(true)));
        }
        runTask(auth->logout());
    };
    prepare({BiometricKind::fingerprint}, true);
    open(AccountAuthMode::login);
    QAbstractButton* bio = button(screen, u"使用"_s + auth->biometricLabel() + u"登录"_s);
    ASSERT_NE(bio, nullptr);
    EXPECT_EQ(bio->property("biometricIcon").toString(), TsIcons::name(TsIcon::fingerprint));
    open(AccountAuthMode::registration);
    // The button still exists in registration mode, but it is hidden.
    EXPECT_FALSE(screen->findChild<QWidget*>(u"accountAuthBiometric"_s)->isVisibleTo(screen));

    open(AccountAuthMode::login);
    biometrics.confirm = false;
    press(u"使用"_s + auth->biometricLabel() + u"登录"_s);
    ASSERT_TRUE(waitIdle());
    // A refused confirmation shows the holder's own error text.
    EXPECT_EQ(errorText(), auth->error().value_or(u"<none>"_s)) << "the holder's text";
    EXPECT_FALSE(errorText().isEmpty());

    biometrics.confirm = true;
    biometrics.kinds = {BiometricKind::face};
    // After re-initializing with the face kind, the open screen updates its button without being
    // reopened.
    runTask(auth->initialize());
    settle();
    QAbstractButton* face = button(screen, u"使用"_s + auth->biometricLabel() + u"登录"_s);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->property("biometricIcon").toString(), TsIcons::name(TsIcon::face));
}

TEST_F(AccountAuthScreenTest, Screenshots)
{
    for (const auto& [name, theme] : {std::pair{u"light"_s, AppTheme::lightTheme()},
                                      std::pair{u"dark"_s, AppTheme::darkTheme()}}) {
        // Applies the theme for this pass of the loop only.
        const AppLook look(theme);
        window.setAutoFillBackground(true);
        open(AccountAuthMode::login);
        type(u"账号"_s, u"lin"_s);
        type(u"密码"_s, u"123"_s);
        press(u"登录"_s);
        QTest::qWait(AuthErrorBox::animationMs + 100);
        QImage shot = window.grab().toImage();
        EXPECT_TRUE(shot.save(screenshotDir() + u"/sign_in_error_%1.png"_s.arg(name)));
        auto* box = screen->findChild<QWidget*>(u"authErrorText"_s);
        ASSERT_NE(box, nullptr);
        EXPECT_GT(box->height(), 0);
        open(AccountAuthMode::registration);
        EXPECT_TRUE(window.grab().save(screenshotDir() + u"/sign_in_register_%1.png"_s.arg(name)));
        ASSERT_TRUE(runTask(auth->login(u"lin"_s, u"pw-123456"_s)));
        open(AccountAuthMode::login);
        shot = window.grab().toImage();
        EXPECT_TRUE(shot.save(screenshotDir() + u"/sign_in_panel_%1.png"_s.arg(name)));
        QAbstractButton* next = button(screen, u"继续使用"_s);
        ASSERT_NE(next, nullptr);
        // Samples 6 pixels in from the button's left edge at mid height, which must be the brand
        // colour in each theme.
        EXPECT_EQ(shot.pixelColor(next->mapTo(&window, QPoint(6, next->height() / 2))),
                  TsPalette::of(screen).brand);
        // Signs out, so the next theme's pass starts with the form instead of the panel.
        runTask(auth->logout());
    }
}

} // namespace
} // namespace tessivo::test
