#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace tessivo::test {

/// A private D-Bus daemon for one test, listening below `socketDir`: started
/// in the constructor, stopped in the destructor (and with the test process
/// when that is killed). Nothing is started on demand on it, so the only
/// services on it are the ones the test puts there.
class PrivateDbusBus {
public:
    PrivateDbusBus(const QString& socketDir, const QProcessEnvironment& environment);
    ~PrivateDbusBus();
    PrivateDbusBus(const PrivateDbusBus&) = delete;
    PrivateDbusBus& operator=(const PrivateDbusBus&) = delete;

    bool isRunning() const { return m_error.isEmpty(); }
    /// Why the daemon could not be started.
    QString error() const { return m_error; }
    QString address() const { return m_address; }
    void stop();

    /// Ties a child to the test process: it gets SIGTERM when the test dies.
    static void dieWithTest(QProcess& process);
    /// Terminates a child, then kills it if it does not end.
    static void stop(QProcess& process);

private:
    QProcess m_daemon;
    QString m_address;
    QString m_error;
};

} // namespace tessivo::test
