#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>

namespace tessivo::test {

/// The fingerprint daemon's D-Bus face on a test's bus: a manager with one
/// optional reader. `calls()` lists every method call ("Claim", …) in order.
/// A verification answers the scripted VerifyStatus signals, one per event
/// loop turn; a silent daemon takes every call and never answers.
class FakeFprintd final : public QObject {
    Q_OBJECT
public:
    static inline const QString kDevicePath = QStringLiteral("/net/reactivated/Fprint/Device/0");

    /// Connects to the bus at `address` and takes the service name.
    explicit FakeFprintd(const QString& address);
    ~FakeFprintd() override;

    bool isRegistered() const { return m_registered; }

    bool hasDevice = true;
    QStringList fingers{QStringLiteral("right-index-finger")};
    /// Claim fails as when another program holds the reader.
    bool busy = false;
    /// No call is ever answered.
    bool silent = false;
    /// (result, done) pairs sent after VerifyStart.
    QList<std::pair<QString, bool>> verifyScript{{QStringLiteral("verify-match"), true}};

    const QStringList& calls() const { return m_calls; }

private:
    class Object;
    bool handle(const QDBusMessage& message, bool device);
    void sendScript();

    QString m_connectionName;
    QDBusConnection m_bus;
    std::unique_ptr<Object> m_manager;
    std::unique_ptr<Object> m_device;
    QStringList m_calls;
    bool m_registered = false;
};

} // namespace tessivo::test
