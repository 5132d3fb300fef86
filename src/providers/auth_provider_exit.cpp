// The account holder's ways out of a login: sign-out, account deletion and
// the clearing of an expired login, with the stored records they remove.
#include "providers/auth_provider.h"

#include "providers/auth_provider_log.h"

#include "platform/preferences.h"
#include "services/tessivo_bridge_service.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

using auth_log::messageOf;

/// Runs one clean-up step; the first failure is kept for the caller.
template <typename F> QCoro::Task<> cleanUpStep(std::exception_ptr& first, F step)
{
    try {
        co_await step();
    } catch (...) {
        if (!first) {
            first = std::current_exception();
        }
        auth_log::line(u"clean-up step failed: "_s + messageOf(std::current_exception()));
    }
}

} // namespace

void AuthProvider::dropSession()
{
    ++m_generation;
    m_session.reset();
    m_devices.clear();
    m_devicesScope.reset();
    stopAutoRefresh();
}

QCoro::Task<bool> AuthProvider::clearInvalidSession()
{
    const QPointer<AuthProvider> self(this);
    const int generation = m_generation;
    const std::optional<QString> token =
        m_session ? std::optional<QString>(m_session->token) : std::nullopt;
    if (m_onAccountExit) {
        co_await m_onAccountExit();
        if (!self) {
            co_return false;
        }
    }
    const std::optional<QString> current =
        m_session ? std::optional<QString>(m_session->token) : std::nullopt;
    if (m_generation != generation || current != token) {
        // A newer operation changed the login while the wake work stopped.
        co_return false;
    }
    dropSession();
    // The state changed: every remaining step runs even when one fails, and
    // the credentials stay for the next start.
    const std::exception_ptr failure = (co_await clearStoredSession(false, true)).failure;
    if (failure) {
        auth_log::line(u"expired login not fully cleared: "_s + messageOf(failure));
    }
    co_return true;
}

QCoro::Task<AuthProvider::CleanUp> AuthProvider::clearStoredSession(bool credentials, bool biometric)
{
    const QPointer<AuthProvider> self(this);
    std::exception_ptr first;
    TessivoBridgeService* bridge = &m_bridge;
    co_await cleanUpStep(first, [bridge] { return bridge->clearSavedAccountSession(); });
    if (self && credentials) {
        co_await clearCredentials();
    }
    if (self && biometric) {
        co_await cleanUpStep(first, [this] { return clearBiometricSession(); });
    }
    co_return CleanUp{first};
}

QCoro::Task<> AuthProvider::logout()
{
    // A second press while the first sign-out waits starts nothing.
    if (m_signingOut) {
        co_return;
    }
    const QPointer<AuthProvider> self(this);
    m_signingOut = true;
    m_busy = true;
    if (m_onAccountExit) {
        // Stopping the account's helper can take seconds: views show it.
        notify();
        try {
            co_await m_onAccountExit();
        } catch (...) {
            if (self) {
                m_signingOut = false;
                m_busy = false;
                notify();
            }
            throw;
        }
        if (!self) {
            co_return;
        }
    }
    const std::optional<AccountSession> signedOut = m_session;
    dropSession();
    m_error.reset();

    const std::exception_ptr first =
        (co_await clearStoredSession(true, !m_biometricEnabled)).failure;
    if (self && m_biometricEnabled && signedOut) {
        // A later biometric sign-in restores this session.
        co_await storeBiometricSession(*signedOut);
    }
    if (!self) {
        co_return;
    }
    m_signingOut = false;
    m_busy = false;
    notify();
    if (first) {
        std::rethrow_exception(first);
    }
}

QCoro::Task<bool> AuthProvider::deleteAccount(QString password)
{
    const QPointer<AuthProvider> self(this);
    if (!m_session) {
        m_error = u"当前未登录"_s;
        notify();
        co_return false;
    }
    m_busy = true;
    m_error.reset();
    notify();

    std::optional<QString> refused;
    try {
        co_await m_bridge.deleteAccount(password);
    } catch (...) {
        refused = messageOf(std::current_exception());
    }
    if (!self) {
        co_return false;
    }
    if (refused) {
        m_busy = false;
        m_error = refused;
        notify();
        co_return false;
    }

    if (m_onAccountExit) {
        try {
            co_await m_onAccountExit();
        } catch (...) {
            if (self) {
                m_error = u"账号已删除，本机助手停止状态请在通知栏核对"_s;
            }
        }
        if (!self) {
            co_return true;
        }
    }
    dropSession();

    // The account is gone on the server: finish the local clean-up whatever fails.
    std::exception_ptr first = (co_await clearStoredSession(true, true)).failure;
    if (!self) {
        co_return true;
    }
    try {
        m_preferences.setBool(biometricEnabledKey, false);
    } catch (...) {
        if (!first) {
            first = std::current_exception();
        }
    }
    m_biometricEnabled = false;
    if (first && !m_error) {
        m_error = messageOf(first);
    }
    m_busy = false;
    notify();
    co_return true;
}

} // namespace tessivo
