// The device connection dialog driven by clicks and keys, over the real
// connection holder, a real bridge, the fake server and a fake endpoint.
#include "widgets/device_connection_dialog.h"

#include "providers/connection_fixture.h"
#include "providers/connection_provider.h"
#include "providers/settings_provider.h"
#include "ui/app_theme.h"
#include "ui/ts_label.h"
#include "utils/endpoint_scope.h"
#include "widgets/connection_identity.h"
#include "widgets/device_dialog_finder.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;

namespace tessivo::test {

/// An identity the test moves by hand.
class FakeIdentity final : public ConnectionIdentity {
public:
    // Public so a test changes them directly; watchers learn of a change only when changed() is
    // called.
    std::optional<QString> token = u"account-token"_s;
    std::optional<QString> scope = u"https://server.example.invalid"_s;

    std::optional<QString> accountToken() const override { return token; }
    std::optional<QString> serverScope() const override { return scope; }
    void watch(QObject* receiver, std::function<void()> onChange) override
    {
        m_watchers.append({receiver, std::move(onChange)});
    }
    void changed()
    {
        // A watcher whose receiver is destroyed stays in the list but is skipped, so a closed
        // dialog is not called back.
        for (const auto& [receiver, onChange] : m_watchers) {
            if (receiver) {
                onChange();
            }
        }
    }

private:
    QList<std::pair<QPointer<QObject>, std::function<void()>>> m_watchers;
};

namespace {

// Hex SHA-256 of the UTF-8 text, hashed exactly as given, spaces included.
QString sha256(const QString& text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Builds on ConnectTest, which provides bridge, resolve, endpoint, prefs and runTask; each test
// gets a light theme, a ConnectionProvider over that bridge and a shown 900x700 parent window.
class DeviceDialogTest : public ConnectTest {
protected:
    void SetUp() override
    {
        ConnectTest::SetUp();
        AppTheme::lightTheme().applyTo(*qApp);
        holder = std::make_unique<ConnectionProvider>(*bridge);
        window.resize(900, 700);
        window.show();
    }
    void TearDown() override
    {
        // Delivers pending deferred deletes so dialogs closed with deleteLater are destroyed
        // before the fixture goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    DeviceConnectionTarget target(QString id, bool account, std::optional<QString> scope) const
    {
        // The name holds markup; the title checks show it comes through as literal text.
        return DeviceConnectionTarget{std::move(id), u"Studio <b>Mac</b>"_s, account,
                                      std::move(scope)};
    }
    DeviceConnectionTarget scoped(QString id = kPeerId, bool account = false) const
    {
        // Uses the identity's current scope, so the target matches the identity's server unless a
        // test changes scope afterwards.
        return target(std::move(id), account, identity->scope);
    }
    QCoro::Task<std::optional<DeviceConnectionResult>> open(DeviceConnectionTarget t)
    {
        // Returns a task: the dialog is up as soon as this returns, and runTask drives it to its
        // result, nullopt when the dialog ends without a connection.
        return DeviceConnectionDialog::show(&window, std::move(t), *holder, identity);
    }
    static DeviceConnectionDialog* dialog() { return shownDeviceDialog(); }
    static DeviceConnectionDialog* form() { return deviceDialogForm(); }
    static QPushButton* button(QWidget* root, const QString& text)
    {
        return visibleButton(root, text);
    }
    static QString label(QWidget* root, const QString& name)
    {
        auto* l = root->findChild<TsLabel*>(name);
        return l ? l->text() : u"<none>"_s;
    }
    static void typeCode(DeviceConnectionDialog* d, const QString& code)
    {
        // Clearing first makes each call replace the code rather than append, and keyClicks types
        // it key by key.
        auto* field = d->findChild<QLineEdit*>(u"connectionPassword"_s);
        field->clear();
        QTest::keyClicks(field, code);
    }

    std::shared_ptr<FakeIdentity> identity = std::make_shared<FakeIdentity>();
    std::unique_ptr<ConnectionProvider> holder;
    QWidget window;
};

TEST_F(DeviceDialogTest, OpeningTable)
{
    resolve->addPeer(kPeerId, peer());
    // A same-account entry connects with no code and never shows the form.
    auto same = open(scoped(kPeerId, true));
    // Found right after open(), before any task is run, already busy with no form.
    DeviceConnectionDialog* d = dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isModal());
    EXPECT_TRUE(d->busy());
    EXPECT_EQ(d->titleLabel()->text(), u"正在连接 Studio <b>Mac</b>"_s);
    EXPECT_EQ(label(d, u"connectionBusyText"_s), u"正在验证同账号设备…"_s);
    const std::optional<DeviceConnectionResult> result = runTask(std::move(same));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->sessionId.startsWith(u"session-"_s));
    EXPECT_EQ(result->password, QString());
    // The same-account path sent no password hash at all.
    EXPECT_TRUE(resolve->resolveCalls().last().body["password_hash"].is_null());

    // Entries that must show the form instead of connecting; the intro, the server line and the
    // confirm button's text depend on whether the entry is an address of the account, a record
    // without a server, or another user's device.
    const struct {
        const char* name;
        DeviceConnectionTarget target;
        std::optional<QString> serverScope;
        QString intro;
        QString server;
        QString confirm;
    } cases[] = {
        {"LAN address of the account", target(lanAddress(), true, identity->scope), identity->scope,
         u"直接连接 "_s + lanAddress() + u"，请确认这是你的设备地址。"_s, u"<none>"_s, u"连接"_s},
        {"legacy entry", target(kPeerId, false, std::nullopt), identity->scope,
         u"这条旧记录未保存服务器。确认使用当前服务器查找此设备后再连接。"_s,
         u"https://server.example.invalid"_s, u"确认并连接"_s},
        {"legacy entry, no server", target(kPeerId, true, std::nullopt), std::nullopt,
         u"这条旧记录未保存服务器。确认使用当前服务器查找此设备后再连接。"_s, u"服务器未设置"_s,
         u"确认并连接"_s},
        {"device of another user", scoped(), identity->scope, u"<none>"_s, u"<none>"_s, u"连接"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        identity->scope = c.serverScope;
        // Counted before opening, so the later equality shows that showing the form sent no
        // resolve.
        const qsizetype resolves = resolve->resolveCalls().size();
        auto task = open(c.target);
        DeviceConnectionDialog* shown = form();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->titleLabel()->text(), u"连接 Studio <b>Mac</b>"_s);
        EXPECT_EQ(label(shown, u"connectionIntro"_s), c.intro);
        EXPECT_EQ(label(shown, u"connectionServer"_s), c.server);
        EXPECT_NE(button(shown, c.confirm), nullptr);
        auto* field = shown->findChild<QLineEdit*>(u"connectionPassword"_s);
        EXPECT_EQ(field->accessibleName(), u"访问密码（可选）"_s);
        EXPECT_EQ(field->placeholderText(), u"留空则请求对方确认"_s);
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        EXPECT_EQ(resolve->resolveCalls().size(), resolves) << "nothing sent before a click";
        QTest::mouseClick(button(shown, u"取消"_s), Qt::LeftButton);
        // A click on cancel ends the task with nullopt.
        EXPECT_EQ(runTask(std::move(task)), std::nullopt);
    }
}

TEST_F(DeviceDialogTest, WrongCodeShowsTheBridgesTextAndARetryClosesWithTheCodeAsTyped)
{
    const QString typed = u" 12 34 "_s;
    FakeResolveService::Peer p = peer(false);
    // Only the code with its spaces matches, and the result must return it as typed, not trimmed.
    p.passwordHash = sha256(typed);
    resolve->addPeer(kPeerId, p);
    auto task = open(scoped());
    DeviceConnectionDialog* d = form();
    typeCode(d, u"654321"_s);
    QTest::mouseClick(button(d, u"连接"_s), Qt::LeftButton);
    // After the wrong code the dialog is back on the form, no longer busy, with the message label
    // shown.
    EXPECT_TRUE(QTest::qWaitFor([&] { return d->message().has_value(); }, 5000));
    EXPECT_EQ(d->message(), u"连接密码错误"_s);
    EXPECT_FALSE(d->busy());
    EXPECT_TRUE(d->findChild<TsLabel*>(u"connectionMessage"_s)->isVisible());

    typeCode(d, typed);
    // Return in the password field submits like the connect button.
    QTest::keyClick(d->findChild<QLineEdit*>(u"connectionPassword"_s), Qt::Key_Return);
    const std::optional<DeviceConnectionResult> result = runTask(std::move(task));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->password, typed);
    // The bridge holds a token for the returned session, so the connection is real.
    EXPECT_TRUE(bridge->sessionToken(result->sessionId).has_value());
}

TEST_F(DeviceDialogTest, CancelDuringAHeldResolveClosesAtOnceAndTheLateSessionIsEnded)
{
    resolve->addPeer(kPeerId, peer());
    // Resolves for this peer stay unanswered until releaseHeld.
    resolve->holdResolves(kPeerId);
    auto task = open(scoped(kPeerId, true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return resolve->heldCount() == 1; }, 5000));
    DeviceConnectionDialog* d = dialog();
    ASSERT_TRUE(d->busy());
    // Cancel while busy ends the task at once and the dialog is gone, though the resolve is still
    // held.
    QTest::mouseClick(button(d, u"取消"_s), Qt::LeftButton);
    EXPECT_EQ(runTask(std::move(task)), std::nullopt);
    EXPECT_EQ(dialog(), nullptr);

    // When the held resolve completes, the session nobody waits for is closed at the endpoint and
    // the holder returns to idle.
    resolve->releaseHeld();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return endpoint.requestsTo(u"/session/close"_s).size() == 1; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return holder->state() == SessionState::idle; }, 5000));
}

TEST_F(DeviceDialogTest, SignOutOrServerChangeClosesWithNoResult)
{
    resolve->addPeer(kPeerId, peer());
    const struct {
        const char* name;
        std::function<void()> change;
        bool whileConnecting;
    } cases[] = {
        {"sign-out on the form", [&] { identity->token.reset(); }, false},
        {"server change on the form", [&] { identity->scope = u"https://other.example"_s; }, false},
        {"another account while connecting", [&] { identity->token = u"other"_s; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the identity's default token and scope.
        identity->token = u"account-token"_s;
        identity->scope = u"https://server.example.invalid"_s;
        if (c.whileConnecting) {
            resolve->holdResolves(kPeerId);
        }
        const qsizetype closes = endpoint.requestsTo(u"/session/close"_s).size();
        // When connecting, the target is same-account so it goes straight to the held resolve;
        // otherwise it stops on the form and waits for a click.
        auto task = open(scoped(kPeerId, c.whileConnecting));
        if (c.whileConnecting) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return resolve->heldCount() == 1; }, 5000));
        } else {
            form();
        }
        c.change();
        // The identity's fields alone notify nobody; changed() runs the dialog's watcher.
        identity->changed();
        EXPECT_EQ(runTask(std::move(task)), std::nullopt);
        if (c.whileConnecting) {
            resolve->releaseHeld();
            // Waits for one more close than before this case, so earlier cases' closes do not
            // count.
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return endpoint.requestsTo(u"/session/close"_s).size() == closes + 1; },
                5000))
                << "the session nobody waits for is ended";
        }
    }
}

TEST_F(DeviceDialogTest, TheAppsIdentityFollowsTheSettingsHolder)
{
    SettingsProvider settings(*bridge, prefs);
    runTask(settings.loadSettings());
    // The app's identity from ofHolders: no account token before sign-in, and a scope that is the
    // normalized signaling server.
    const std::shared_ptr<ConnectionIdentity> app = ConnectionIdentity::ofHolders(nullptr, &settings);
    EXPECT_EQ(app->accountToken(), std::nullopt);
    EXPECT_EQ(app->serverScope(), normalizedEndpointScope(settings.signalingServer()));
    auto task = DeviceConnectionDialog::show(&window, target(kPeerId, false, app->serverScope()),
                                             *holder, app);
    form();
    // Changing the server in settings must close the shown form with no result, with no call to
    // changed().
    runTask(settings.updateSignalingServer(u"https://other.example.invalid"_s));
    EXPECT_EQ(runTask(std::move(task)), std::nullopt);
}

TEST_F(DeviceDialogTest, AConnectRunningElsewhereIsNotJoined)
{
    resolve->addPeer(kPeerId, peer());
    resolve->holdResolves(kPeerId);
    // A connect started on the holder directly and held in its resolve.
    auto elsewhere = holder->connect(kPeerId, QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return resolve->heldCount() == 1; }, 5000));

    for (bool account : {false, true}) {
        SCOPED_TRACE(account);
        auto task = open(scoped(kPeerId, account));
        DeviceConnectionDialog* d = form();
        // A non-account target shows the refusal only after connect is clicked, a same-account one
        // without a click; in both cases the dialog is not busy.
        if (!account) {
            QTest::mouseClick(button(d, u"连接"_s), Qt::LeftButton);
        }
        EXPECT_EQ(d->message(), DeviceConnectionDialog::kOtherConnectRunning);
        EXPECT_FALSE(d->busy());
        QTest::mouseClick(button(d, u"取消"_s), Qt::LeftButton);
        runTask(std::move(task));
    }
    // Still one resolve: neither dialog sent its own.
    EXPECT_EQ(resolve->resolveCalls().size(), 1);
    resolve->releaseHeld();
    // The held connect elsewhere still completes once released.
    EXPECT_TRUE(runTask(std::move(elsewhere)).has_value());
}

TEST_F(DeviceDialogTest, Screenshots)
{
    const QString dir = QStringLiteral(TESSIVO_BINARY_DIR) + u"/screenshots"_s;
    ASSERT_TRUE(QDir().mkpath(dir));
    FakeResolveService::Peer p = peer(false);
    resolve->addPeer(kPeerId, p);
    // Two shots per theme, busy and with a message, saved as PNG files in the build folder.
    for (const auto& [name, theme] : {std::pair{u"light"_s, AppTheme::lightTheme()},
                                      std::pair{u"dark"_s, AppTheme::darkTheme()}}) {
        theme.applyTo(*qApp);
        resolve->holdResolves(kPeerId);
        auto busy = open(scoped(kPeerId, true));
        // At least one held resolve means the dialog is busy when grabbed.
        ASSERT_TRUE(QTest::qWaitFor([&] { return resolve->heldCount() >= 1; }, 5000));
        // Lets pending layout and painting run before grab.
        QApplication::processEvents();
        EXPECT_TRUE(dialog()->grab().save(dir + u"/device_connection_busy_%1.png"_s.arg(name)));
        QTest::mouseClick(button(dialog(), u"取消"_s), Qt::LeftButton);
        runTask(std::move(busy));
        resolve->releaseHeld();
        (void)QTest::qWaitFor([&] { return holder->state() != SessionState::connecting; }, 5000);

        auto message = open(target(kPeerId, false, std::nullopt));
        DeviceConnectionDialog* d = form();
        d->findChild<QLineEdit*>(u"connectionPassword"_s)->setText(u"654321"_s);
        QTest::mouseClick(button(d, u"确认并连接"_s), Qt::LeftButton);
        // Waits for the message that follows the click on a record without a server before the
        // grab.
        ASSERT_TRUE(QTest::qWaitFor([&] { return d->message().has_value(); }, 5000));
        QApplication::processEvents();
        EXPECT_TRUE(d->grab().save(dir + u"/device_connection_message_%1.png"_s.arg(name)));
        QTest::mouseClick(button(d, u"取消"_s), Qt::LeftButton);
        runTask(std::move(message));
    }
    // Restores the light theme for the tests that follow.
    AppTheme::lightTheme().applyTo(*qApp);
}

} // namespace
} // namespace tessivo::test
