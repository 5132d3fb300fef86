/*
 * Keeps secure-store values in a map. Every call first records its operation, then waits for the
 * released signal while held, then fails with an AppError when unavailable, before touching the
 * map.
 */
#include "support/fake_secure_store.h"

#include "models/app_error.h"

#include <QCoro/QCoroSignal>

using namespace Qt::StringLiterals;

namespace tessivo::test {

QCoro::Task<> FakeSecureStore::enter(const QString& operation)
{
    m_operations.append(operation);
    if (m_held) {
        // All waiting calls resume on the same release() signal.
        co_await qCoro(this, &FakeSecureStore::released);
    }
    if (m_unavailable) {
        throw AppError(u"系统钥匙串不可用，无法读写已保存的密码"_s,
                       QString::fromLatin1(kSecureStoreUnavailable));
    }
}

void FakeSecureStore::release()
{
    m_held = false;
    Q_EMIT released();
}

QCoro::Task<std::optional<QString>> FakeSecureStore::read(QString key)
{
    co_await enter(u"read "_s + key);
    const auto it = m_values.constFind(key);
    if (it == m_values.cend()) {
        co_return std::nullopt;
    }
    co_return *it;
}

QCoro::Task<> FakeSecureStore::write(QString key, QString value)
{
    co_await enter(u"write "_s + key);
    // Checked after enter(), so a failed write is still recorded in operations().
    if (m_failWrites) {
        throw AppError(u"系统钥匙串不可用，无法读写已保存的密码"_s,
                       QString::fromLatin1(kSecureStoreUnavailable));
    }
    m_values.insert(key, value);
}

QCoro::Task<> FakeSecureStore::remove(QString key)
{
    co_await enter(u"remove "_s + key);
    m_values.remove(key);
}

} // namespace tessivo::test
