// The account holder: start, staleness, the refresh timer, sign-out and deletion.
#include "providers/auth_provider_fixture.h"

#include "utils/endpoint_scope.h"

#include <functional>

using namespace Qt::StringLiterals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

class AuthStart : public AuthTest {};

TEST_F(AuthStart, Table)
{
    struct Case {
        const char* name;
        std::function<void(AuthEnv&)> arrange;
        std::function<void(AuthEnv&)> during; ///< runs when the first login request arrives
        bool signedIn;
        QString error; ///< empty: none
    };
    const Case cases[] = {
        {"valid saved session",
         [](AuthEnv& t) {
             // Row one's saved session is accepted. The local device id is padded with spaces, and
             // the checks further down expect only 222333444 in the list, so the local device is
             // left out even with surrounding whitespace.
             t.savedSession();
             t.accounts.addDevice(u"alice"_s, Json{{"device_id", " 500000007 "}, {"hostname", "me"}});
             t.accounts.addDevice(u"alice"_s, Json{{"device_id", "222333444"}, {"hostname", "Office"}});
         },
         {}, true, {}},
        {"expired session, good credentials",
         [](AuthEnv& t) {
             t.savedSession();
             // The saved session now fails, so start has to fall back to the stored credentials
             // for a silent re-login. The checks below expect the new token to reach the bridge.
             t.accounts.expireTokens();
             t.storeCredentials();
             t.accounts.addDevice(u"alice"_s, Json{{"device_id", "222333444"}, {"hostname", "Office"}});
         },
         {}, true, {}},
        {"expired session, no credentials",
         [](AuthEnv& t) {
             // Without stored credentials, an expired session ends start signed out. The error
             // shown is the service's expired message.
             t.savedSession();
             t.accounts.expireTokens();
         },
         {}, false, FakeAccountService::kExpiredMessage},
        {"expired session, refused credentials",
         [](AuthEnv& t) {
             t.savedSession();
             t.accounts.expireTokens();
             // The stored password is refused, yet the expected error is still the expired
             // message, not the bad-credentials one.
             t.storeCredentials(u"old"_s);
         },
         {}, false, FakeAccountService::kExpiredMessage},
        {"server change during the silent re-login",
         [](AuthEnv& t) {
             // There is no saved session here, only credentials, so start goes straight to the
             // silent login. That login is held so that `during` can switch servers while it is in
             // flight.
             t.storeCredentials();
             t.accounts.hold(u"/api/account/login"_s);
         },
         [](AuthEnv& t) {
             // Switching servers while the login is held means the late answer belongs to the old
             // server. This row expects no session and no error.
             t.auth->bindServer(u"https://other.example.invalid"_s);
             t.accounts.releaseHeld();
         },
         false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row builds its own AuthEnv, which shadows the fixture's inherited one, so no
        // server, store or clock state leaks from one row into the next.
        AuthEnv t;
        c.arrange(t);
        // A biometric record is planted in every row after arrange. Signed-in rows expect
        // hasBiometricSession to hold, and rows with an error expect the record to be removed.
        const QString bioRecord = record(AccountSession{u"old"_s, u"u-1"_s, u"alice"_s, u"Alice"_s});
        t.secure.setValue(AuthProvider::biometricSessionKey, bioRecord);
        // Snapshots the stored credentials, or an empty value when there are none, to show later
        // that no start path rewrites or deletes them.
        const QString credentials = t.secure.values().value(AuthProvider::credentialsKey);

        // The task is created but not awaited yet, so `during` can act while the login request is
        // held.
        auto started = t.auth->initialize();
        if (c.during) {
            // Polls for up to 5000 ms until exactly one request is held, which means the silent
            // login has reached the server.
            ASSERT_TRUE(QTest::qWaitFor([&] { return t.accounts.heldCount() == 1; }, 5000));
            c.during(t);
        }
        runTask(std::move(started));

        EXPECT_TRUE(t.auth->initialized());
        // notifiedInitialized records initialized() at each changed signal. Exactly one true
        // entry, with true last, means the flag flips once and never goes back.
        EXPECT_EQ(t.notifiedInitialized.count(true), 1) << "initialized turns true in one notification";
        EXPECT_TRUE(t.notifiedInitialized.last());
        EXPECT_FALSE(t.auth->busy());
        EXPECT_EQ(t.auth->session().has_value(), c.signedIn);
        EXPECT_EQ(t.auth->error().value_or(QString()), c.error);
        // The refresh timer runs exactly when start ended signed in.
        EXPECT_EQ(t.auth->autoRefreshRunning(), c.signedIn);
        EXPECT_EQ(t.secure.values().value(AuthProvider::credentialsKey), credentials)
            << "credentials are kept by every start";
        if (c.signedIn) {
            const QList<AccountDevice> devices = t.auth->devices();
            ASSERT_EQ(devices.size(), 1);
            EXPECT_EQ(devices.at(0).deviceId, u"222333444"_s);
            // The device list is tagged with the normalized scope of the server it came from.
            // Later staleness checks compare against this scope.
            EXPECT_EQ(t.auth->devicesScope(), normalizedEndpointScope(t.serverUrl()));
            EXPECT_TRUE(t.auth->hasBiometricSession());
            // The bridge's saved token must match the in-memory one, so a silent re-login writes
            // its fresh token back.
            EXPECT_EQ(runTask(t.bridge->getSavedAccountSession())->token, t.auth->session()->token);
        } else {
            EXPECT_TRUE(t.auth->devices().isEmpty());
            EXPECT_FALSE(t.auth->devicesScope().has_value());
            EXPECT_FALSE(t.savedOnBridge());
        }
        // Only rows that expect an error check that the biometric record was removed.
        if (!c.error.isEmpty()) {
            // An expired login clears the biometric record with the session.
            EXPECT_FALSE(t.secure.values().contains(AuthProvider::biometricSessionKey));
            EXPECT_FALSE(t.auth->hasBiometricSession());
        }
    }
}

// The keychain becomes unreadable after a session and credentials were stored. Start must still
// finish with a single true notification, no session and no timer registered on the fake clock.
TEST_F(AuthStart, UnreadableKeychainStartsSignedOut)
{
    savedSession();
    storeCredentials();
    secure.setUnavailable(true);
    start();
    EXPECT_TRUE(auth->initialized());
    EXPECT_EQ(notifiedInitialized, QList<bool>{true});
    EXPECT_FALSE(auth->session().has_value());
    EXPECT_FALSE(auth->autoRefreshRunning());
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

// Writes to the secure store fail, so the re-login is held only in memory. The device list still
// loads, kKeychainText is then the error, and the bridge keeps no session.
TEST_F(AuthStart, ASilentReloginKeptInMemoryOnlySaysSoAfterTheDeviceLoad)
{
    storeCredentials();
    accounts.addDevice(u"alice"_s, Json{{"device_id", "222333444"}});
    secure.setFailWrites(true);
    start();
    ASSERT_TRUE(auth->session().has_value());
    EXPECT_EQ(auth->devices().size(), 1) << "the device load ran";
    EXPECT_EQ(errorText(), kKeychainText) << "the session will not survive a restart";
    EXPECT_FALSE(savedOnBridge());
}

class AuthStaleness : public AuthTest {};

// A device load is held while the server changes. bindServer clears busy at once, the late list is
// discarded along with the scope, and the session survives.
TEST_F(AuthStaleness, ServerChangeDuringADeviceLoadDropsTheLateList)
{
    signIn();
    ASSERT_TRUE(auth->devicesScope().has_value());
    accounts.addDevice(u"alice"_s, Json{{"device_id", "222333444"}});
    accounts.hold(u"/api/account/devices"_s);
    auto refresh = auth->refreshDevices();
    ASSERT_TRUE(QTest::qWaitFor([&] { return accounts.heldCount() == 1; }, 5000));
    auth->bindServer(u"https://other.example.invalid"_s);
    EXPECT_FALSE(auth->busy()) << "the new server owns busy";
    accounts.releaseHeld();
    runTask(std::move(refresh));
    EXPECT_TRUE(auth->devices().isEmpty());
    EXPECT_FALSE(auth->devicesScope().has_value());
    EXPECT_TRUE(auth->session().has_value()) << "a server change keeps the session";

    // The same server again is no change: nothing is dropped.
    runTask(auth->refreshDevices());
    ASSERT_EQ(auth->devices().size(), 1);
    const int before = notifiedInitialized.size();
    // This differs from the bound URL only in scheme case and a trailing slash, and the test
    // expects it to count as the same server. The devices stay and no changed signal fires.
    auth->bindServer(u"HTTPS://other.example.invalid/"_s);
    EXPECT_EQ(auth->devices().size(), 1);
    EXPECT_EQ(notifiedInitialized.size(), before) << "bindServer never notifies";
}

// A logout runs while a refresh is held. Once released, the refresh must write nothing back: no
// session, devices, busy flag or error.
TEST_F(AuthStaleness, SignOutDuringARefreshLeavesEverythingToTheSignOut)
{
    signIn();
    accounts.hold(u"/api/account/devices"_s);
    auto refresh = auth->refreshDevices();
    ASSERT_TRUE(QTest::qWaitFor([&] { return accounts.heldCount() == 1; }, 5000));
    EXPECT_TRUE(auth->busy());
    runTask(auth->logout());
    accounts.releaseHeld();
    runTask(std::move(refresh));
    EXPECT_FALSE(auth->session().has_value());
    EXPECT_TRUE(auth->devices().isEmpty());
    EXPECT_FALSE(auth->busy());
    EXPECT_FALSE(auth->error().has_value());
}

TEST_F(AuthStaleness, TimerRunsOnlySignedInAndSkipsATickWhileBusy)
{
    start();
    EXPECT_FALSE(auth->autoRefreshRunning());
    // Advancing two intervals while signed out must send no device request, because the timer only
    // starts with a session.
    clock.advance(AuthProvider::refreshIntervalMs * 2);
    EXPECT_EQ(deviceRequests(), 0) << "no timer signed out";

    signIn();
    ASSERT_TRUE(auth->autoRefreshRunning());
    const int afterSignIn = deviceRequests();
    clock.advance(AuthProvider::refreshIntervalMs);
    // One tick is expected to add two requests. The test then waits for busy to clear before
    // counting device requests.
    ASSERT_TRUE(server.waitForRequests(server.requests().size() + 2)); // presence, devices
    ASSERT_TRUE(QTest::qWaitFor([&] { return !auth->busy(); }, 5000));
    EXPECT_EQ(deviceRequests(), afterSignIn + 1);

    // A refresh in flight: the next tick starts nothing beside it.
    accounts.hold(u"/api/account/devices"_s);
    auto manual = auth->refreshDevices();
    ASSERT_TRUE(QTest::qWaitFor([&] { return accounts.heldCount() == 1; }, 5000));
    clock.advance(AuthProvider::refreshIntervalMs);
    QTest::qWait(100);
    EXPECT_EQ(accounts.heldCount(), 1);
    accounts.releaseHeld();
    runTask(std::move(manual));
    // Two more device requests in total: the earlier tick and the manual refresh, none from the
    // skipped tick.
    EXPECT_EQ(deviceRequests(), afterSignIn + 2);
}

// Each way of ending the session must leave nothing running. There must be no session, no auto
// refresh, no active fake-clock timer and no busy flag.
TEST_F(AuthStaleness, EverySignOutPathStopsTheTimer)
{
    const struct {
        const char* name;
        std::function<void(AuthEnv&)> signOut;
    } cases[] = {
        {"logout", [](AuthEnv& t) { runTask(t.auth->logout()); }},
        {"deletion", [](AuthEnv& t) { EXPECT_TRUE(runTask(t.auth->deleteAccount(u"pw"_s))); }},
        {"expired login", [](AuthEnv& t) {
             t.accounts.expireTokens();
             // Replacing the credentials with an empty object means the silent re-login cannot
             // succeed, so this refresh ends in a sign-out.
             t.secure.setValue(AuthProvider::credentialsKey, u"{}"_s);
             runTask(t.auth->refreshDevices());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuthEnv t;
        t.signIn();
        ASSERT_TRUE(t.auth->autoRefreshRunning());
        c.signOut(t);
        EXPECT_FALSE(t.auth->session().has_value());
        EXPECT_FALSE(t.auth->autoRefreshRunning());
        EXPECT_EQ(t.clock.activeTimerCount(), 0);
        EXPECT_FALSE(t.auth->busy());
    }
}

// An expired token during a refresh triggers one silent re-login. That gives a new token, no error
// and two login requests in total, the sign-in plus the re-login.
TEST_F(AuthStaleness, ExpiredLoginInARefreshSignsInAgainOnce)
{
    signIn();
    const QString first = auth->session()->token;
    accounts.expireTokens();
    runTask(auth->refreshDevices());
    ASSERT_TRUE(auth->session().has_value());
    EXPECT_NE(auth->session()->token, first);
    EXPECT_FALSE(auth->error().has_value());
    EXPECT_EQ(server.requestsTo(u"/api/account/login"_s).size(), 2);

    // A failure that is not an expired login is only shown.
    accounts.script(u"/api/account/devices"_s, 500, R"({"message":"服务器维护中"})");
    runTask(auth->refreshDevices());
    EXPECT_EQ(errorText(), u"服务器维护中"_s);
    EXPECT_TRUE(auth->session().has_value());
    EXPECT_FALSE(auth->busy());
}

class AuthExit : public AuthTest {};

// The exit callback throws in every row. It must run once, while the session is still in memory
// and on the bridge. Logout and the expired refresh rethrow and keep the session, while deletion
// still signs out and reports a note.
TEST_F(AuthExit, SeesTheSessionAndItsFailureDecides)
{
    const struct {
        const char* name;
        std::function<void(AuthEnv&)> run; ///< with a failing callback
        bool signedInAfter;
    } cases[] = {
        {"logout passes the failure on, nothing cleared",
         [](AuthEnv& t) { runTaskExpectingError<std::runtime_error>(t.auth->logout()); }, true},
        {"deletion succeeds with a note",
         [](AuthEnv& t) {
             EXPECT_TRUE(runTask(t.auth->deleteAccount(u"pw"_s)));
             EXPECT_EQ(t.errorText(), u"账号已删除，本机助手停止状态请在通知栏核对"_s);
         },
         false},
        {"expired login: refresh passes it on, nothing cleared",
         [](AuthEnv& t) {
             t.accounts.expireTokens();
             t.secure.setValue(AuthProvider::credentialsKey, u"{}"_s);
             runTaskExpectingError<std::runtime_error>(t.auth->refreshDevices());
             EXPECT_FALSE(t.auth->busy());
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuthEnv t;
        t.signIn();
        int calls = 0;
        bool sawSession = false;
        t.auth->setOnAccountExit([&]() -> QCoro::Task<> {
            ++calls;
            sawSession = t.auth->session().has_value() && t.savedOnBridge();
            throw std::runtime_error("wake work not stopped");
            co_return;
        });
        c.run(t);
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(sawSession);
        EXPECT_EQ(t.auth->session().has_value(), c.signedInAfter);
        EXPECT_EQ(t.savedOnBridge(), c.signedInAfter);
    }

    // A passing callback is awaited before the clean-up.
    AuthEnv t;
    t.signIn();
    bool sawSession = false;
    t.auth->setOnAccountExit([&]() -> QCoro::Task<> {
        // The sleep parks the callback on the fake clock. advance(1) resumes it, and the session
        // must still be there at that point, because clean-up waits for the callback.
        co_await t.clock.sleep(0);
        sawSession = t.auth->session().has_value();
    });
    auto out = t.auth->logout();
    t.clock.advance(1);
    runTask(std::move(out));
    EXPECT_TRUE(sawSession);
    EXPECT_FALSE(t.auth->session().has_value());
}

// The exit callback sleeps 1000 ms. Logout must set busy and notify before its first await, and a
// second logout in that window must not run the callback again.
TEST_F(AuthExit, SignOutIsBusyWhileTheHelperStopsAndASecondPressIsRefused)
{
    signIn();
    int exits = 0;
    auth->setOnAccountExit([&]() -> QCoro::Task<> {
        ++exits;
        co_await clock.sleep(1000);
    });
    QList<bool> busyNotified;
    QObject watching;
    QObject::connect(auth.get(), &AuthProvider::changed, &watching, [&] { busyNotified << auth->busy(); });
    auto first = auth->logout();
    EXPECT_TRUE(auth->busy());
    EXPECT_EQ(busyNotified, QList<bool>{true}) << "views learn it at once";
    // This second logout is started while the first one waits, and the exit count below shows it
    // was refused.
    auto second = auth->logout();
    clock.advance(1000);
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(auth->busy());
    EXPECT_FALSE(auth->session().has_value());

    // Once it ended, signing out again is possible.
    signIn();
    auto again = auth->logout();
    clock.advance(1000);
    runTask(std::move(again));
    EXPECT_EQ(exits, 2);
}

// The expired refresh reaches the exit callback, and that callback signs in anew. Clearing the
// expired session must not wipe this newer one: it stays saved, and the timer keeps running.
TEST_F(AuthExit, ALoginDuringTheExpiredClearingWins)
{
    signIn();
    accounts.expireTokens();
    secure.setValue(AuthProvider::credentialsKey, u"{}"_s);
    auth->setOnAccountExit([this]() -> QCoro::Task<> {
        co_await auth->login(u"alice"_s, u"pw"_s);
    });
    runTask(auth->refreshDevices());
    ASSERT_TRUE(auth->session().has_value()) << "the newer sign-in is not cleared";
    EXPECT_TRUE(savedOnBridge());
    EXPECT_FALSE(auth->error().has_value());
    EXPECT_FALSE(auth->busy());
    EXPECT_TRUE(auth->autoRefreshRunning());
}

class AuthDeletion : public AuthTest {};

// Deletion is checked signed out, without a bridge session, with a wrong password and with
// success. Every row, refused or not, must notify at least once and leave busy false.
TEST_F(AuthDeletion, Table)
{
    const struct {
        const char* name;
        std::function<void(AuthEnv&)> arrange;
        QString password;
        bool result;
        QString error;
    } cases[] = {
        {"signed out", [](AuthEnv&) {}, u"pw"_s, false, u"当前未登录"_s},
        {"no saved bridge session",
         [](AuthEnv& t) {
             t.signIn();
             // Clears only the bridge's copy while the provider still holds the session in memory.
             // Deletion is then refused before any request.
             runTask(t.bridge->clearSavedAccountSession());
         },
         u"pw"_s, false, u"登录状态已失效，请重新登录后再试"_s},
        {"wrong password", [](AuthEnv& t) { t.signIn(); }, u"nope"_s, false,
         FakeAccountService::kWrongPassword},
        {"success", [](AuthEnv& t) { t.signIn(); }, u"pw"_s, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuthEnv t;
        t.bio.kinds = {BiometricKind::face};
        c.arrange(t);
        const bool signedIn = t.auth->session().has_value();
        if (signedIn) {
            // Biometrics are enabled when signed in, so success can be shown to switch them off
            // and failed rows to keep them.
            ASSERT_TRUE(runTask(t.auth->setBiometricEnabled(true)));
        }
        const int notifications = t.notifiedInitialized.size();
        EXPECT_EQ(runTask(t.auth->deleteAccount(c.password)), c.result);
        EXPECT_EQ(t.auth->error().value_or(QString()), c.error);
        EXPECT_FALSE(t.auth->busy());
        EXPECT_GT(t.notifiedInitialized.size(), notifications);
        // A session remains only when there was one and the deletion failed.
        EXPECT_EQ(t.auth->session().has_value(), signedIn && !c.result);
        if (c.result) {
            EXPECT_TRUE(t.accounts.user(u"alice"_s)->deleted);
            EXPECT_FALSE(t.savedOnBridge());
            // Success empties the secure store entirely. Any keys left over are joined into the
            // failure message.
            EXPECT_TRUE(t.secure.values().isEmpty()) << t.secure.values().keys().join(u' ').toStdString();
            EXPECT_EQ(t.prefs.getBool(AuthProvider::biometricEnabledKey), false);
            EXPECT_FALSE(t.auth->biometricEnabled());
            EXPECT_FALSE(t.auth->hasBiometricSession());
        } else if (signedIn) {
            EXPECT_TRUE(t.auth->biometricEnabled());
            EXPECT_TRUE(t.secure.values().contains(AuthProvider::credentialsKey));
        }
    }
}

} // namespace

namespace {

class AuthSignIn : public AuthTest {};

// Register and login are run from a started provider. The error field is empty on success, and
// sessionKept covers a sign-in that succeeded before a later step failed.
TEST_F(AuthSignIn, Table)
{
    const struct {
        const char* name;
        std::function<QCoro::Task<bool>(AuthEnv&)> run;
        QString error;      ///< empty: signed in
        bool sessionKept;   ///< the session stays although the result is false
    } cases[] = {
        {"register", [](AuthEnv& t) { return t.auth->registerAccount(u"carol"_s, u"pw2"_s, u"Carol"_s); },
         {}, true},
        {"name taken", [](AuthEnv& t) { return t.auth->registerAccount(u"alice"_s, u"x"_s, {}); },
         FakeAccountService::kUsernameTaken, false},
        {"wrong password", [](AuthEnv& t) { return t.auth->login(u"alice"_s, u"nope"_s); },
         FakeAccountService::kBadCredentials, false},
        {"device list fails after the sign-in",
         [](AuthEnv& t) {
             // The login itself succeeds but the device list fails. The result is false and the
             // message is shown, yet the session stays and is saved on the bridge.
             t.accounts.script(u"/api/account/devices"_s, 500, R"({"message":"服务器维护中"})");
             return t.auth->login(u"alice"_s, u"pw"_s);
         },
         u"服务器维护中"_s, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuthEnv t;
        t.start();
        const bool ok = runTask(c.run(t));
        EXPECT_EQ(ok, c.error.isEmpty());
        EXPECT_EQ(t.auth->error().value_or(QString()), c.error);
        EXPECT_FALSE(t.auth->busy());
        EXPECT_EQ(t.auth->session().has_value(), c.sessionKept);
        EXPECT_EQ(t.savedOnBridge(), c.sessionKept);
        // Only a whole success keeps the credentials and starts the timer.
        EXPECT_EQ(t.secure.values().contains(AuthProvider::credentialsKey), ok);
        EXPECT_EQ(t.auth->autoRefreshRunning(), ok);
        if (ok) {
            EXPECT_EQ(t.auth->session()->displayName, u"Carol"_s);
            EXPECT_EQ(t.secure.values().value(AuthProvider::credentialsKey),
                      uR"({"u":"carol","p":"pw2"})"_s);
        }
    }
}

// A login is not refused while a refresh holds busy. Both the held devices request and the new
// login reach the server, making two held requests and two logins in total.
TEST_F(AuthSignIn, ASignInIsNotRefusedWhileBusy)
{
    signIn();
    accounts.hold(u"/api/account/devices"_s);
    auto refresh = auth->refreshDevices();
    ASSERT_TRUE(QTest::qWaitFor([&] { return accounts.heldCount() == 1; }, 5000));
    ASSERT_TRUE(auth->busy());
    auto again = auth->login(u"alice"_s, u"pw"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return accounts.heldCount() == 2; }, 5000))
        << "the sign-in went ahead";
    accounts.releaseHeld();
    EXPECT_TRUE(runTask(std::move(again)));
    runTask(std::move(refresh));
    EXPECT_FALSE(auth->busy());
    EXPECT_EQ(server.requestsTo(u"/api/account/login"_s).size(), 2);
}

// dispose stops the timer, and a later refresh that succeeds must not start it again.
TEST_F(AuthSignIn, DisposeStopsTheTimerForGood)
{
    signIn();
    ASSERT_TRUE(auth->autoRefreshRunning());
    auth->dispose();
    EXPECT_FALSE(auth->autoRefreshRunning());
    EXPECT_EQ(clock.activeTimerCount(), 0);
    runTask(auth->refreshDevices());
    EXPECT_FALSE(auth->autoRefreshRunning());
}

} // namespace
