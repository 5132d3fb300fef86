// The account holder: start-up, sign-in, the saved session and credentials,
// and the account's devices.
#include "providers/auth_provider.h"

#include "providers/auth_provider_log.h"

#include "models/app_error.h"
#include "platform/clock.h"
#include "platform/secure_store.h"
#include "services/tessivo_bridge_service.h"
#include "utils/debug_log.h"
#include "utils/endpoint_scope.h"
#include "utils/spawn.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tessivo {

// The credentials key and the biometric session key name secure-store entries; the fallback key
// and the enabled key name plain preferences, as the reads and writes below use them.
const QString AuthProvider::credentialsKey = u"tessivo.account.credentials"_s;
const QString AuthProvider::biometricSessionKey = u"tessivo.biometric.session"_s;
const QString AuthProvider::biometricFallbackKey = u"tessivo.biometric.session.fallback"_s;
const QString AuthProvider::biometricEnabledKey = u"tessivo.biometric.enabled"_s;
// refreshDevices looks for this as a substring of a failure's message to tell an expired login
// from other failures, so it must match the server's wording exactly.
const QString AuthProvider::expiredLoginText = u"登录状态已失效"_s;

// Gives display text for any captured exception through errorText, passing a generic text as the
// fallback.
QString auth_log::messageOf(const std::exception_ptr& error)
{
    return errorText(error, u"操作失败"_s);
}

// Prefixes every entry with the class name so these lines can be picked out among others under the
// app tag.
void auth_log::line(const QString& text)
{
    debugPrint(tags::app, u"AuthProvider: "_s + text);
}

namespace {

using auth_log::messageOf;

} // namespace

// Only stores the references. The label starts as the generic one for an empty kind list until
// refreshBiometricSupport probes the device.
AuthProvider::AuthProvider(TessivoBridgeService& bridge, SecureStore& secureStore,
                           Preferences& preferences, BiometricAuthenticator& biometrics,
                           Clock& clock, QObject* parent)
    : QObject(parent), m_bridge(bridge), m_secure(secureStore), m_preferences(preferences),
      m_biometrics(biometrics), m_clock(clock), m_biometricLabel(biometricLabelFor({}))
{
}

AuthProvider::~AuthProvider() = default;

// False before the first ensureAutoRefresh and after stopAutoRefresh, which resets the pointer
// rather than only stopping the timer.
bool AuthProvider::autoRefreshRunning() const noexcept
{
    return m_refreshTimer && m_refreshTimer->isActive();
}

void AuthProvider::notify()
{
    Q_EMIT changed();
}

QCoro::Task<> AuthProvider::initialize()
{
    // Turns null if the provider is destroyed while suspended; each resume below checks it before
    // touching members.
    const QPointer<AuthProvider> self(this);
    std::exception_ptr failure;
    std::optional<QCoro::Task<>> biometricSupport;
    try {
        loadBiometricPreferences();
        // Started, not awaited: a hung biometric service must not hold the
        // saved session back. Awaited before the start counts as done.
        biometricSupport = refreshBiometricSupport();
        // Read only to set hasBiometricSession; readBiometricSession swallows its own errors and
        // gives nullopt for them.
        const std::optional<AccountSession> biometric = co_await readBiometricSession();
        if (!self) {
            co_return;
        }
        m_hasBiometricSession = biometric.has_value();

        std::optional<AccountSession> saved;
        try {
            saved = co_await m_bridge.getSavedAccountSession();
        } catch (...) {
            // A keychain that does not answer: start as without a saved session.
            auth_log::line(u"saved session unreadable: "_s + messageOf(std::current_exception()));
        }
        if (!self) {
            co_return;
        }
        m_session = saved;
        std::optional<QString> storeError;
        // With no saved session the stored credentials are tried. A re-login whose session the
        // keychain could not keep leaves that message in m_error.
        if (!m_session) {
            const Relogin relogin = co_await tryAutoRelogin();
            if (!self) {
                co_return;
            }
            storeError = relogin.storeError;
            if (storeError) {
                m_error = storeError;
            }
        }
        // Set either from the saved session or by a successful silent re-login above.
        if (m_session) {
            co_await refreshDevices();
            if (!self) {
                co_return;
            }
            // The device load starts with a clean slate; a session kept in
            // memory only is still to be told, as after a refresh.
            if (!m_error) {
                m_error = storeError;
            }
            // refreshDevices may have cleared the session (expired login and a failed re-login),
            // so the timer and the record are only set up if one is still held.
            if (m_session) {
                ensureAutoRefresh();
                // Rewrites the biometric record with the current session on every start, so a
                // biometric sign-in restores the newest token.
                if (m_biometricEnabled) {
                    co_await storeBiometricSession(*m_session);
                    if (!self) {
                        co_return;
                    }
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The support probe is awaited even after a failure, so availability and label are settled
    // before initialized turns true.
    if (self && biometricSupport) {
        co_await *biometricSupport;
    }
    if (!self) {
        co_return;
    }
    m_initialized = true;
    notify();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Compares normalized scopes, so two spellings that normalize to the same scope keep the list. The
// generation bump makes in-flight loads and re-logins drop their results. busy is cleared here
// because refreshDevices only clears it while its generation still matches.
void AuthProvider::bindServer(const QString& signalingServer)
{
    const std::optional<QString> scope = normalizedEndpointScope(signalingServer);
    if (scope == m_serverScope) {
        return;
    }
    m_serverScope = scope;
    ++m_generation;
    m_devices.clear();
    m_devicesScope.reset();
    m_busy = false;
}

// Only a secure-store-unavailable failure is absorbed: its message is returned and the session
// lives in memory. Every other failure passes on. nullopt means the session was saved.
QCoro::Task<std::optional<QString>> AuthProvider::saveSession(AccountSession session)
{
    try {
        co_await m_bridge.saveAccountSession(session);
    } catch (...) {
        if (!isSecureStoreUnavailable(std::current_exception())) {
            throw;
        }
        auth_log::line(u"session kept in memory only: "_s + messageOf(std::current_exception()));
        co_return messageOf(std::current_exception());
    }
    co_return std::nullopt;
}

// Notifies once at the start (busy, error cleared) and once at the end. On success m_error holds
// only the keychain message, if any; on failure it holds the thrown message.
QCoro::Task<bool> AuthProvider::runAuthAction(SessionAction action, bool renewBiometricRecord)
{
    const QPointer<AuthProvider> self(this);
    m_busy = true;
    m_error.reset();
    notify();
    bool ok = false;
    std::optional<QString> storeError;
    std::optional<QString> failure;
    try {
        const AccountSession session = co_await action();
        if (!self) {
            co_return false;
        }
        // ok turns true only after adoptSession returns, so a failure while saving or loading
        // devices also makes the sign-in report false.
        storeError = co_await adoptSession(session, renewBiometricRecord);
        ok = true;
    } catch (...) {
        failure = messageOf(std::current_exception());
    }
    if (!self) {
        co_return false;
    }
    m_error = ok ? storeError : failure;
    m_busy = false;
    notify();
    co_return ok;
}

// The session is set before saving so the device load and the biometric renewal see it. A
// device-load failure passes on to runAuthAction. The timer is restarted last.
QCoro::Task<std::optional<QString>> AuthProvider::adoptSession(AccountSession session,
                                                               bool renewBiometricRecord)
{
    const QPointer<AuthProvider> self(this);
    m_session = session;
    const std::optional<QString> storeError = co_await saveSession(session);
    if (!self) {
        co_return storeError;
    }
    co_await loadRemoteDevicesOnly();
    if (!self) {
        co_return storeError;
    }
    if (renewBiometricRecord && m_biometricEnabled && m_session) {
        co_await storeBiometricSession(*m_session);
        if (!self) {
            co_return storeError;
        }
    }
    ensureAutoRefresh();
    co_return storeError;
}

QCoro::Task<bool> AuthProvider::login(QString username, QString password)
{
    const QPointer<AuthProvider> self(this);
    // Only the bridge is captured, which the constructor's contract keeps alive longer than the
    // provider.
    TessivoBridgeService* bridge = &m_bridge;
    // The action is made in its own statement: g++ 12 destroys a temporary
    // argument of a co_await expression twice.
    QCoro::Task<bool> run = runAuthAction(
        [bridge, username, password] { return bridge->loginAccount(username, password); }, true);
    const bool ok = co_await std::move(run);
    // Credentials are kept only after a successful sign-in; tryAutoRelogin reads them back after
    // an expired login or a missing saved session.
    if (ok && self) {
        co_await saveCredentials(username, password);
    }
    co_return ok;
}

QCoro::Task<bool> AuthProvider::registerAccount(QString username, QString password,
                                                QString displayName)
{
    const QPointer<AuthProvider> self(this);
    TessivoBridgeService* bridge = &m_bridge;
    QCoro::Task<bool> run = runAuthAction([bridge, username, password, displayName] {
        return bridge->registerAccount(username, password, displayName);
    }, true);
    const bool ok = co_await std::move(run);
    if (ok && self) {
        co_await saveCredentials(username, password);
    }
    co_return ok;
}

// Snapshots the generation and the session, then drops the result if, after all awaits, the
// generation moved, the token changed, or the API base differs between its two reads. That way a
// list fetched for one server or login never lands under another.
QCoro::Task<> AuthProvider::loadRemoteDevicesOnly()
{
    const QPointer<AuthProvider> self(this);
    const int generation = m_generation;
    const std::optional<AccountSession> session = m_session;
    const QUrl base = co_await m_bridge.getApiBaseUri();
    // Checked before the network call so a stale load does not even make the request.
    if (!self || !session || m_generation != generation) {
        co_return;
    }
    const QList<AccountDevice> list = co_await m_bridge.listAccountDevices(base, *session);
    if (!self) {
        co_return;
    }
    const DeviceInfo local = co_await m_bridge.getLocalDeviceInfo();
    if (!self) {
        co_return;
    }
    // Read again after the requests to catch a server switch made while they ran.
    const QUrl freshBase = co_await m_bridge.getApiBaseUri();
    if (!self) {
        co_return;
    }
    const std::optional<QString> scope = normalizedEndpointScope(base.toString());
    if (m_generation != generation || !m_session || m_session->token != session->token ||
        normalizedEndpointScope(freshBase.toString()) != scope) {
        co_return;
    }
    // This device is left out by trimmed id: for example, a local id " abc " and a listed "abc"
    // compare equal and that entry is skipped.
    const QString localId = local.deviceId.trimmed();
    QList<AccountDevice> devices;
    for (const AccountDevice& device : list) {
        if (device.deviceId.trimmed() != localId) {
            devices.append(device);
        }
    }
    m_devices = devices;
    // Records which server scope the list belongs to.
    m_devicesScope = scope;
}

// Missing or empty stored text, a non-object record, or a missing u or p field gives a failed
// outcome without logging. The generation is checked around the login, so a server switch or
// dispose meanwhile drops the new session.
QCoro::Task<AuthProvider::Relogin> AuthProvider::tryAutoRelogin()
{
    const QPointer<AuthProvider> self(this);
    const int generation = m_generation;
    Relogin outcome;
    try {
        const std::optional<QString> stored = co_await m_secure.read(credentialsKey);
        if (!self || !stored || stored->isEmpty()) {
            co_return outcome;
        }
        const Json record = json::parse(*stored);
        if (!record.is_object()) {
            co_return outcome;
        }
        const std::optional<QString> username = json::optionalString(record, "u");
        const std::optional<QString> password = json::optionalString(record, "p");
        if (!username || !password || m_generation != generation) {
            co_return outcome;
        }
        const AccountSession session = co_await m_bridge.loginAccount(*username, *password);
        if (!self || m_generation != generation) {
            co_return outcome;
        }
        // Set before saving, as in adoptSession, but with no device load and no timer start here.
        m_session = session;
        outcome.storeError = co_await saveSession(session);
        outcome.ok = true;
    } catch (...) {
        auth_log::line(u"silent re-login failed: "_s + messageOf(std::current_exception()));
        // Resets both fields, so a failure after the login, such as a save error the keychain did
        // not absorb, also reports not ok.
        outcome = {};
    }
    co_return outcome;
}

void AuthProvider::stopAutoRefresh()
{
    if (m_refreshTimer) {
        m_refreshTimer->stop();
        m_refreshTimer.reset();
    }
}

QCoro::Task<> AuthProvider::refreshDevices()
{
    const QPointer<AuthProvider> self(this);
    const int generation = m_generation;
    if (!m_session) {
        m_devices.clear();
        co_return;
    }
    // Set without a notification; the single notification at the end reports busy and error
    // together.
    m_busy = true;
    m_error.reset();

    std::exception_ptr failure;
    try {
        co_await loadRemoteDevicesOnly();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        // A server switch or dispose during the load makes this failure stale; nothing more is
        // reported.
        if (m_generation != generation) {
            co_return;
        }
        const QString message = messageOf(failure);
        // Any message that contains the expired text, even with other words around it, takes the
        // re-login path.
        if (!message.contains(expiredLoginText)) {
            m_error = message;
        } else {
            const Relogin relogin = co_await tryAutoRelogin();
            if (!self || m_generation != generation) {
                co_return;
            }
            if (relogin.ok) {
                try {
                    co_await loadRemoteDevicesOnly();
                    if (!self) {
                        co_return;
                    }
                    // After a successful retry, only a keychain message from saving the new
                    // session is shown.
                    m_error = relogin.storeError;
                } catch (...) {
                    if (!self) {
                        co_return;
                    }
                    // If the retry fails, the original expired-login message is shown, not the
                    // retry's own.
                    m_error = message;
                }
            } else {
                bool cleared = false;
                try {
                    cleared = co_await clearInvalidSession();
                } catch (...) {
                    // The wake work could not be stopped: nothing was cleared.
                    if (self && m_generation == generation) {
                        m_busy = false;
                        notify();
                    }
                    throw;
                }
                // cleared is false when the login moved while the exit callback ran; state is then
                // left to whatever moved it.
                if (!self || !cleared) {
                    co_return;
                }
                m_error = message;
                m_busy = false;
                notify();
                co_return;
            }
        }
    }
    // Reached on success, on a non-expiry error and after a successful re-login; busy is cleared
    // only if no server switch or dispose came in between.
    if (m_generation == generation) {
        m_busy = false;
        notify();
    }
}

// Stops any previous timer first, so at most one runs. No timer is started without a session or
// after dispose.
void AuthProvider::ensureAutoRefresh()
{
    stopAutoRefresh();
    if (!m_session || m_disposed) {
        return;
    }
    m_refreshTimer = m_clock.createTimer();
    connect(m_refreshTimer.get(), &ClockTimer::timeout, this, [this] {
        // Skips a tick while busy, so a periodic refresh never overlaps a running refresh or
        // sign-in.
        if (!m_session || m_busy) {
            return;
        }
        // Only a wake stop that failed while the session expired gets here.
        spawn(refreshDevices(), u"AuthProvider.refreshDevices"_s,
              [self = QPointer<AuthProvider>(this)](const std::exception_ptr& error) {
                  // Reached only when refreshDevices throws, which here means clearInvalidSession
                  // threw and was rethrown.
                  if (self) {
                      self->m_error = messageOf(error);
                      self->notify();
                  }
              });
    });
    // Ticks every refreshIntervalMs, that is every 15 000 ms.
    m_refreshTimer->start(refreshIntervalMs);
}

void AuthProvider::dispose()
{
    // The generation bump invalidates in-flight work, and m_disposed keeps a later
    // ensureAutoRefresh (for example from an adoptSession that resumes after this) from restarting
    // the timer.
    stopAutoRefresh();
    m_disposed = true;
    ++m_generation;
}

// ---- credentials record -----------------------------------------------------

QCoro::Task<> AuthProvider::saveCredentials(QString username, QString password)
{
    // Keys u and p are exactly the fields tryAutoRelogin reads back.
    Json record = Json::object();
    record["u"] = json::toStd(username);
    record["p"] = json::toStd(password);
    const QString text = json::dump(record);
    try {
        co_await m_secure.write(credentialsKey, text);
    } catch (...) {
        // No keychain: the credentials stay unsaved, never written in the clear.
        auth_log::line(u"credentials not saved: "_s + messageOf(std::current_exception()));
    }
}

QCoro::Task<> AuthProvider::clearCredentials()
{
    // A failed removal is only logged, so sign-out style clean-ups carry on.
    try {
        co_await m_secure.remove(credentialsKey);
    } catch (...) {
        auth_log::line(u"credentials not removed: "_s + messageOf(std::current_exception()));
    }
}

} // namespace tessivo
