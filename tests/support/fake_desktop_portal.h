#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <memory>

namespace tessivo::test {

/// The desktop portal's settings face on a test's bus: "Read" of the
/// appearance's "color-scheme" answers `scheme` after `answerDelayMs` (a
/// portal still starting up); setScheme() sends the change signal. The
/// delay runs on this process's loop, so a client that blocks on the answer
/// lives in another process.
class FakeDesktopPortal final : public QObject {
    Q_OBJECT
public:
    /// Connects to the bus at `address` and takes the service name.
    explicit FakeDesktopPortal(const QString& address);
    ~FakeDesktopPortal() override;

    bool isRegistered() const { return m_registered; }

    uint scheme = 0;
    int answerDelayMs = 0;

    void setScheme(uint value);
    /// "Read" calls taken so far.
    int reads() const { return m_reads; }

private:
    class Object;
    bool handle(const QDBusMessage& message);

    QString m_connectionName;
    QDBusConnection m_bus;
    std::unique_ptr<Object> m_object;
    int m_reads = 0;
    bool m_registered = false;
};

} // namespace tessivo::test
