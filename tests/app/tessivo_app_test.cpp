/*
 * Builds the whole TessivoApp over fakes handed in through TessivoAppSeams: a fake relay on a
 * loopback server, in-memory preferences and secure store, a fake update service and a desktop
 * host over a fake method channel. The tests check which holders exist after construction and that
 * showing the window adds none. They also cover routing from the sidebar, every route building a
 * visible page under the app's HolderContext, shared title placement, painting while the secure
 * store is held, and how the wake holder follows the account, the server setting and the token.
 * Further tests cover logging of escaping exceptions, repair of damaged settings, a single
 * address-book notice, teardown while hosting, and the host's incoming-request prompt.
 */
#include "app/app_window.h"
#include "app/guarded_application.h"
#include "app/tessivo_app.h"
#include "platform/qsettings_preferences.h"
#include "providers/address_book_provider.h"
#include "providers/android_host_provider.h"
#include "providers/app_update_provider.h"
#include "providers/auth_provider.h"
#include "providers/connection_provider.h"
#include "providers/desktop_host_provider.h"
#include "providers/file_transfer_provider.h"
#include "providers/holder_context.h"
#include "providers/session_provider.h"
#include "providers/settings_provider.h"
#include "providers/wake_provider.h"
#include "services/wake_api.h"
#include "ui/theme_animator.h"
#include "utils/debug_log.h"
#include "utils/root_navigator.h"
#include "utils/spawn.h"
#include "widgets/account_item.h"
#include "widgets/device_item.h"
#include "widgets/main_shell.h"
#include "widgets/nav_item.h"
#include "widgets/sidebar.h"
#include "widgets/snack_bar.h"
#include "widgets/snack_bar_host.h"

#include "providers/desktop_host_provider_fixture.h"
#include "ui/ts_label.h"
#include "support/child_test_run.h"
#include "support/fake_biometric_authenticator.h"
#include "support/fake_system_appearance.h"
#include "support/fake_update_service.h"
#include "support/fake_wake_service.h"
#include "support/loopback_lan_options.h"
#include "support/recording_process_runner.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <stdexcept>

namespace tessivo {
using namespace Qt::StringLiterals;
namespace {

using test::FakeRelayService;

/// The whole root over the fakes: a fake relay on loopback, fake stores, a
/// fake update service and a host service over a fake channel.
struct RootFixture : ::testing::Test {
    test::FakePreferences prefs;
    test::FakeSecureStore secure;
    test::FakeRandomSource random;
    QtHttpClientFactory http;
    test::FakeDeviceNameSource names;
    test::FakeSystemAppearance appearance;
    test::FakeBiometricAuthenticator biometrics;
    test::RecordingProcessRunner processes;
    test::FakeMethodChannel channel;
    test::RecordingHostInput input;
    // The loopback server the fake relay is built on.
    test::LoopbackServer server;
    std::unique_ptr<FakeRelayService> relay;
    std::unique_ptr<DesktopHostService> host;
    QTemporaryDir cacheDir;
    // Declared last, so it goes before the fakes it points into; the destructor also resets it
    // first.
    std::unique_ptr<TessivoApp> app;

    RootFixture()
    {
        EXPECT_TRUE(server.listen());
        relay = std::make_unique<FakeRelayService>(server);
        // The relay holds each host poll open for 100 ms before answering.
        relay->setPollHold(std::chrono::milliseconds(100));
        // Points the app's signaling server setting at the fake relay, where the host registers.
        prefs.setString(bridge_keys::signalingServer, relay->baseAddress());
        prefs.setBool(AppUpdateProvider::automaticKey, false);
        // The fake channel reports both permissions granted and answers the calls the desktop host
        // makes.
        channel.answer(u"getPermissionState"_s, QVariantMap{{u"screenRecordingGranted"_s, true},
                                                            {u"accessibilityGranted"_s, true}});
        channel.answer(u"setCaptureEnabled"_s, QVariant());
        channel.answer(u"activateApp"_s, QVariant());
        channel.answer(u"listDisplays"_s, QVariantList{});
        host = std::make_unique<DesktopHostService>(channel, input);
    }
    ~RootFixture() override { app.reset(); }

    TessivoAppSeams seams()
    {
        // The seams hold pointers to the fixture's members; the fixture keeps ownership.
        TessivoAppSeams s;
        s.preferences = &prefs;
        s.secureStore = &secure;
        s.random = &random;
        s.http = &http;
        s.deviceName = &names;
        s.appearance = &appearance;
        s.biometrics = &biometrics;
        s.processes = &processes;
        // The factories capture the temporary directory's path by value.
        s.supportDirectory = [dir = cacheDir.path()] { return dir + u"/support"_s; };
        s.desktopHost = host.get();
        s.updateService = [dir = cacheDir.path()] {
            return std::make_unique<test::FakeUpdateService>(dir, u"127.0.0.1:9"_s);
        };
        s.platform = PlatformCapabilities(TargetPlatform::Linux);
        s.bridgeBuild = test::testBuildSettings();
        s.bridgeLimits = test::testLimits();
        // LAN options for a loopback-only test run.
        s.hostLimits.lan = test::loopbackLanOptions();
        return s;
    }
};

/// Collects the debug printer's lines.
struct Lines {
    QStringList lines;
    QMutex mutex;
    // Every line the debug printer emits is appended under the mutex, and any() reads under it
    // too.
    DebugLogCapture capture{[this](const QString& line) {
        QMutexLocker lock(&mutex);
        lines << line;
    }};
    bool any(const QString& start)
    {
        QMutexLocker lock(&mutex);
        return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(start); });
    }
};

TEST_F(RootFixture, HostsFromLaunchBeforeAnyPageReadsTheHostHolder)
{
    // The root navigator has no context until an app exists.
    EXPECT_EQ(rootNavigatorKey().currentContext(), nullptr) << "no window yet";
    app = std::make_unique<TessivoApp>(seams());
    HolderContext& holders = app->holders();
    auto createdNow = [&] {
        return QList<bool>{holders.created<AppUpdateProvider>(),  holders.created<ConnectionProvider>(),
                           holders.created<SessionProvider>(),    holders.created<SettingsProvider>(),
                           holders.created<AuthProvider>(),       holders.created<WakeProvider>(),
                           holders.created<FileTransferProvider>(),
                           holders.created<AddressBookProvider>(), holders.created<AndroidHostProvider>(),
                           holders.created<DesktopHostProvider>()};
    };
    // After the root and the shell are built, before the first frame: the
    // host at once, the update banner's holder and what the sidebar reads.
    const QList<bool> afterBuild{true, true, false, true, true, true, false, true, true, true};
    EXPECT_EQ(createdNow(), afterBuild);
    // The app's window becomes the root navigator's context, and the shell, router and snack bars
    // are wired into the same holder context.
    EXPECT_EQ(rootNavigatorKey().currentContext(), app->window());
    EXPECT_EQ(HolderContext::of(app->shell()), &holders);
    EXPECT_EQ(holders.navigator(), app->router());
    EXPECT_EQ(holders.snackBars(), app->window()->snackBars());

    // The host registers at the relay before the window is ever shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !relay->registrations().isEmpty(); }, 5000));
    EXPECT_TRUE(holders.read<DesktopHostProvider>()->hostingEnabled());

    app->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->window()));
    EXPECT_EQ(createdNow(), afterBuild) << "the first frame reads nothing new";
    EXPECT_EQ(app->window()->windowTitle(), u"Tessivo"_s);
    EXPECT_EQ(app->router()->location(), u"/"_s);
    ASSERT_TRUE(app->router()->currentPage());
    EXPECT_TRUE(app->router()->currentPage()->isVisible()) << "the home page shows";

    // Destroying the app clears the root navigator's context again.
    app.reset();
    EXPECT_EQ(rootNavigatorKey().currentContext(), nullptr);
}

TEST_F(RootFixture, SidebarDrivesTheRouter)
{
    app = std::make_unique<TessivoApp>(seams());
    app->window()->resize(1100, 720);
    app->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->window()));
    Sidebar* sidebar = app->shell()->sidebar();
    ASSERT_TRUE(sidebar);
    QTest::mouseClick(sidebar->navItem(2), Qt::LeftButton);
    EXPECT_EQ(app->router()->location(), u"/wake"_s);
    EXPECT_EQ(app->shell()->currentBranch(), 2);
    EXPECT_TRUE(sidebar->navItem(2)->selected());
    // A location with a query still selects its branch; the shell's path drops the query.
    app->router()->go(u"/settings?section=about"_s);
    EXPECT_EQ(app->shell()->currentPath(), u"/settings"_s);
    EXPECT_TRUE(sidebar->navItem(3)->selected());
    // Every main page builds and shows inside the root.
    for (int branch = 0; branch < kShellBranchCount; ++branch) {
        // Branch 4 has no navigation item; the account item stands for it.
        QTest::mouseClick(branch == 4 ? static_cast<QWidget*>(sidebar->accountItem())
                                      : sidebar->navItem(branch),
                          Qt::LeftButton);
        QTest::qWait(20);
        ASSERT_TRUE(app->router()->currentPage());
        EXPECT_TRUE(app->router()->currentPage()->isVisible()) << branch;
    }
    EXPECT_TRUE(sidebar->accountItem()->selected());
}

TEST_F(RootFixture, EveryRouteBuildsItsPageInsideTheRoot)
{
    app = std::make_unique<TessivoApp>(seams());
    app->window()->show();
    // Includes "/nope", which must also show a page (the error page) inside the root.
    const QStringList locations = {
        u"/"_s, u"/device/123456789"_s, u"/assist"_s, u"/wake"_s, u"/settings?section=network"_s,
        u"/me"_s, u"/saved"_s, u"/remote/s-1"_s, u"/files/s-1"_s, u"/login?redirect=%2Fme"_s,
        u"/register"_s, u"/mobile-host"_s, u"/gesture-guide"_s, u"/logs"_s, u"/unattended-setup"_s,
        u"/nope"_s};
    for (const QString& location : locations) {
        SCOPED_TRACE(location.toStdString());
        app->router()->go(location);
        QTest::qWait(10);
        ASSERT_TRUE(app->router()->currentPage());
        EXPECT_TRUE(app->router()->currentPage()->isVisible());
        // Each page, the error page included, finds the app's holder context from its widget.
        EXPECT_EQ(HolderContext::of(app->router()->currentPage()), &app->holders());
    }
}

TEST_F(RootFixture, ThePageTitlesOfTheShellShareOneEdgeAndTop)
{
    app = std::make_unique<TessivoApp>(seams());
    const struct {
        QString location;
        QString title;
    } pages[] = {{u"/"_s, u"我的设备"_s},
                 {u"/assist"_s, u"远程协助"_s},
                 {u"/wake"_s, u"远程开机"_s},
                 {u"/settings"_s, u"设置"_s},
                 {u"/me"_s, u"账号"_s}};
    // Widths where every page's content is narrower than its cap: expanded
    // and collapsed sidebar.
    for (const int width : {1000, 800}) {
        SCOPED_TRACE(width);
        app->window()->resize(width, 760);
        app->window()->show();
        std::optional<QPoint> first;
        for (const auto& page : pages) {
            SCOPED_TRACE(page.location.toStdString());
            app->router()->go(page.location);
            QTest::qWait(20);
            QWidget* current = app->router()->currentPage();
            ASSERT_TRUE(current);
            const TsLabel* title = nullptr;
            for (const TsLabel* label : current->findChildren<TsLabel*>()) {
                if (label->isVisible() && label->text() == page.title) {
                    title = label;
                    break;
                }
            }
            ASSERT_NE(title, nullptr);
            // The title's top-left in window coordinates must match that of the first page at this
            // width.
            const QPoint at = title->mapTo(app->window(), QPoint());
            if (!first) {
                first = at;
            }
            EXPECT_EQ(at, *first);
        }
    }
}

TEST_F(RootFixture, WindowPaintsWhileTheLoadsStillWait)
{
    // Holding the secure store keeps its reads waiting until release().
    secure.hold();
    app = std::make_unique<TessivoApp>(seams());
    app->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->window()));
    QTest::qWait(50);
    // The window paints even though the account load has not finished.
    EXPECT_FALSE(app->window()->grab().isNull());
    auto* auth = app->holders().read<AuthProvider>();
    auto* wake = app->holders().read<WakeProvider>();
    EXPECT_FALSE(auth->initialized()) << "the account still waits for the secure store";
    secure.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return auth->initialized(); }, 5000));
    // Once the account is loaded, the wake holder is bound to a server.
    ASSERT_TRUE(QTest::qWaitFor([&] { return wake->server().has_value(); }, 5000));
}

TEST_F(RootFixture, WakeHolderFollowsTheAccountAndTheServer)
{
    // A signed-in account from an earlier run.
    prefs.setString(bridge_keys::accountUserId, u"u1"_s);
    prefs.setString(bridge_keys::accountUsername, u"alice"_s);
    prefs.setString(bridge_keys::accountDisplayName, u"Alice"_s);
    secure.setValue(bridge_keys::accountToken, u"token-1"_s);
    secure.hold();
    app = std::make_unique<TessivoApp>(seams());
    auto* auth = app->holders().read<AuthProvider>();
    auto* wake = app->holders().read<WakeProvider>();
    auto* settings = app->holders().read<SettingsProvider>();
    // Waits until settings have loaded, so the update below changes a loaded value.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !settings->signalingServer().isEmpty(); }, 2000));

    // Before the account's start-up ends nothing is bound, whatever changes.
    test::runTask(settings->updateSignalingServer(u"https://one.example.invalid"_s));
    QTest::qWait(20);
    EXPECT_FALSE(wake->server().has_value());
    secure.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return auth->initialized(); }, 5000));
    // Once the account finishes loading, the wake holder binds the stored user with the latest
    // server, not the server seen at start.
    ASSERT_TRUE(QTest::qWaitFor([&] { return wake->userId() == u"u1"_s; }, 5000));
    EXPECT_EQ(wake->server(), u"https://one.example.invalid"_s);

    // Afterwards a server change re-binds at once, with the same user.
    test::runTask(settings->updateSignalingServer(u"https://two.example.invalid"_s));
    ASSERT_TRUE(QTest::qWaitFor([&] { return wake->server() == u"https://two.example.invalid"_s; }, 2000));
    EXPECT_EQ(wake->userId(), u"u1"_s);

    // Signing out: the wake work of the account stops first, then the
    // account's notification binds no user.
    QStringList order;
    // Records the order in which the wake and auth holders report changes while signing out.
    QObject::connect(wake, &WakeProvider::changed, [&] {
        order << (wake->userId() ? u"wake bound"_s : u"wake unbound"_s);
    });
    QObject::connect(auth, &AuthProvider::changed, [&] {
        order << (auth->session() ? u"auth signed in"_s : u"auth signed out"_s);
    });
    test::runTask(auth->logout());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !wake->userId().has_value(); }, 2000));
    const qsizetype unbound = order.indexOf(u"wake unbound"_s);
    const qsizetype signedOut = order.indexOf(u"auth signed out"_s);
    ASSERT_GE(unbound, 0) << order.join(u", "_s).toStdString();
    ASSERT_GE(signedOut, 0) << order.join(u", "_s).toStdString();
    // Wake must be unbound before the account reports the sign-out, and the server stays as set.
    EXPECT_LT(unbound, signedOut) << order.join(u", "_s).toStdString();
    EXPECT_EQ(wake->server(), u"https://two.example.invalid"_s);
}

TEST_F(RootFixture, WakeClientFollowsTheServerSettingAndTheCurrentToken)
{
    // Wake calls speak only HTTPS: two TLS servers the app trusts.
    test::LoopbackServer first(test::LoopbackServer::Security::Tls);
    test::LoopbackServer second(test::LoopbackServer::Security::Tls);
    ASSERT_TRUE(first.listen());
    ASSERT_TRUE(second.listen());
    test::FakeWakeService wakeOne(first);
    test::FakeWakeService wakeTwo(second);
    wakeOne.acceptToken(u"token-1"_s);
    wakeTwo.acceptToken(u"token-1"_s);
    // An HTTP factory that trusts the loopback servers' test certificate authority replaces the
    // fixture's one.
    QtHttpClientFactory trusting(test::LoopbackServer::caCertificates());
    prefs.setString(bridge_keys::signalingServer, wakeOne.baseUrl().toString());
    prefs.setString(bridge_keys::accountUserId, u"u1"_s);
    prefs.setString(bridge_keys::accountUsername, u"alice"_s);
    secure.setValue(bridge_keys::accountToken, u"token-1"_s);
    TessivoAppSeams s = seams();
    s.http = &trusting;
    app = std::make_unique<TessivoApp>(s);
    auto* wake = app->holders().read<WakeProvider>();
    auto* settings = app->holders().read<SettingsProvider>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return wake->userId() == u"u1"_s; }, 5000));

    // Keeps only the calls to the wake targets endpoint.
    auto targetCalls = [](const test::FakeWakeService& service) {
        QList<test::LoopbackRequest> found;
        for (const test::LoopbackRequest& call : service.calls()) {
            if (call.path == u"/api/wake/targets"_s)
                found << call;
        }
        return found;
    };
    test::runTask(wake->refresh());
    ASSERT_FALSE(targetCalls(wakeOne).isEmpty());
    // The refresh reaches the first server with the stored token as a bearer header.
    EXPECT_EQ(targetCalls(wakeOne).last().header("authorization"), "Bearer token-1");

    // After the server setting changes, the next refresh goes to the second server with the same
    // token.
    test::runTask(settings->updateSignalingServer(wakeTwo.baseUrl().toString()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return wake->server() == wakeTwo.baseUrl().toString(); }, 2000));
    test::runTask(wake->refresh());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !targetCalls(wakeTwo).isEmpty(); }, 5000));
    EXPECT_EQ(targetCalls(wakeTwo).last().header("authorization"), "Bearer token-1");
}

TEST_F(RootFixture, SavedDevicesShowInTheSidebarAndOpenTheirPage)
{
    app = std::make_unique<TessivoApp>(seams());
    app->window()->resize(1100, 720);
    app->window()->show();
    Sidebar* sidebar = app->shell()->sidebar();
    // With an empty address book the sidebar has no device list.
    EXPECT_FALSE(sidebar->showsDeviceList());
    auto* book = app->holders().read<AddressBookProvider>();
    test::runTask(book->addEntry(u"<i>书房</i>"_s, u"123456789"_s, std::nullopt));
    ASSERT_EQ(sidebar->deviceItems().size(), 1);
    DeviceItem* item = sidebar->deviceItems().front();
    // The markup in the saved name is kept as literal text in the item's accessible name.
    EXPECT_EQ(item->accessibleName(), u"<i>书房</i>"_s);
    QTest::mouseClick(item, Qt::LeftButton);
    EXPECT_TRUE(app->router()->location().startsWith(u"/device/"_s));
    EXPECT_EQ(app->router()->currentMatch().page, RoutePage::deviceDetail);
    // On the device page the device item is selected and not the devices item.
    EXPECT_TRUE(item->selected());
    EXPECT_FALSE(sidebar->navItem(0)->selected());
}

TEST_F(RootFixture, ThemeSettingReachesTheWindowWithoutRebuildingIt)
{
    // Stored before construction, so the window must come up dark.
    prefs.setString(bridge_keys::theme, u"dark"_s);
    app = std::make_unique<TessivoApp>(seams());
    app->window()->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->window()->themeMode() == u"dark"_s; }, 2000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->window()->themeAnimator()->isAnimating(); }, 2000));
    EXPECT_TRUE(app->window()->themeAnimator()->isDark());

    app->router()->go(u"/settings"_s);
    QWidget* page = app->router()->currentPage();
    MainShell* shell = app->shell();
    // Changing the setting through the settings holder switches the window's mode to light at
    // once.
    test::runTask(app->holders().read<SettingsProvider>()->setTheme(u"light"_s));
    EXPECT_EQ(app->window()->themeMode(), u"light"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->window()->themeAnimator()->isDark(); }, 2000));
    // The same page and shell remain, so the theme change rebuilt neither.
    EXPECT_EQ(app->router()->currentPage(), page);
    EXPECT_EQ(app->shell(), shell);
}

#ifdef __SANITIZE_ADDRESS__
/// Set in the child copy of the escaping-errors test that records whole stacks.
constexpr char kWholeStacksRole[] = "TESSIVO_WHOLE_STACKS_CHILD";
#endif

TEST_F(RootFixture, EscapingErrorsArePrintedAndTheAppGoesOn)
{
#ifdef __SANITIZE_ADDRESS__
    // Qt is built without exception cleanups: the errors thrown through it
    // below leave what its own frames allocated, and scripts/lsan-suppressions.txt
    // names those allocations. Only a whole allocation stack tells them from
    // a leak of ours, and the leak checker records whole stacks only when
    // told to (slowly), so under it this test runs in a child copy that does.
    if (test::childTestRole(QString::fromLatin1(kWholeStacksRole)).isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"ASAN_OPTIONS"_s,
                   env.value(u"ASAN_OPTIONS"_s) + u":fast_unwind_on_malloc=0"_s);
        const test::ChildTestResult run =
            test::runCurrentTestInChild(env, QString::fromLatin1(kWholeStacksRole), u"1"_s);
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        return;
    }
#endif
    Lines log;
    // An exception thrown out of a spawned task is caught and printed with the task's error
    // prefix.
    spawn([]() -> QCoro::Task<> {
        throw std::runtime_error("task broke");
        co_return;
    }, u"test task"_s);
    EXPECT_TRUE(log.any(u"Uncaught zone error: task broke"_s));

    QPushButton button(u"点我"_s);
    int clicks = 0;
    // Only the first click throws; the second one shows the button still works afterwards.
    QObject::connect(&button, &QPushButton::clicked, [&] {
        if (++clicks == 1)
            throw std::runtime_error("click broke");
    });
    // The app's application object delivers every event like this.
    auto click = [&] {
        // Press and release at (5, 5), inside the 40×20 button, each delivered through
        // guardedNotify.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                          Qt::LeftButton, {});
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                            Qt::NoButton, {});
        for (QEvent* event : {static_cast<QEvent*>(&press), static_cast<QEvent*>(&release)})
            guardedNotify([&] { return QApplication::instance()->notify(&button, event); }, &button,
                          event);
    };
    button.resize(40, 20);
    click();
    EXPECT_TRUE(log.any(u"Unhandled startup error: click broke"_s));
    // clicked fires on release, so the exception escapes while event type 3
    // (QEvent::MouseButtonRelease) is delivered, and the log names it.
    EXPECT_TRUE(log.any(u"  delivering event 3 to QPushButton"_s));
    click();
    EXPECT_EQ(clicks, 2) << "the next click still works";
}

// A settings file with a hand-edited line: the app starts on what it could
// read, says once that the rest was reset, and its next save repairs it.
TEST_F(RootFixture, UnreadableSettingsAreSaidOnceAtStartAndRepaired)
{
    const QString path = cacheDir.filePath(u"prefs.ini"_s);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The middle line is no key=value entry; the other two keys are valid.
        file.write("[General]\ntessivo.signaling_server=" + relay->baseAddress().toUtf8() +
                   "\nmy own note\nupdates.automatic=false\n");
    }
    const QString notice = u"部分设置无法读取，已恢复为默认值"_s;
    const auto shownAtStart = [&](QSettingsPreferences& stored) {
        TessivoAppSeams s = seams();
        s.preferences = &stored;
        app = std::make_unique<TessivoApp>(s);
        SnackBarHost* snacks = app->window()->snackBars();
        // Counts one when the notice is the current snack bar, plus whatever is still queued; zero
        // when another text or nothing is shown.
        return snacks->currentText() == notice ? 1 + snacks->queued() : 0;
    };
    {
        QSettingsPreferences damaged(path);
        // The damaged file gives the notice exactly once.
        EXPECT_EQ(shownAtStart(damaged), 1);
        // The kept server address is used: this computer registers there.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !relay->registrations().isEmpty(); }, 5000));
        app.reset();
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The app's next save rewrote the file without the unreadable line.
    EXPECT_FALSE(file.readAll().contains("my own note")) << "the device id's save repaired it";
    QSettingsPreferences repaired(path);
    // The repaired file gives no notice.
    EXPECT_EQ(shownAtStart(repaired), 0);
}

// A damaged address book is said once, at start, not again on each visit
// of the page that lists it.
TEST_F(RootFixture, UnreadableAddressBookIsSaidOnceAcrossStartAndVisits)
{
    // Stored address-book data that cannot be parsed.
    prefs.setString(AddressBookProvider::storageKey, u"[{\"broken\""_s);
    app = std::make_unique<TessivoApp>(seams());
    app->window()->show();
    SnackBarHost* snacks = app->window()->snackBars();
    const auto unreadable = [](const QString& text) {
        return text.startsWith(u"常用设备列表无法读取"_s);
    };
    // Counted as shown, plus what still waits in the queue at the end.
    int said = unreadable(snacks->currentText()) ? 1 : 0;
    QObject::connect(snacks, &SnackBarHost::shown, snacks,
                     [&](const QString& text) { said += unreadable(text) ? 1 : 0; });
    // Two visits to the page that lists the address book must not repeat the notice.
    for (const QString& location : {u"/saved"_s, u"/"_s, u"/saved"_s}) {
        app->router()->go(location);
        QTest::qWait(10);
    }
    ASSERT_EQ(app->router()->currentMatch().page, RoutePage::addressBook);
    EXPECT_EQ(said + snacks->queued(), 1);
}

TEST_F(RootFixture, DestroyingTheRootWhileHostingCrashesNothing)
{
    app = std::make_unique<TessivoApp>(seams());
    app->window()->show();
    // Destroyed while registered and hosting; the wait lets any late callbacks run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !relay->registrations().isEmpty(); }, 5000));
    app.reset();
    QTest::qWait(300);
    // A second app destroyed at once, before it has registered.
    app = std::make_unique<TessivoApp>(seams());
    app.reset();
    QTest::qWait(100);
}

/// Qt's network threads running in this process: one for each network
/// manager alive. Read from the kernel's list of the process's threads.
int networkThreads()
{
    // Reads /proc, so this only works on Linux. The kernel cuts thread names to 15 characters,
    // hence the "QNetworkAccessM" prefix.
    int count = 0;
    const QDir tasks(u"/proc/self/task"_s);
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task) + u"/comm"_s);
        if (name.open(QIODevice::ReadOnly) && name.readAll().startsWith("QNetworkAccessM"))
            ++count;
    }
    return count;
}

TEST_F(RootFixture, DestroyingTheRootEndsTheRequestsItLeftWaiting)
{
    // The host's command poll is held open at the relay, as a real relay
    // holds it until a command comes.
    relay->setPollHold(std::chrono::seconds(60));
    const int threadsBefore = networkThreads();
    app = std::make_unique<TessivoApp>(seams());
    // At least one host poll must be waiting before teardown.
    ASSERT_TRUE(relay->waitForWaitingPolls(1));
    ASSERT_GT(networkThreads(), threadsBefore);
    app.reset();
    // Without the loop, as after the app's loop has ended: a network thread
    // left running would still be running when the application object goes.
    // A thread told to stop leaves the list a moment after it ended.
    const QDeadlineTimer settle(2000);
    // Polls the thread list for up to two seconds without running the event loop.
    while (networkThreads() > threadsBefore && !settle.hasExpired())
        QThread::msleep(5);
    EXPECT_LE(networkThreads(), threadsBefore);
    // The relay sees the host's poll end, long before its hold would.
    EXPECT_TRUE(QTest::qWaitFor([&] { return relay->waitingPolls() == 0; }, 5000));
}

TEST_F(RootFixture, TheHostAsksThePersonInTheWindowsCorner)
{
    app = std::make_unique<TessivoApp>(seams());
    app->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->window()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !relay->registrations().isEmpty(); }, 5000));
    // An incoming request from a peer, for the host to show to the person at the window.
    relay->queueCommand(u"in1"_s, u"incoming_request"_s,
                        {{"deviceId", "555666777"}, {"hostname", "Laptop"}, {"peerOs", "macos"}});
    QPushButton* accept = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Looks for a visible "接受" button anywhere under the window.
            for (QPushButton* b : app->window()->findChildren<QPushButton*>()) {
                if (b->text() == u"接受"_s && b->isVisible()) {
                    accept = b;
                }
            }
            return accept != nullptr;
        },
        5000))
        << "the root gave the host holder no prompt";
    EXPECT_EQ(accept->window(), app->window()) << "the desktop form floats inside the window";
    // The relay has no result until the button is clicked.
    EXPECT_FALSE(relay->resultFor(u"in1"_s).has_value()) << "answered before the person did";
    QTest::mouseClick(accept, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return relay->resultFor(u"in1"_s).has_value(); }, 5000));
    EXPECT_TRUE(relay->resultFor(u"in1"_s)->ok);
}

} // namespace
} // namespace tessivo
