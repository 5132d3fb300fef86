// A restart over the real stores: the holders of a first run sign in, switch
// biometrics on, save a device and a setting; new holders in a second process
// restore all of it from the preferences file and the keyring.
#include "platform/keychain_secure_store.h"
#include "platform/qsettings_preferences.h"
#include "providers/address_book_provider.h"
#include "providers/auth_provider.h"
#include "providers/settings_provider.h"
#include "utils/endpoint_scope.h"

#include "services/bridge_test_fixture.h"
#include "support/child_test_run.h"
#include "support/dbus_keyring_session.h"
#include "support/fake_biometric_authenticator.h"

#include <QEventLoop>
#include <QTimer>

#include <memory>
#include <type_traits>

using namespace Qt::StringLiterals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

// The child's role variable. Its value, "first" or "second", picks the phase that child runs.
const QString kPhase = u"TESSIVO_RESTART_PHASE"_s;
// Carries the loopback account server's URL from the parent to both children.
const QString kServer = u"TESSIVO_RESTART_SERVER"_s;

/// runTask on a real event loop: the keychain's answers arrive only through
/// QEventLoop::exec, not through the test's polling wait.
template <typename T> T run(QCoro::Task<T> task)
{
    // Drives the task and, if it has not finished, runs a QEventLoop that checks every 5 ms for
    // completion and gives up after 30 s. A task still unfinished then throws TaskTimedOut, and a
    // task that failed rethrows its own error.
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    detail::driveTask<T>(std::move(task), outcome);
    if (!outcome->done) {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (outcome->done) {
                loop.quit();
            }
        });
        poll.start(5);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!outcome->done) {
        throw TaskTimedOut();
    }
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*outcome->value);
    }
}

/// One run of the app's holders over the real stores of this child's home.
void runPhase(const QString& phase)
{
    // The scope is derived from the same server URL, so the saved device and the book entry can be
    // matched across both phases.
    const QString server = qEnvironmentVariable(kServer.toUtf8().constData());
    const std::optional<QString> scope = normalizedEndpointScope(server);
    // Both phases share the preferences file under the child's HOME. This file is what carries the
    // settings from the first run to the second.
    QSettingsPreferences prefs(qEnvironmentVariable("HOME") + u"/prefs.ini"_s);
    KeychainSecureStore secure(u"Tessivo"_s, std::chrono::seconds(20));
    FakeClock clock;
    FakeRandomSource random;
    QtHttpClientFactory http;
    FakeDeviceNameSource names;
    FakeBiometricAuthenticator bio;
    if (phase == u"first"_s) {
        // The device id is set only in the first phase, so the second phase must read it back from
        // the file.
        prefs.setString(bridge_keys::deviceId, u"500000007"_s);
    }
    TessivoBridgeService bridge({prefs, secure, clock, random, http, names}, testBuildSettings(),
                                testLimits());
    SettingsProvider settings(bridge, prefs);
    AuthProvider auth(bridge, secure, prefs, bio, clock);
    AddressBookProvider book(prefs, clock);
    // The root's rule: the account follows the server setting.
    QObject::connect(&settings, &SettingsProvider::changed, &auth,
                     [&] { auth.bindServer(settings.signalingServer()); });
    auth.bindServer(settings.signalingServer());
    run(settings.loadSettings());
    run(auth.initialize());
    run(book.load());

    // The first run starts without a session. It then sets the server and theme, signs in, enables
    // biometrics and saves one device.
    if (phase == u"first"_s) {
        EXPECT_FALSE(auth.session().has_value());
        run(settings.updateSignalingServer(server));
        run(settings.setTheme(u"dark"_s));
        EXPECT_TRUE(run(auth.login(u"alice"_s, u"pw"_s)));
        EXPECT_TRUE(run(auth.setBiometricEnabled(true)));
        run(book.addEntry(u"Office"_s, u"222333444"_s, scope, u"办公"_s, u"windows"_s));
        EXPECT_FALSE(auth.error().has_value()) << auth.error().value_or(QString()).toStdString();
        return;
    }

    // The second run must restore every value the first run saved, without signing in again.
    EXPECT_EQ(normalizedEndpointScope(settings.signalingServer()), scope);
    EXPECT_EQ(settings.theme(), u"dark"_s);
    ASSERT_TRUE(auth.session().has_value());
    EXPECT_EQ(auth.session()->username, u"alice"_s);
    // The display name comes from the account service's user record added by the parent, not from
    // anything this run typed.
    EXPECT_EQ(auth.session()->displayName, u"Alice"_s);
    const QList<AccountDevice> devices = auth.devices();
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(devices.at(0).deviceId, u"222333444"_s);
    EXPECT_EQ(auth.devicesScope(), scope);
    EXPECT_TRUE(auth.biometricEnabled());
    EXPECT_TRUE(auth.hasBiometricSession());
    ASSERT_EQ(book.allEntries().size(), 1);
    EXPECT_EQ(book.allEntries().at(0).alias, u"Office"_s);
    EXPECT_EQ(book.allEntries().at(0).group, u"办公"_s);
    EXPECT_TRUE(book.containsDevice(u"222333444"_s, scope));

    // The biometric record holds the session across a sign-out too.
    run(auth.logout());
    EXPECT_TRUE(run(auth.loginWithBiometrics()));
    EXPECT_EQ(auth.session()->username, u"alice"_s);
}

// The parent starts the keyring and the account server, then runs each phase in a child process
// with that environment.
TEST(AuthRestart, NewHoldersRestoreTheSessionDevicesBiometricsSavedDeviceAndSettings)
{
    // A non-empty role means this process is a child, so it runs only its phase.
    const QString phase = childTestRole(kPhase);
    if (!phase.isEmpty()) {
        runPhase(phase);
        return;
    }
    // A private D-Bus keyring session; its environment is passed to both children, so the second
    // child sees what the first stored.
    DbusKeyringSession keyring;
    ASSERT_TRUE(keyring.isRunning()) << keyring.error().toStdString();
    LoopbackServer server;
    ASSERT_TRUE(server.listen());
    FakeAccountService accounts(server);
    accounts.addUser(u"alice"_s, u"pw"_s, u"Alice"_s);
    accounts.addDevice(u"alice"_s, Json{{"device_id", "222333444"}, {"hostname", "Office"}});

    QProcessEnvironment env = keyring.environment();
    env.insert(kServer, server.url(QString()).toString());
    // The children run one after the other, first then second. A failed expectation inside a child
    // shows here as a non-zero exit along with its output.
    for (const QString& run : {u"first"_s, u"second"_s}) {
        SCOPED_TRACE(run.toStdString());
        const ChildTestResult child = runCurrentTestInChild(env, kPhase, run);
        EXPECT_EQ(child.exitCode, 0) << child.output.toStdString();
    }
    // Exactly one login request across both runs proves the second run restored its session
    // instead of signing in.
    EXPECT_EQ(server.requestsTo(u"/api/account/login"_s).size(), 1)
        << "the second run signs in from the saved session";
}

} // namespace
