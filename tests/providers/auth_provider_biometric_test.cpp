// The account holder's biometric sign-in, store failures, records and logs.
#include "providers/auth_provider_fixture.h"

#include "platform/linux/fprintd_authenticator.h"
#include "support/fake_fprintd.h"
#include "support/private_dbus_bus.h"
#include "utils/debug_log.h"
#include "utils/spawn.h"

#include <QTemporaryDir>

#include <functional>

using namespace Qt::StringLiterals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

// Each table row below builds its own AuthEnv, so rows share no stores.
class AuthBiometric : public AuthTest {};

TEST_F(AuthBiometric, LabelTable)
{
    using K = BiometricKind;
    // Rows give device support, the enrolled kinds and whether queries fail. Availability needs
    // support, a kind and working queries. The face label wins whenever face is enrolled, and the
    // generic label appears with nothing enrolled or with failing queries.
    const struct {
        const char* name;
        bool supported;
        QList<K> kinds;
        bool fail;
        bool available;
        QString label;
    } cases[] = {
        {"nothing enrolled", true, {}, false, false, u"生物识别"_s},
        {"fingerprint", true, {K::fingerprint}, false, true, u"Touch ID"_s},
        {"face", true, {K::face}, false, true, u"面容识别"_s},
        {"face before fingerprint", true, {K::fingerprint, K::face}, false, true, u"面容识别"_s},
        {"unsupported device keeps the kind's name", false, {K::fingerprint}, false, false,
         u"Touch ID"_s},
        {"failing queries", true, {K::face}, true, false, u"生物识别"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuthEnv t;
        t.bio.supported = c.supported;
        t.bio.kinds = c.kinds;
        t.bio.failQueries = c.fail;
        t.start();
        EXPECT_EQ(t.auth->biometricAvailable(), c.available);
        EXPECT_EQ(t.auth->biometricLabel(), c.label);
    }
}

TEST_F(AuthBiometric, SignInTable)
{
    // enabled turns on the stored switch. session issues a token the account service accepts, so a
    // restored record can sign in.
    const auto enabled = [](AuthEnv& t) { t.prefs.setBool(AuthProvider::biometricEnabledKey, true); };
    const auto session = [](AuthEnv& t) {
        return AccountSession{t.accounts.issueToken(u"alice"_s), u"u-1"_s, u"alice"_s, u"Alice"_s};
    };
    const struct {
        const char* name;
        /// Gives the token the restored session must hold (empty: none).
        std::function<QString(AuthEnv&)> arrange;
        QString error; ///< empty: success
    } cases[] = {
        {"switch off", [](AuthEnv&) { return QString(); }, u"未开启Touch ID登录"_s},
        {"no biometrics",
         [&](AuthEnv& t) {
             enabled(t);
             t.bio.kinds.clear();
             return QString();
         },
         u"当前设备不可用生物识别"_s},
        {"declined prompt",
         [&](AuthEnv& t) {
             enabled(t);
             t.bio.confirm = false;
             return QString();
         },
         u"Touch ID验证失败"_s},
        {"no record",
         [&](AuthEnv& t) {
             enabled(t);
             return QString();
         },
         u"未找到可用的生物识别登录凭据，请先账号登录一次"_s},
        {"unusable record",
         [&](AuthEnv& t) {
             enabled(t);
             // A numeric user_id makes the record unusable, giving the same message as no record
             // at all.
             t.secure.setValue(AuthProvider::biometricSessionKey, uR"({"token":"x","user_id":5})"_s);
             return QString();
         },
         u"未找到可用的生物识别登录凭据，请先账号登录一次"_s},
        {"restored record",
         [&](AuthEnv& t) {
             enabled(t);
             const AccountSession stored = session(t);
             t.secure.setValue(AuthProvider::biometricSessionKey, record(stored));
             // With both records present, the secure one wins: its token is expected, not the
             // token issued for the fallback.
             t.prefs.setString(AuthProvider::biometricFallbackKey, record(session(t)));
             return stored.token;
         },
         {}},
        {"old plain record when the secure one is missing",
         [&](AuthEnv& t) {
             enabled(t);
             const AccountSession plain = session(t);
             // Without a secure record, the plain fallback record in preferences is still read.
             t.prefs.setString(AuthProvider::biometricFallbackKey, record(plain));
             return plain.token;
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuthEnv t;
        const QString token = c.arrange(t);
        t.start();
        // Writes are cleared after start, so the last check proves that no sign-in path writes the
        // plain fallback record.
        t.prefs.clearWrites();
        const int notifications = t.notifiedInitialized.size();
        const bool ok = runTask(t.auth->loginWithBiometrics());
        EXPECT_EQ(ok, c.error.isEmpty());
        EXPECT_EQ(t.auth->error().value_or(QString()), c.error);
        EXPECT_FALSE(t.auth->busy());
        EXPECT_EQ(t.notifiedInitialized.size(), notifications + 2) << "busy on, then the end";
        EXPECT_EQ(t.auth->session().has_value(), ok);
        if (ok) {
            EXPECT_EQ(t.auth->session()->token, token);
            EXPECT_EQ(t.bio.reasons().last(), u"使用Touch ID登录Tessivo"_s);
            EXPECT_EQ(runTask(t.bridge->getSavedAccountSession())->token, token);
            // A successful sign-in saves the session on the bridge and starts automatic refresh.
            EXPECT_TRUE(t.auth->autoRefreshRunning());
        }
        EXPECT_FALSE(t.prefs.writes().contains(u"set "_s + AuthProvider::biometricFallbackKey));
    }
}

TEST_F(AuthBiometric, SwitchTable)
{
    // The off row switches on first and plants a fallback record. Every row must end with no
    // fallback record, and only a successful switch-on leaves a secure record equal to the current
    // session.
    const struct {
        const char* name;
        std::function<void(AuthEnv&)> arrange;
        bool on;
        QString error; ///< empty: switched
    } cases[] = {
        {"on", [](AuthEnv& t) { t.signIn(); }, true, {}},
        {"off", [](AuthEnv& t) {
             t.signIn();
             ASSERT_TRUE(runTask(t.auth->setBiometricEnabled(true)));
             t.prefs.setString(AuthProvider::biometricFallbackKey, u"{}"_s);
         }, false, {}},
        {"on signed out", [](AuthEnv&) {}, true, u"请先登录账号再开启生物识别登录"_s},
        {"on without biometrics", [](AuthEnv& t) {
             t.signIn();
             t.bio.checkable = false;
         }, true, u"当前设备未检测到可用的人脸/指纹识别"_s},
        {"declined prompt", [](AuthEnv& t) {
             t.signIn();
             t.bio.confirm = false;
         }, true, u"未通过Touch ID验证"_s},
        {"sign-out during the prompt", [](AuthEnv& t) {
             t.signIn();
             t.bio.hold();
             // The prompt starts a sign-out and answers yes only after it ends, so the switch
             // finds the session gone and refuses.
             t.bio.onPrompt = [&t] {
                 spawn([&t]() -> QCoro::Task<> {
                     co_await t.auth->logout();
                     t.bio.answer(true);
                 }, u"sign-out"_s);
             };
         }, true, u"请先登录账号再开启生物识别登录"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuthEnv t;
        c.arrange(t);
        const bool ok = runTask(t.auth->setBiometricEnabled(c.on));
        EXPECT_EQ(ok, c.error.isEmpty());
        EXPECT_EQ(t.auth->error().value_or(QString()), c.error);
        EXPECT_EQ(t.auth->biometricEnabled(), ok && c.on);
        // The stored switch is written only on success, and a refused row leaves the key absent.
        EXPECT_EQ(t.prefs.getBool(AuthProvider::biometricEnabledKey), ok ? std::optional(c.on)
                                                                          : std::nullopt);
        const bool recorded = ok && c.on;
        EXPECT_EQ(t.secure.values().contains(AuthProvider::biometricSessionKey), recorded);
        EXPECT_EQ(t.auth->hasBiometricSession(), recorded);
        EXPECT_FALSE(t.prefs.contains(AuthProvider::biometricFallbackKey));
        if (recorded) {
            EXPECT_EQ(t.secure.values().value(AuthProvider::biometricSessionKey),
                      record(*t.auth->session()));
            EXPECT_EQ(t.bio.reasons().last(), u"验证身份以开启Touch ID登录"_s);
        }
    }
}

TEST_F(AuthBiometric, SignOutKeepsARecordOnlyWithTheSwitchOn)
{
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "switch on" : "switch off");
        AuthEnv t;
        t.signIn();
        if (on) {
            ASSERT_TRUE(runTask(t.auth->setBiometricEnabled(true)));
        } else {
            // With the switch off, records planted by hand must be removed by sign-out.
            t.secure.setValue(AuthProvider::biometricSessionKey, record(*t.auth->session()));
            t.prefs.setString(AuthProvider::biometricFallbackKey, record(*t.auth->session()));
        }
        const AccountSession signedOut = *t.auth->session();
        runTask(t.auth->logout());
        EXPECT_FALSE(t.auth->session().has_value());
        EXPECT_FALSE(t.savedOnBridge());
        EXPECT_FALSE(t.secure.values().contains(AuthProvider::credentialsKey));
        EXPECT_FALSE(t.prefs.contains(AuthProvider::biometricFallbackKey));
        EXPECT_EQ(t.auth->hasBiometricSession(), on);
        if (on) {
            EXPECT_EQ(t.secure.values().value(AuthProvider::biometricSessionKey), record(signedOut));
            // The next start is signed out and the record signs in again.
            AuthEnv& same = t;
            // A new holder on the same stores and clock models the next start of the app.
            same.auth = std::make_unique<AuthProvider>(*same.bridge, same.secure, same.prefs,
                                                       same.bio, same.clock);
            same.start();
            EXPECT_FALSE(same.auth->session().has_value());
            EXPECT_TRUE(same.auth->hasBiometricSession());
            EXPECT_TRUE(runTask(same.auth->loginWithBiometrics()));
            EXPECT_EQ(same.auth->session()->token, signedOut.token);
        } else {
            EXPECT_FALSE(t.secure.values().contains(AuthProvider::biometricSessionKey));
        }
    }
}

// A fingerprint daemon that takes calls and never answers, as a hung one.
TEST_F(AuthBiometric, AHungFingerprintDaemonIsAskedOnceAndHoldsNoSavedSessionBack)
{
    QTemporaryDir dir;
    PrivateDbusBus bus(dir.path(), QProcessEnvironment::systemEnvironment());
    ASSERT_TRUE(bus.isRunning()) << bus.error().toStdString();
    FakeFprintd daemon(bus.address());
    ASSERT_TRUE(daemon.isRegistered());
    daemon.silent = true;
    const QString clientName = u"auth-fprintd-client"_s;
    {
        FprintdLimits limits;
        // The fingerprint daemon is silent, and the authenticator gives each call 1.5 s.
        limits.call = std::chrono::milliseconds(1500);
        FprintdAuthenticator fprintd(QDBusConnection::connectToBus(bus.address(), clientName), limits, {});
        savedSession();
        accounts.addDevice(u"alice"_s, Json{{"device_id", "222333444"}});
        AuthProvider account(*bridge, secure, prefs, fprintd, clock);
        account.bindServer(serverUrl());

        auto started = account.initialize();
        // The devices of the saved session are asked for while the probe waits.
        ASSERT_TRUE(QTest::qWaitFor([&] { return deviceRequests() == 1; }, 10000));
        EXPECT_LE(daemon.calls().size(), 1) << daemon.calls().join(u' ').toStdString();
        runTask(std::move(started));
        EXPECT_TRUE(account.session().has_value());
        EXPECT_EQ(account.devices().size(), 1);
        EXPECT_FALSE(account.biometricAvailable());
        // After the first call got no reply, nothing more is sent. Switching on later sends one
        // more GetDevices and fails.
        EXPECT_EQ(daemon.calls(), QStringList{u"GetDevices"_s}) << "nothing more after a no-reply";

        EXPECT_FALSE(runTask(account.setBiometricEnabled(true)));
        EXPECT_EQ(daemon.calls(), (QStringList{u"GetDevices"_s, u"GetDevices"_s}));
    }
    // The named connection is dropped only after the authenticator using it has gone out of scope.
    QDBusConnection::disconnectFromBus(clientName);
}

class AuthStoreFailures : public AuthTest {};

TEST_F(AuthStoreFailures, WritesFailWhileReadsAnswer)
{
    // With secure writes failing, sign-in keeps the session in memory with the store's error and
    // writes nothing to plain preferences.
    secure.setFailWrites(true);
    accounts.addDevice(u"alice"_s, Json{{"device_id", "222333444"}});
    start();
    signIn();
    EXPECT_TRUE(auth->session().has_value()) << "the session lives in memory";
    EXPECT_EQ(errorText(), kKeychainText);
    EXPECT_FALSE(secure.values().contains(AuthProvider::credentialsKey));
    EXPECT_FALSE(prefs.contains(bridge_keys::accountUserId)) << "nothing of it in the clear";
    EXPECT_TRUE(auth->autoRefreshRunning());
    EXPECT_FALSE(auth->devices().isEmpty());

    // Switching biometrics on still succeeds but stores no record, and sign-out must never write
    // the fallback record instead.
    EXPECT_TRUE(runTask(auth->setBiometricEnabled(true)));
    EXPECT_TRUE(auth->biometricEnabled());
    EXPECT_FALSE(auth->hasBiometricSession());
    EXPECT_FALSE(secure.values().contains(AuthProvider::biometricSessionKey));
    runTask(auth->logout());
    for (const QString& write : prefs.writes()) {
        EXPECT_FALSE(write.contains(AuthProvider::biometricFallbackKey) && write.startsWith(u"set"_s))
            << write.toStdString();
    }
}

TEST_F(AuthStoreFailures, NoKeychainAtAll)
{
    secure.setUnavailable(true);
    start();
    EXPECT_TRUE(auth->initialized());

    // Sign-in: in memory, with the store's message.
    signIn();
    EXPECT_EQ(errorText(), kKeychainText);

    // Sign-out: every step runs, then the first failure passes on.
    const int notifications = notifiedInitialized.size();
    const auto failure = runTaskExpectingError<AppError>(auth->logout());
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->message(), kKeychainText);
    EXPECT_FALSE(auth->session().has_value());
    EXPECT_FALSE(auth->busy());
    EXPECT_FALSE(auth->autoRefreshRunning());
    EXPECT_EQ(notifiedInitialized.size(), notifications + 1);

    // The clearing of an expired login.
    signIn();
    // Expiring the tokens makes refreshDevices clear the session with the service's expired
    // message, not the store's.
    accounts.expireTokens();
    runTask(auth->refreshDevices());
    EXPECT_FALSE(auth->session().has_value());
    EXPECT_EQ(errorText(), FakeAccountService::kExpiredMessage);
    EXPECT_FALSE(auth->busy());

    // Deletion: the keychain goes after the server deleted the account.
    secure.setUnavailable(false);
    signIn();
    // The exit hook makes the store unavailable after the server has deleted the account. Deletion
    // still succeeds, the store error is reported and the switch ends off.
    auth->setOnAccountExit([this]() -> QCoro::Task<> {
        secure.setUnavailable(true);
        co_return;
    });
    EXPECT_TRUE(runTask(auth->deleteAccount(u"pw"_s)));
    EXPECT_FALSE(auth->session().has_value());
    EXPECT_EQ(errorText(), kKeychainText);
    EXPECT_FALSE(auth->busy());
    EXPECT_FALSE(auth->biometricEnabled());
}

TEST_F(AuthStoreFailures, RecordsAndLogs)
{
    QStringList lines;
    const DebugLogCapture capture([&](const QString& line) { lines.append(line); });
    // A password with a non-ASCII letter and a space, plus a display name with quotes, exercise
    // the JSON escaping in both stored records.
    accounts.addUser(u"bob"_s, u"s3cret-Päss word"_s, u"Bob \"B\""_s);
    ASSERT_TRUE(runTask(auth->login(u"bob"_s, u"s3cret-Päss word"_s)));
    EXPECT_EQ(secure.values().value(AuthProvider::credentialsKey),
              uR"({"u":"bob","p":"s3cret-Päss word"})"_s);
    ASSERT_TRUE(runTask(auth->setBiometricEnabled(true)));
    const AccountSession s = *auth->session();
    EXPECT_EQ(secure.values().value(AuthProvider::biometricSessionKey),
              uR"({"token":")"_s + s.token + uR"(","user_id":")"_s + s.userId +
                  uR"(","username":"bob","display_name":"Bob \"B\""})"_s);

    // Paths that log: an expired login signed in again, then a keychain that fails.
    accounts.expireTokens();
    runTask(auth->refreshDevices());
    const QString second = auth->session()->token;
    secure.setUnavailable(true);
    accounts.expireTokens();
    runTask(auth->refreshDevices());
    runTaskExpectingError<AppError>(auth->logout());
    ASSERT_FALSE(lines.isEmpty());
    // No log line may contain the password or the first nine characters of either token.
    for (const QString& line : lines) {
        EXPECT_FALSE(line.contains(u"s3cret"_s)) << line.toStdString();
        EXPECT_FALSE(line.contains(s.token.left(9))) << line.toStdString();
        EXPECT_FALSE(line.contains(second.left(9))) << line.toStdString();
    }
}

} // namespace
