#pragma once

#include "support/private_dbus_bus.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace tessivo::test {

/// A private D-Bus session bus with an unlocked gnome-keyring on it, for one
/// test: started in the constructor, both daemons stopped in the destructor.
/// Everything they write stays below one temporary folder, which also serves
/// as HOME and the XDG folders of the environment() handed to a child.
class DbusKeyringSession {
public:
    DbusKeyringSession();
    ~DbusKeyringSession();
    DbusKeyringSession(const DbusKeyringSession&) = delete;
    DbusKeyringSession& operator=(const DbusKeyringSession&) = delete;

    bool isRunning() const { return m_error.isEmpty(); }
    /// Why the session could not be started.
    QString error() const { return m_error; }
    QString busAddress() const { return m_busAddress; }
    QString homePath() const;
    /// The system environment pointed at this bus and these folders, with no
    /// X display (so nothing can start another bus on its own).
    QProcessEnvironment environment() const;

    /// The same isolated folders, with the bus address pointing at nothing:
    /// what a process sees when no keychain answers.
    static QProcessEnvironment isolatedEnvironment(const QString& root, const QString& busAddress);

private:
    bool startBus();
    bool startKeyring();
    bool waitForSecretService();

    QTemporaryDir m_dir;
    std::unique_ptr<PrivateDbusBus> m_bus;
    QProcess m_keyring;
    QString m_busAddress;
    QString m_error;
};

} // namespace tessivo::test
