#pragma once

// The account holder over the real bridge, against the fake account service
// on loopback, with fake stores, clock and biometrics.
#include "providers/auth_provider.h"

#include "services/bridge_test_fixture.h"
#include "support/fake_biometric_authenticator.h"

#include <QSignalSpy>

#include <memory>

namespace tessivo::test {

inline const QString kLocalId = QStringLiteral("500000007");
inline const QString kKeychainText = QStringLiteral("系统钥匙串不可用，无法读写已保存的密码");

/// Everything one scenario needs; tables make a fresh one per case.
class AuthEnv : public BridgeSeams {
public:
    AuthEnv()
    {
        EXPECT_TRUE(server.listen());
        prefs.setString(bridge_keys::signalingServer, serverUrl());
        prefs.setString(bridge_keys::deviceId, kLocalId);
        accounts.addUser(QStringLiteral("alice"), QStringLiteral("pw"), QStringLiteral("Alice"));
        bridge = makeBridge(http);
        auth = std::make_unique<AuthProvider>(*bridge, secure, prefs, bio, clock);
        auth->bindServer(serverUrl());
        QObject::connect(auth.get(), &AuthProvider::changed, [this] {
            notifiedInitialized.append(auth->initialized());
        });
    }

    QString serverUrl() const { return server.url(QString()).toString(); }

    /// A session the server accepts, saved by the bridge as after a sign-in.
    AccountSession savedSession()
    {
        AccountSession s{accounts.issueToken(QStringLiteral("alice")),
                         accounts.user(QStringLiteral("alice"))->userId, QStringLiteral("alice"),
                         QStringLiteral("Alice")};
        runTask(bridge->saveAccountSession(s));
        return s;
    }
    void storeCredentials(const QString& password = QStringLiteral("pw"))
    {
        secure.setValue(AuthProvider::credentialsKey,
                        QStringLiteral(R"({"u":"alice","p":"%1"})").arg(password));
    }
    static QString record(const AccountSession& s)
    {
        return QStringLiteral(R"({"token":"%1","user_id":"%2","username":"%3","display_name":"%4"})")
            .arg(s.token, s.userId, s.username, s.displayName);
    }

    void start() { runTask(auth->initialize()); }
    void signIn() { ASSERT_TRUE(runTask(auth->login(QStringLiteral("alice"), QStringLiteral("pw")))); }
    bool savedOnBridge() { return runTask(bridge->getSavedAccountSession()).has_value(); }
    int deviceRequests() const { return server.requestsTo(QStringLiteral("/api/account/devices")).size(); }
    QString errorText() const { return auth->error().value_or(QStringLiteral("<none>")); }

    LoopbackServer server;
    FakeAccountService accounts{server};
    std::unique_ptr<TessivoBridgeService> bridge;
    FakeBiometricAuthenticator bio;
    std::unique_ptr<AuthProvider> auth;
    /// `initialized` as each notification saw it.
    QList<bool> notifiedInitialized;
};

class AuthTest : public ::testing::Test, public AuthEnv {};

} // namespace tessivo::test
