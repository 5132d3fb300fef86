/*
 * Starts a private session bus, then gnome-keyring-daemon on it, then polls the bus until the
 * secrets service name has an owner. Each step runs only if the one before it succeeded, and the
 * first failure writes its reason to m_error. Every child process gets an environment from
 * isolatedEnvironment, which points HOME, the runtime folder and the XDG folders below the
 * temporary directory. On failure the keyring process is stopped and the bus released; the
 * destructor does both again.
 */
#include "support/dbus_keyring_session.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

using namespace Qt::StringLiterals;

namespace tessivo::test {

namespace {

// Milliseconds allowed for the keyring to start, for its password to be written, and for the whole
// polling loop.
constexpr int kStartLimitMs = 10000;

} // namespace

QProcessEnvironment DbusKeyringSession::isolatedEnvironment(const QString& root,
                                                            const QString& busAddress)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString home = root + u"/home"_s;
    const QString runtime = root + u"/run"_s;
    QDir().mkpath(home);
    QDir().mkpath(runtime);
    // The XDG base directory specification requires the runtime folder to be accessible only by
    // its owner.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(u"HOME"_s, home);
    env.insert(u"XDG_RUNTIME_DIR"_s, runtime);
    env.insert(u"XDG_DATA_HOME"_s, home + u"/.local/share"_s);
    env.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
    env.insert(u"XDG_CACHE_HOME"_s, home + u"/.cache"_s);
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, busAddress);
    // Dropping the display variables and the keyring control path keeps child processes away from
    // the surrounding desktop session's services.
    env.remove(u"DISPLAY"_s);
    env.remove(u"WAYLAND_DISPLAY"_s);
    env.remove(u"GNOME_KEYRING_CONTROL"_s);
    return env;
}

DbusKeyringSession::DbusKeyringSession()
{
    if (!m_dir.isValid()) {
        m_error = u"no temporary folder"_s;
        return;
    }
    // If a step fails, m_error stays set, so isRunning() reports false even though the constructor
    // returns normally.
    if (!startBus() || !startKeyring() || !waitForSecretService()) {
        PrivateDbusBus::stop(m_keyring);
        m_bus.reset();
    }
}

DbusKeyringSession::~DbusKeyringSession()
{
    PrivateDbusBus::stop(m_keyring);
    m_bus.reset();
}

QString DbusKeyringSession::homePath() const
{
    return m_dir.path() + u"/home"_s;
}

QProcessEnvironment DbusKeyringSession::environment() const
{
    return isolatedEnvironment(m_dir.path(), m_busAddress);
}

bool DbusKeyringSession::startBus()
{
    // The bus is given an empty bus address because it is the process that provides one.
    m_bus = std::make_unique<PrivateDbusBus>(m_dir.path(),
                                             isolatedEnvironment(m_dir.path(), QString()));
    if (!m_bus->isRunning()) {
        m_error = m_bus->error();
        return false;
    }
    // Stored before the keyring starts, because environment() reads it to point the daemon at this
    // bus.
    m_busAddress = m_bus->address();
    return true;
}

bool DbusKeyringSession::startKeyring()
{
    m_keyring.setProgram(u"gnome-keyring-daemon"_s);
    m_keyring.setArguments({u"--foreground"_s, u"--unlock"_s, u"--components=secrets"_s});
    m_keyring.setProcessEnvironment(environment());
    m_keyring.setProcessChannelMode(QProcess::MergedChannels);
    PrivateDbusBus::dieWithTest(m_keyring);
    m_keyring.start();
    if (!m_keyring.waitForStarted(kStartLimitMs)) {
        m_error = u"gnome-keyring-daemon did not start: "_s + m_keyring.errorString();
        return false;
    }
    // --unlock reads the login keyring's password from stdin up to its end;
    // a fresh home gets a new login keyring with it.
    // No event loop runs here: push the bytes out before closing.
    m_keyring.write("tessivo-test-keyring");
    m_keyring.waitForBytesWritten(kStartLimitMs);
    m_keyring.closeWriteChannel();
    return true;
}

bool DbusKeyringSession::waitForSecretService()
{
    QElapsedTimer timer;
    timer.start();
    // The loop ends at whichever comes first: 100 probes, or kStartLimitMs since the first probe,
    // with a 50 ms pause between probes.
    for (int attempt = 0; attempt < 100 && timer.elapsed() < kStartLimitMs; ++attempt) {
        // A daemon that has exited will never register, so polling stops early and its output is
        // reported.
        if (m_keyring.state() != QProcess::Running) {
            break;
        }
        QProcess probe;
        probe.setProcessEnvironment(environment());
        probe.start(u"dbus-send"_s,
                    {u"--session"_s, u"--print-reply"_s, u"--dest=org.freedesktop.DBus"_s,
                     u"/org/freedesktop/DBus"_s, u"org.freedesktop.DBus.NameHasOwner"_s,
                     u"string:org.freedesktop.secrets"_s});
        // dbus-send prints the NameHasOwner result, and the service is ready once that reply
        // contains a true boolean.
        if (probe.waitForFinished(2000) && probe.exitCode() == 0 &&
            probe.readAllStandardOutput().contains("boolean true")) {
            return true;
        }
        // A probe still running after its 2 s wait is killed and reaped before the next attempt.
        if (probe.state() != QProcess::NotRunning) {
            probe.kill();
            probe.waitForFinished(1000);
        }
        QThread::msleep(50);
    }
    // With merged channels, this is everything the daemon printed on stdout and stderr.
    m_error = u"the keyring did not appear on the bus: "_s + QString::fromUtf8(m_keyring.readAll());
    return false;
}

} // namespace tessivo::test
