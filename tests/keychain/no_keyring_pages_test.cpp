// The pages over the real secure store on a session bus that has no Secret
// Service: what the connect tab and the password setting tell the person.
// The checks run in a child copy of this program: the keychain library binds
// to the bus of its first call.
#include "platform/cached_secure_store.h"
#include "platform/keychain_secure_store.h"
#include "providers/connection_provider.h"
#include "providers/settings_provider.h"
#include "screens/remote_assist_cards.h"
#include "screens/remote_assist_screen.h"
#include "screens/settings_screen.h"
#include "services/login_item_service.h"
#include "ui/app_theme.h"
#include "ui/ts_dialog.h"
#include "ui/ts_label.h"
#include "ui/ts_status_pill.h"
#include "ui/ts_tile.h"

#include "providers/desktop_host_provider_fixture.h"
#include "support/child_test_run.h"
#include "support/dbus_keyring_session.h"
#include "support/fake_method_channel.h"
#include "support/private_dbus_bus.h"
#include "support/viewer_rig.h"

#include <QAbstractButton>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

// Checks what the Remote Assist tab and the security settings page show when hosting runs over the
// real keychain-backed store with no keyring to reach. The one test body runs twice: the parent
// starts a private bus and reruns the test in a child with the role variable set, and only the
// child builds the holders, starts hosting and inspects widgets. waitLoop and runLoop turn a real
// event loop, because the store's answers come only through it. startHolders must run before any
// screen is built, since the screens read the providers it installs.
const QString kChildRole = u"TESSIVO_NO_KEYRING_CHILD"_s;

/// Waits on a real event loop (the bus answers arrive only there).
bool waitLoop(const std::function<bool()>& done, int ms = 20000)
{
    // Returning at once avoids starting a loop when the condition already holds.
    if (done()) {
        return true;
    }
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    poll.start(10);
    // Polls every 10 ms and gives up after `ms` (20 s by default); the final done() makes a
    // timeout return false.
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

template <typename T> void runLoop(QCoro::Task<T> task)
{
    bool finished = false;
    // The wrapper swallows any exception so a failed task still sets the flag; without it a
    // throwing task would leave the wait to run into its timeout.
    [](QCoro::Task<T> t, bool& flag) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (...) {
        }
        flag = true;
    }(std::move(task), finished);
    // An ASSERT failing here returns only from runLoop, but still marks the test failed.
    ASSERT_TRUE(waitLoop([&] { return finished; }));
}

QStringList shownTexts(const QWidget* root)
{
    QStringList texts;
    for (TsLabel* label : root->findChildren<TsLabel*>()) {
        // isVisibleTo(root) keeps only labels that would show with the card, so text hidden in
        // other states is not counted.
        if (label->isVisibleTo(root)) {
            texts << label->text();
        }
    }
    return texts;
}

bool anyContains(const QStringList& texts, const QString& part)
{
    return std::any_of(texts.begin(), texts.end(),
                       [&](const QString& t) { return t.contains(part); });
}

class NoKeyring : public DesktopHostFixture {
protected:
    ViewerRig rig;
    // The bridge gets this real store in place of the fake one; the cache sits in front of the
    // keychain store.
    CachedSecureStore keychain{
        std::make_unique<KeychainSecureStore>(u"Tessivo"_s, std::chrono::seconds(20))};
    std::unique_ptr<ConnectionProvider> connections;
    std::unique_ptr<SettingsProvider> settings;
    FakeMethodChannel loginChannel{channels::loginItem};

    /// The app's holders with the real store in place of the fake one.
    void startHolders()
    {
        bridge = std::make_unique<TessivoBridgeService>(
            TessivoBridgeService::Dependencies{prefs, keychain, clock, random, http, names},
            testBuildSettings(), testLimits());
        makeHolder();
        connections = std::make_unique<ConnectionProvider>(*bridge);
        settings = std::make_unique<SettingsProvider>(*bridge, prefs);
        // Both loads finish before the providers are installed, so screens made afterwards see
        // loaded state rather than defaults.
        runLoop(connections->initialize());
        runLoop(settings->loadSettings());
        rig.context.installBorrowed(connections.get());
        rig.context.installBorrowed(settings.get());
        rig.context.installBorrowed(holder.get());
    }
};

TEST_F(NoKeyring, TheConnectTabAndThePasswordSettingSaySoAndWhatToDo)
{
    // An empty role means this is the parent run, which only prepares the bus and judges the
    // child.
    if (childTestRole(kChildRole).isEmpty()) {
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        // The bus itself runs with no bus address; the child is given the new bus's address.
        PrivateDbusBus bus(root.path(), DbusKeyringSession::isolatedEnvironment(root.path(), {}));
        ASSERT_TRUE(bus.isRunning()) << bus.error().toStdString();
        const ChildTestResult child = runCurrentTestInChild(
            DbusKeyringSession::isolatedEnvironment(root.path(), bus.address()), kChildRole,
            u"1"_s);
        EXPECT_EQ(child.exitCode, 0) << child.output.toStdString();
        // The parent's verdict is the child's exit code; its output is printed on failure.
        return;
    }
    const QString advice = u"请解锁系统钥匙串，或安装 Secret Service 钥匙串"_s;
    startHolders();
    runLoop(holder->startHosting());
    // Nothing can be offered without the access password: the host says why.
    ASSERT_TRUE(waitLoop([&] { return holder->registrationError().has_value(); }));
    EXPECT_TRUE(holder->registrationError()->startsWith(u"共享服务注册失败：系统钥匙串不可用"_s))
        << holder->registrationError()->toStdString();

    auto* tab = new RemoteAssistScreen(&rig.window, PlatformCapabilities(TargetPlatform::Linux),
                                       &rig.clock);
    rig.window.resize(1200, 900);
    tab->resize(rig.window.size());
    rig.window.show();
    settle();
    auto* card = tab->findChild<ThisDeviceCard*>();
    ASSERT_NE(card, nullptr);
    const QStringList shown = shownTexts(card);
    ASSERT_NE(card->findChild<TsStatusPill*>(), nullptr);
    // The pill still reads 共享中 while the code itself is unavailable.
    EXPECT_EQ(card->findChild<TsStatusPill*>()->label(), u"共享中"_s);
    EXPECT_FALSE(shown.contains(u"——"_s)) << "no code of dashes";
    EXPECT_TRUE(shown.contains(u"暂不可用"_s)) << shown.join(u" | "_s).toStdString();
    EXPECT_TRUE(anyContains(shown, u"系统钥匙串不可用"_s) && anyContains(shown, advice))
        << shown.join(u" | "_s).toStdString();

    // 换一个 says why it cannot.
    QAbstractButton* another = card->button(u"换一个"_s);
    ASSERT_NE(another, nullptr);
    another->click();
    ASSERT_TRUE(waitLoop([&] { return !rig.snackTexts.isEmpty(); }));
    EXPECT_TRUE(rig.snackTexts.first().startsWith(u"无法更换验证码：系统钥匙串不可用"_s))
        << rig.snackTexts.first().toStdString();
    // A refused change leaves no temporary password behind.
    EXPECT_TRUE(connections->temporaryPassword().isEmpty());

    const QString shots = QStringLiteral(TESSIVO_BINARY_DIR) + u"/screenshots"_s;
    ASSERT_TRUE(QDir().mkpath(shots));
    // One screenshot per theme; the light theme is reapplied afterwards so the settings page below
    // is not checked in dark.
    for (const AppTheme& look : {AppTheme::lightTheme(), AppTheme::darkTheme()}) {
        look.applyTo(*qApp);
        look.applyTo(&rig.window);
        settle();
        EXPECT_TRUE(rig.window.grab().save(
            shots + u"/assist_no_keyring_%1.png"_s.arg(look.dark ? u"dark"_s : u"light"_s)));
    }
    AppTheme::lightTheme().applyTo(*qApp);
    delete tab;

    // The permanent password: its row says so, and a save keeps the dialog
    // open with the reason.
    LoginItemService loginItems(loginChannel, PlatformCapabilities(TargetPlatform::Linux));
    auto* page = new SettingsScreen(u"security"_s, &rig.window,
                                    PlatformCapabilities(TargetPlatform::Linux), &loginItems);
    page->resize(rig.window.size());
    page->show();
    settle();
    TsTile* row = nullptr;
    for (TsTile* t : page->findChildren<TsTile*>()) {
        // Only visible tiles count, and the last matching one wins.
        if (t->isVisibleTo(page) && t->titleLabel()->text() == u"永久密码"_s) {
            row = t;
        }
    }
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->subtitleLabel()->text(), u"系统钥匙串不可用，"_s + advice + u"后重试"_s);
    QTest::mouseClick(row, Qt::LeftButton);
    settle();
    TsDialog* dialog = page->findChild<TsDialog*>();
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit*>()->setText(u"Pa55word"_s);
    // Every button labelled 保存 is clicked.
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        if (b->text() == u"保存"_s) {
            b->click();
        }
    }
    // Gives an empty string while the failure label is missing or hidden, so the wait below lasts
    // until the reason is actually shown.
    const auto reason = [&] {
        auto* label = dialog->findChild<TsLabel*>(u"saveFailure"_s);
        return label && label->isVisible() ? label->text() : QString();
    };
    ASSERT_TRUE(waitLoop([&] { return !reason().isEmpty(); }))
        << "the dialog stays with the reason";
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(reason().startsWith(u"系统钥匙串不可用"_s) && reason().contains(advice))
        << reason().toStdString();
    EXPECT_FALSE(settings->permanentPassword().has_value()) << "nothing kept in the clear";
    // No preference key mentions password, so the failed save left nothing in the preferences
    // file.
    EXPECT_TRUE(prefs.keys().filter(u"password"_s).isEmpty());
    delete page;
}

} // namespace
} // namespace tessivo::test
