#include "platform/cached_secure_store.h"

#include <utility>

namespace tessivo {

CachedSecureStore::CachedSecureStore(std::unique_ptr<SecureStore> inner)
    : m_inner(std::move(inner)), m_known(std::make_shared<Known>())
{
}

QCoro::Task<std::optional<QString>> CachedSecureStore::read(QString key)
{
    const std::shared_ptr<Known> known = m_known;
    const auto kept = known->values.constFind(key);
    if (kept != known->values.constEnd()) {
        co_return *kept;
    }
    const quint64 before = known->changes.value(key);
    // A failure reaches the caller and leaves nothing behind.
    std::optional<QString> value = co_await m_inner->read(key);
    if (known->changes.value(key) == before) {
        known->values.insert(key, value);
    }
    co_return value;
}

QCoro::Task<> CachedSecureStore::write(QString key, QString value)
{
    co_await change(std::move(key), std::move(value));
}

QCoro::Task<> CachedSecureStore::remove(QString key)
{
    co_await change(std::move(key), std::nullopt);
}

QCoro::Task<> CachedSecureStore::change(QString key, std::optional<QString> value)
{
    const std::shared_ptr<Known> known = m_known;
    const quint64 mine = ++known->changes[key];
    // Until the keychain confirms, a read asks it: after a failure it alone
    // knows what it holds.
    known->values.remove(key);
    if (value) {
        co_await m_inner->write(key, *value);
    } else {
        co_await m_inner->remove(key);
    }
    if (known->changes.value(key) == mine) {
        known->values.insert(key, value);
    }
}

} // namespace tessivo
