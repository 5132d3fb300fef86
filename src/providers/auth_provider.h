#pragma once

#include "models/account_device.h"
#include "models/account_session.h"
#include "platform/biometric_authenticator.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tessivo {

class Clock;
class ClockTimer;
class Preferences;
class SecureStore;
class TessivoBridgeService;

/// The signed-in account: sign-in, registration, biometric unlock, sign-out,
/// account deletion and the silent re-login after an expired login, with the
/// account's devices (this device left out) refreshed every 15 s while
/// signed in. Operations end in `error` and a result instead of throwing,
/// except where a step below says a failure passes on.
///
/// Unlike other holders, the three sign-in operations do not refuse while
/// `busy`: the sign-in form keeps its own in-flight flag. Only the timer
/// skips a tick while busy.
class AuthProvider : public QObject {
    Q_OBJECT
public:
    /// Awaited before sign-out, deletion and the clearing of an expired
    /// login clear anything (the wake holder stops the account's work).
    using AccountExit = std::function<QCoro::Task<>()>;

    static constexpr qint64 refreshIntervalMs = 15'000;

    static const QString credentialsKey;
    static const QString biometricSessionKey;
    static const QString biometricFallbackKey;
    static const QString biometricEnabledKey;
    /// The server's words for an expired or unknown token.
    static const QString expiredLoginText;

    /// Starts nothing. Everything passed in is borrowed and must outlive
    /// the holder.
    AuthProvider(TessivoBridgeService& bridge, SecureStore& secureStore, Preferences& preferences,
                 BiometricAuthenticator& biometrics, Clock& clock, QObject* parent = nullptr);
    ~AuthProvider() override;

    const std::optional<AccountSession>& session() const noexcept { return m_session; }
    /// A copy: readers cannot change the holder's list.
    QList<AccountDevice> devices() const { return m_devices; }
    const std::optional<QString>& devicesScope() const noexcept { return m_devicesScope; }
    bool initialized() const noexcept { return m_initialized; }
    bool busy() const noexcept { return m_busy; }
    const std::optional<QString>& error() const noexcept { return m_error; }
    bool biometricEnabled() const noexcept { return m_biometricEnabled; }
    bool biometricAvailable() const noexcept { return m_biometricAvailable; }
    bool hasBiometricSession() const noexcept { return m_hasBiometricSession; }
    const QString& biometricLabel() const noexcept { return m_biometricLabel; }
    /// Whether the periodic device refresh runs.
    bool autoRefreshRunning() const noexcept;

    const AccountExit& onAccountExit() const noexcept { return m_onAccountExit; }
    void setOnAccountExit(AccountExit callback) { m_onAccountExit = std::move(callback); }

    /// Start-up: biometric state, the saved session (or a silent re-login),
    /// the devices. `initialized` turns true in its one notification at the
    /// end, also when a step failed (the failure then passes on).
    QCoro::Task<> initialize();
    /// Follows the server setting; a new server drops the device list.
    /// Never notifies.
    void bindServer(const QString& signalingServer);
    QCoro::Task<bool> login(QString username, QString password);
    QCoro::Task<bool> registerAccount(QString username, QString password, QString displayName);
    QCoro::Task<bool> loginWithBiometrics();
    QCoro::Task<bool> setBiometricEnabled(bool on);
    /// Local sign-out. A failing `onAccountExit` passes on with nothing
    /// cleared; a failing clean-up step passes on after every other step ran.
    /// Busy until it ends; a second sign-out meanwhile is refused.
    QCoro::Task<> logout();
    QCoro::Task<bool> deleteAccount(QString password);
    /// Reloads the devices; an expired login tries the saved credentials
    /// once, else signs out (keeping the credentials).
    QCoro::Task<> refreshDevices();
    void dispose();

Q_SIGNALS:
    void changed();

private:
    using SessionAction = std::function<QCoro::Task<AccountSession>()>;
    /// The first failure of a clean-up (a task cannot carry an exception_ptr).
    struct CleanUp {
        std::exception_ptr failure;
    };
    struct Relogin {
        bool ok = false;
        /// The keychain could not keep the new session (it stays in memory).
        std::optional<QString> storeError;
    };

    /// The common sign-in: busy, the action's session adopted, the end.
    QCoro::Task<bool> runAuthAction(SessionAction action, bool renewBiometricRecord);
    /// The biometric sign-in's session: checks, the prompt, the record.
    /// Throws the user's text when any of them fails.
    QCoro::Task<AccountSession> unlockBiometricSession();
    /// Takes `session` as signed in: saves it, loads the devices, renews the
    /// biometric record when asked and switched on, starts the timer. Gives
    /// the keychain's message when it could not keep the session.
    QCoro::Task<std::optional<QString>> adoptSession(AccountSession session,
                                                     bool renewBiometricRecord);
    QCoro::Task<> loadRemoteDevicesOnly();
    QCoro::Task<Relogin> tryAutoRelogin();
    /// False when the login moved while `onAccountExit` ran: nothing cleared.
    QCoro::Task<bool> clearInvalidSession();
    /// Removes the saved session and, as asked, the credentials and the
    /// biometric record; every step runs. Gives the first failure.
    QCoro::Task<CleanUp> clearStoredSession(bool credentials, bool biometric);
    void ensureAutoRefresh();
    void stopAutoRefresh();
    /// Drops the session and everything loaded for it; bumps the generation.
    void dropSession();
    /// Saves through the bridge. A keychain that cannot keep it gives its
    /// message; the session then lives in memory for this run only.
    QCoro::Task<std::optional<QString>> saveSession(AccountSession session);

    QCoro::Task<> saveCredentials(QString username, QString password);
    QCoro::Task<> clearCredentials();
    QCoro::Task<> storeBiometricSession(AccountSession session);
    QCoro::Task<std::optional<AccountSession>> readBiometricSession();
    QCoro::Task<> clearBiometricSession();
    QCoro::Task<> refreshBiometricSupport();
    QCoro::Task<bool> authenticateBiometric(QString reason);
    void loadBiometricPreferences();

    void notify();

    TessivoBridgeService& m_bridge;
    SecureStore& m_secure;
    Preferences& m_preferences;
    BiometricAuthenticator& m_biometrics;
    Clock& m_clock;

    std::unique_ptr<ClockTimer> m_refreshTimer;
    AccountExit m_onAccountExit;
    bool m_initialized = false;
    bool m_disposed = false;
    int m_generation = 0;
    std::optional<QString> m_serverScope;
    std::optional<QString> m_devicesScope;
    std::optional<AccountSession> m_session;
    QList<AccountDevice> m_devices;
    bool m_busy = false;
    bool m_signingOut = false;
    std::optional<QString> m_error;
    bool m_biometricEnabled = false;
    bool m_biometricAvailable = false;
    bool m_hasBiometricSession = false;
    QString m_biometricLabel;
};

/// The name of the biometric kind shown inside button, prompt and message
/// texts: face before fingerprint.
QString biometricLabelFor(const QList<BiometricKind>& kinds);

} // namespace tessivo
