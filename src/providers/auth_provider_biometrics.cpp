// The account holder's biometric sign-in: support, the prompt, the record.
#include "providers/auth_provider.h"

#include "providers/auth_provider_log.h"

#include "models/app_error.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "services/tessivo_bridge_service.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

using auth_log::messageOf;

// A record that is not an object, or has an empty token, user_id or username, gives nullopt. A
// missing display_name falls back to the username: {"token":"t","user_id":"1","username":"a"}
// yields the display name "a".
std::optional<AccountSession> sessionFromRecord(const QString& text)
{
    const Json record = json::parse(text);
    if (!record.is_object()) {
        return std::nullopt;
    }
    AccountSession session;
    session.token = json::stringOr(record, "token", QString());
    session.userId = json::stringOr(record, "user_id", QString());
    session.username = json::stringOr(record, "username", QString());
    session.displayName = json::stringOr(record, "display_name", session.username);
    if (session.token.isEmpty() || session.userId.isEmpty() || session.username.isEmpty()) {
        return std::nullopt;
    }
    return session;
}

} // namespace

// Face wins when both kinds are reported. An empty list gives the generic label, which is also the
// value used before any probe.
QString biometricLabelFor(const QList<BiometricKind>& kinds)
{
    if (kinds.contains(BiometricKind::face)) {
        return u"面容识别"_s;
    }
    if (kinds.contains(BiometricKind::fingerprint)) {
        return u"Touch ID"_s;
    }
    return u"生物识别"_s;
}

void AuthProvider::loadBiometricPreferences()
{
    // Off when the preference was never stored.
    m_biometricEnabled = m_preferences.getBool(biometricEnabledKey, false);
}

QCoro::Task<> AuthProvider::refreshBiometricSupport()
{
    const QPointer<AuthProvider> self(this);
    bool available = false;
    QString label = biometricLabelFor({});
    try {
        const BiometricSupport support = co_await m_biometrics.probe();
        // Available only when supported, checkable and at least one kind is reported. Any probe
        // failure counts as unavailable with the generic label.
        available = support.supported && support.checkable && !support.kinds.isEmpty();
        label = biometricLabelFor(support.kinds);
    } catch (...) {
        auth_log::line(u"biometric support unknown: "_s + messageOf(std::current_exception()));
        available = false;
        label = biometricLabelFor({});
    }
    if (self) {
        m_biometricAvailable = available;
        m_biometricLabel = label;
    }
}

// An exception from the authenticator counts as a declined prompt, so callers only see confirmed
// or not.
QCoro::Task<bool> AuthProvider::authenticateBiometric(QString reason)
{
    try {
        co_return co_await m_biometrics.authenticate(reason);
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<> AuthProvider::storeBiometricSession(AccountSession session)
{
    const QPointer<AuthProvider> self(this);
    // The field names match the ones sessionFromRecord reads.
    Json record = Json::object();
    record["token"] = json::toStd(session.token);
    record["user_id"] = json::toStd(session.userId);
    record["username"] = json::toStd(session.username);
    record["display_name"] = json::toStd(session.displayName);
    const QString text = json::dump(record);
    try {
        co_await m_secure.write(biometricSessionKey, text);
    } catch (...) {
        // Never written anywhere else: without a keychain there is no record.
        auth_log::line(u"biometric record not stored: "_s + messageOf(std::current_exception()));
        // A failed write leaves hasBiometricSession and any plain copy as they were.
        co_return;
    }
    if (!self) {
        co_return;
    }
    m_hasBiometricSession = true;
    try {
        // An old plain copy must not outlive the secure record.
        m_preferences.remove(biometricFallbackKey);
    } catch (...) {
        auth_log::line(u"old biometric copy not removed: "_s + messageOf(std::current_exception()));
    }
}

// The secure record comes first; the plain preferences copy is used only when the secure read
// gives nothing or empty text. Any thrown error reads as no record.
QCoro::Task<std::optional<AccountSession>> AuthProvider::readBiometricSession()
{
    try {
        std::optional<QString> text = co_await m_secure.read(biometricSessionKey);
        if (!text || text->isEmpty()) {
            text = m_preferences.getString(biometricFallbackKey);
        }
        if (!text || text->isEmpty()) {
            co_return std::nullopt;
        }
        co_return sessionFromRecord(*text);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<> AuthProvider::clearBiometricSession()
{
    const QPointer<AuthProvider> self(this);
    try {
        co_await m_secure.remove(biometricSessionKey);
    } catch (...) {
        auth_log::line(u"biometric record not removed: "_s + messageOf(std::current_exception()));
    }
    if (!self) {
        co_return;
    }
    // Cleared whether or not the secure removal succeeded.
    m_hasBiometricSession = false;
    m_preferences.remove(biometricFallbackKey);
}

QCoro::Task<bool> AuthProvider::loginWithBiometrics()
{
    // The restored token is not checked with the server first: an expired
    // one is found by the next refresh.
    // Named first: a lambda temporary would sit in this frame, and its type has no linkage.
    SessionAction unlock = [this] { return unlockBiometricSession(); };
    // Passes false for renewing the record, since the record just read is the session being
    // adopted.
    co_return co_await runAuthAction(std::move(unlock), false);
}

// Runs in this order: probe, enabled check, availability check, prompt, then reading the record.
// Each failing step throws a user-facing AppError, which runAuthAction turns into m_error and
// false.
QCoro::Task<AccountSession> AuthProvider::unlockBiometricSession()
{
    const QPointer<AuthProvider> self(this);
    co_await refreshBiometricSupport();
    if (!self) {
        throw AppError(u"操作失败"_s);
    }
    // Copied before the prompt so every message in this call uses the same label even if a later
    // probe changes it.
    const QString label = m_biometricLabel;
    if (!m_biometricEnabled) {
        throw AppError(u"未开启"_s + label + u"登录"_s);
    }
    if (!m_biometricAvailable) {
        throw AppError(u"当前设备不可用"_s + label);
    }
    const bool confirmed = co_await authenticateBiometric(u"使用"_s + label + u"登录Tessivo"_s);
    if (!self) {
        throw AppError(u"操作失败"_s);
    }
    if (!confirmed) {
        throw AppError(label + u"验证失败"_s);
    }
    // The record is read only after the prompt was confirmed.
    std::optional<AccountSession> restored = co_await readBiometricSession();
    if (!restored) {
        throw AppError(u"未找到可用的生物识别登录凭据，请先账号登录一次"_s);
    }
    co_return std::move(*restored);
}

// Enabling needs availability, a session, a confirmed prompt and the same token afterwards; only
// then is the record stored. Disabling clears the record. The preference and the flag change only
// after that step succeeds; any thrown error ends as m_error and false.
QCoro::Task<bool> AuthProvider::setBiometricEnabled(bool on)
{
    const QPointer<AuthProvider> self(this);
    m_error.reset();
    try {
        if (on) {
            co_await refreshBiometricSupport();
            if (!self) {
                co_return false;
            }
            if (!m_biometricAvailable) {
                m_error = u"当前设备未检测到可用的人脸/指纹识别"_s;
                notify();
                co_return false;
            }
            const QString signedOutText = u"请先登录账号再开启生物识别登录"_s;
            if (!m_session) {
                m_error = signedOutText;
                notify();
                co_return false;
            }
            // Snapshot to compare against after the prompt returns.
            const QString token = m_session->token;
            const QString label = m_biometricLabel;
            const bool confirmed =
                co_await authenticateBiometric(u"验证身份以开启"_s + label + u"登录"_s);
            if (!self) {
                co_return false;
            }
            if (!confirmed) {
                m_error = u"未通过"_s + label + u"验证"_s;
                notify();
                co_return false;
            }
            // The prompt took a while: the record must hold the session that
            // was confirmed, not nothing or a later one.
            if (!m_session || m_session->token != token) {
                m_error = signedOutText;
                notify();
                co_return false;
            }
            co_await storeBiometricSession(*m_session);
        } else {
            co_await clearBiometricSession();
        }
        if (!self) {
            co_return false;
        }
        // Persisted only on the success path, so a refused or failed toggle leaves the stored
        // setting unchanged.
        m_preferences.setBool(biometricEnabledKey, on);
        m_biometricEnabled = on;
        m_error.reset();
        notify();
        co_return true;
    } catch (...) {
        if (!self) {
            co_return false;
        }
        m_error = messageOf(std::current_exception());
        notify();
        co_return false;
    }
}

} // namespace tessivo
