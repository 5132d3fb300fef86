#pragma once

#include "platform/secure_store.h"

#include <chrono>

namespace tessivo {

/// The secure store on QtKeychain (the Secret Service on Linux, the login
/// keychain on macOS) under one service name. The plaintext fallback of
/// QtKeychain is never enabled.
class KeychainSecureStore final : public SecureStore {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{30000};

    explicit KeychainSecureStore(const QString& service = QStringLiteral("Tessivo"),
                                 std::chrono::milliseconds timeout = kDefaultTimeout);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString m_service;
    std::chrono::milliseconds m_timeout;
};

} // namespace tessivo
