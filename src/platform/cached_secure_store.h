#pragma once

#include "platform/secure_store.h"

#include <QHash>

#include <memory>

namespace tessivo {

/// A secure store that asks the keychain for each key once and answers
/// later reads from memory; writes and removals go through at once. The app
/// reads the same few secrets every few seconds (each host registration),
/// and the Secret Service client keeps about 1.4 KB of every found lookup's
/// reply for the life of the process.
class CachedSecureStore final : public SecureStore {
public:
    explicit CachedSecureStore(std::unique_ptr<SecureStore> inner);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    struct Known {
        /// What the keychain confirmed for each key; an absent value as none.
        QHash<QString, std::optional<QString>> values;
        /// Writes and removals started, per key: an answer that raced one
        /// of them is not kept.
        QHash<QString, quint64> changes;
    };

    QCoro::Task<> change(QString key, std::optional<QString> value);

    std::unique_ptr<SecureStore> m_inner;
    // Shared with calls in flight, which may end after the store.
    std::shared_ptr<Known> m_known;
};

} // namespace tessivo
