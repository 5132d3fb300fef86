#pragma once

#include "platform/secure_store.h"

#include <QMap>
#include <QObject>
#include <QStringList>

namespace tessivo::test {

/// In-memory secure store. `operations()` lists each call in order ("read k",
/// "write k", "remove k"). It can act as a missing keychain, and can hold
/// every call until `release()` so tests can interleave other work.
class FakeSecureStore final : public QObject, public SecureStore {
    Q_OBJECT
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    /// While set, every call fails as the real store does without a keychain.
    void setUnavailable(bool unavailable) { m_unavailable = unavailable; }
    /// While set, every write fails (as without a keychain) and reads and
    /// removals still answer.
    void setFailWrites(bool fail) { m_failWrites = fail; }
    /// While held, calls wait (after being recorded) until release().
    void hold() { m_held = true; }
    void release();

    const QMap<QString, QString>& values() const { return m_values; }
    void setValue(const QString& key, const QString& value) { m_values.insert(key, value); }
    const QStringList& operations() const { return m_operations; }
    void clearOperations() { m_operations.clear(); }

Q_SIGNALS:
    void released();

private:
    QCoro::Task<> enter(const QString& operation);

    QMap<QString, QString> m_values;
    QStringList m_operations;
    bool m_unavailable = false;
    bool m_failWrites = false;
    bool m_held = false;
};

} // namespace tessivo::test
