#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <optional>

namespace tessivo {

/// The secure credential store: string values under string keys, kept only
/// by the system's keychain. There is no plaintext fallback: when no keychain
/// answers, every operation throws AppError with code "secure_store_unavailable"
/// and the caller keeps the secret in memory.
class SecureStore {
public:
    virtual ~SecureStore() = default;

    /// The stored value, or nothing when the key holds none.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    /// Replaces the value under the key.
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    /// Deleting a key that holds nothing is not an error.
    virtual QCoro::Task<> remove(QString key) = 0;
};

/// The error code of every failure to reach the keychain.
inline constexpr const char* kSecureStoreUnavailable = "secure_store_unavailable";

/// What a person can do about a keychain that does not answer.
inline const QString kSecureStoreAdvice =
    QStringLiteral("请解锁系统钥匙串，或安装 Secret Service 钥匙串后重试");

/// True for a failure to reach the keychain.
bool isSecureStoreUnavailable(const std::exception_ptr& error);

} // namespace tessivo
