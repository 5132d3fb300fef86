// The device actions that read the wake holder: the watched directory and
// the wake action's snack bars, over the real holders and fake services.
#include "ui/device_actions.h"

#include "app/holder_context.h"
#include "models/qt_printers.h"
#include "utils/platform_capabilities.h"
#include "providers/address_book_provider.h"
#include "providers/auth_provider.h"
#include "providers/connection_provider.h"
#include "providers/settings_provider.h"
#include "providers/wake_provider.h"
#include "services/bridge_test_fixture.h"
#include "services/desktop_wake_agent.h"
#include "services/wake_agent_channel.h"
#include "support/fake_biometric_authenticator.h"
#include "support/fake_wake_service.h"
#include "support/recording_process_runner.h"
#include "utils/endpoint_scope.h"
#include "widgets/snack_bar.h"
#include "widgets/snack_bar_host.h"

#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

// Fixture that builds the real providers over the bridge fixture's accounts, the fake wake rig and
// the recording runner, and registers them in a HolderContext attached to a window. The device
// actions are then called with `view`, a child of that window.
class DeviceWakeTest : public BridgeTest {
protected:
    // The order matters: accounts and the wake rig come up first, and settings are loaded before
    // auth binds to the server that settings report.
    void SetUp() override
    {
        startAccounts();
        // An ASSERT in SetUp ends the test at once if the fake wake service cannot start.
        ASSERT_TRUE(wakeRig.start());
        settings = std::make_unique<SettingsProvider>(*bridge, prefs);
        runTask(settings->loadSettings());
        auth = std::make_unique<AuthProvider>(*bridge, secure, prefs, biometrics, clock);
        // Auth is bound to the server read from settings here; the first test later changes that
        // server and checks what the directory shows.
        auth->bindServer(settings->signalingServer());
        connections = std::make_unique<ConnectionProvider>(*bridge);
        book = std::make_unique<AddressBookProvider>(prefs, clock);
        // Both the connect and total limits are 2000 ms, so a call that fails ends after at most
        // two seconds.
        api = wakeRig.makeApi({.connect = std::chrono::milliseconds(2000),
                               .total = std::chrono::milliseconds(2000)});
        const QString support = dir.filePath(u"support"_s);
        // The helper path and the support directory both lie inside the temporary directory. The
        // support lambda captures the path by value, so it outlives this scope.
        channel = std::make_unique<WakeAgentChannel>(std::make_unique<DesktopWakeAgent>(
            runner, dir.filePath(u"helper"_s), [support] { return support; },
            DesktopWakeAgentLimits{}, TargetPlatform::Linux));
        wake = std::make_unique<WakeProvider>(*api, *channel, prefs, clock, false);
        // The context only borrows these pointers; the fixture's unique_ptrs keep ownership.
        context.installBorrowed<SettingsProvider>(settings.get());
        context.installBorrowed<AuthProvider>(auth.get());
        context.installBorrowed<ConnectionProvider>(connections.get());
        context.installBorrowed<AddressBookProvider>(book.get());
        context.installBorrowed<WakeProvider>(wake.get());
        snacks = std::make_unique<SnackBarHost>(&window);
        // Every text the host shows is appended to snackTexts, which the wake test reads
        // afterwards.
        QObject::connect(snacks.get(), &SnackBarHost::shown,
                         [this](const QString& text) { snackTexts << text; });
        context.setSnackBars(snacks.get());
        context.attachTo(&window);
        // `view` is parented to the window, so the window deletes it; the fixture never frees it
        // directly.
        view = new QWidget(&window);
    }
    void TearDown() override
    {
        // Wake and auth are disposed while every provider and the context are still alive, before
        // the members are destroyed.
        wake->dispose();
        auth->dispose();
    }

    FakeBiometricAuthenticator biometrics;
    FakeWakeRig wakeRig;
    RecordingProcessRunner runner;
    QTemporaryDir dir;
    std::unique_ptr<SettingsProvider> settings;
    std::unique_ptr<AuthProvider> auth;
    std::unique_ptr<ConnectionProvider> connections;
    std::unique_ptr<AddressBookProvider> book;
    std::unique_ptr<WakeApi> api;
    std::unique_ptr<WakeAgentChannel> channel;
    std::unique_ptr<WakeProvider> wake;
    // The context is declared after the providers, so it is destroyed before them and never holds
    // a pointer to a provider that is already gone.
    HolderContext context;
    QWidget window;
    QWidget* view = nullptr;
    // `snacks` is declared after the window, so its unique_ptr deletes the host first, while its
    // parent window still exists.
    std::unique_ptr<SnackBarHost> snacks;
    QStringList snackTexts;
};

TEST_F(DeviceWakeTest, TheWatchedDirectoryTakesTheAccountListOnlyForItsServer)
{
    // One user with one device on the account, so the account part of the directory has exactly
    // one row.
    accounts->addUser(u"lin"_s, u"pw-123456"_s);
    accounts->addDevice(u"lin"_s, {{"device_id", "555555555"}, {"hostname", "Office"},
                                   {"platform", "linux"}});
    ASSERT_TRUE(runTask(auth->login(u"lin"_s, u"pw-123456"_s)));
    ASSERT_EQ(auth->devices().size(), 1);
    // The saved entry is scoped to the current server, so it belongs to the same directory as the
    // account's list.
    const std::optional<QString> scope = normalizedEndpointScope(settings->signalingServer());
    runTask(book->addEntry(u"Saved"_s, u"666666666"_s, scope));

    int changes = 0;
    const auto onChange = [&] { ++changes; };
    // The directory is asked for twice with the same callback. The `changes` counter later shows
    // that the second call added no second subscription.
    QList<DeviceDirectoryEntry> rows = watchDeviceDirectory(view, onChange);
    rows = watchDeviceDirectory(view, onChange);
    QStringList ids;
    for (const DeviceDirectoryEntry& row : rows) {
        ids << row.deviceId;
    }
    // The account's device comes first, then the address-book entry.
    EXPECT_EQ(ids, (QStringList{u"555555555"_s, u"666666666"_s}));
    EXPECT_TRUE(rows.first().accountOwned);

    // Adding a second entry must fire the callback exactly once.
    runTask(book->addEntry(u"Second"_s, u"777777777"_s, scope));
    EXPECT_EQ(changes, 1) << "one subscription however often the view asks";

    // Another server: the account's list is of the old one until re-bound.
    runTask(settings->updateSignalingServer(u"https://other.example.invalid"_s));
    EXPECT_EQ(changes, 2);
    // After the change, no row may be marked as owned by the account, because the account is still
    // bound to the old server.
    for (const DeviceDirectoryEntry& row : watchDeviceDirectory(view, onChange)) {
        EXPECT_FALSE(row.accountOwned) << row.deviceId.toStdString();
    }
}

TEST_F(DeviceWakeTest, WakeTellsTheOutcomeInASnackBar)
{
    // The account is bound first, then the rig gets an online, enabled agent and one target that
    // points at it. The refresh must then yield exactly that target.
    runTask(wake->bindAccount(u"u-1"_s, u"https://wake.example"_s));
    const QString agent = wakeRig.service.addAgent({{"online", true}, {"enabled", true}});
    wakeRig.service.addTarget({{"id", "t-1"}, {"agent_id", agent.toStdString()}});
    runTask(wake->refresh());
    ASSERT_EQ(wake->targets().size(), 1);

    runTask(wakeDevice(view, wake->targets().first()));
    // The success text is checked against the last snack shown.
    EXPECT_EQ(snackTexts.last(), u"开机信号已发出，电脑启动并运行Tessivo后会显示在线"_s);

    // Clearing the host removes the shown bar but leaves snackTexts as it is, so the count below
    // includes the first text.
    snacks->clear();

    // This is a copy of the real target with an id the fake service does not know, so the wake
    // request fails.
    WakeTarget unknown = wake->targets().first();
    unknown.id = u"t-gone"_s;
    runTask(wakeDevice(view, unknown));
    // There are exactly two texts: the success text and one failure text. Clearing the host
    // recorded nothing.
    ASSERT_EQ(snackTexts.size(), 2);
    // The failure text is the provider's error when it has one, otherwise the fixed fallback text.
    EXPECT_EQ(snackTexts.last(), wake->error().value_or(u"开机请求没有发出，请稍后重试"_s));
    EXPECT_NE(snackTexts.last(), snackTexts.first());
}

} // namespace
} // namespace tessivo::test
