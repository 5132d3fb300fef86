#include "support/dbus_keyring_session.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <csignal>

using namespace Qt::StringLiterals;

namespace tessivo::test {

namespace {

constexpr int kStartLimitMs = 10000;

QString busConfig(const QString& socketDir)
{
    // No service folders: nothing is started on demand, so the only secret
    // service on this bus is the keyring this fixture starts.
    return uR"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)"_s.arg(socketDir.toHtmlEscaped());
}

} // namespace

QProcessEnvironment DbusKeyringSession::isolatedEnvironment(const QString& root,
                                                            const QString& busAddress)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString home = root + u"/home"_s;
    const QString runtime = root + u"/run"_s;
    QDir().mkpath(home);
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(u"HOME"_s, home);
    env.insert(u"XDG_RUNTIME_DIR"_s, runtime);
    env.insert(u"XDG_DATA_HOME"_s, home + u"/.local/share"_s);
    env.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
    env.insert(u"XDG_CACHE_HOME"_s, home + u"/.cache"_s);
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, busAddress);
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
    if (!startBus() || !startKeyring() || !waitForSecretService()) {
        stop(m_keyring);
        stop(m_bus);
    }
}

DbusKeyringSession::~DbusKeyringSession()
{
    stop(m_keyring);
    stop(m_bus);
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
    const QString configPath = m_dir.filePath(u"bus.conf"_s);
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly) || config.write(busConfig(m_dir.path()).toUtf8()) < 0) {
        m_error = u"cannot write the bus configuration"_s;
        return false;
    }
    config.close();
    m_bus.setProgram(u"dbus-daemon"_s);
    m_bus.setArguments({u"--config-file="_s + configPath, u"--nofork"_s, u"--print-address=1"_s});
    m_bus.setProcessEnvironment(isolatedEnvironment(m_dir.path(), QString()));
    m_bus.setProcessChannelMode(QProcess::SeparateChannels);
    dieWithTest(m_bus);
    m_bus.start();
    if (!m_bus.waitForStarted(kStartLimitMs)) {
        m_error = u"dbus-daemon did not start: "_s + m_bus.errorString();
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    while (!m_bus.canReadLine() && timer.elapsed() < kStartLimitMs &&
           m_bus.state() == QProcess::Running) {
        m_bus.waitForReadyRead(100);
    }
    m_busAddress = QString::fromUtf8(m_bus.readLine()).trimmed();
    if (m_busAddress.isEmpty()) {
        m_error =
            u"dbus-daemon printed no address: "_s + QString::fromUtf8(m_bus.readAllStandardError());
        return false;
    }
    return true;
}

bool DbusKeyringSession::startKeyring()
{
    m_keyring.setProgram(u"gnome-keyring-daemon"_s);
    m_keyring.setArguments({u"--foreground"_s, u"--unlock"_s, u"--components=secrets"_s});
    m_keyring.setProcessEnvironment(environment());
    m_keyring.setProcessChannelMode(QProcess::MergedChannels);
    dieWithTest(m_keyring);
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
    for (int attempt = 0; attempt < 100 && timer.elapsed() < kStartLimitMs; ++attempt) {
        if (m_keyring.state() != QProcess::Running) {
            break;
        }
        QProcess probe;
        probe.setProcessEnvironment(environment());
        probe.start(u"dbus-send"_s,
                    {u"--session"_s, u"--print-reply"_s, u"--dest=org.freedesktop.DBus"_s,
                     u"/org/freedesktop/DBus"_s, u"org.freedesktop.DBus.NameHasOwner"_s,
                     u"string:org.freedesktop.secrets"_s});
        if (probe.waitForFinished(2000) && probe.exitCode() == 0 &&
            probe.readAllStandardOutput().contains("boolean true")) {
            return true;
        }
        if (probe.state() != QProcess::NotRunning) {
            probe.kill();
            probe.waitForFinished(1000);
        }
        QThread::msleep(50);
    }
    m_error = u"the keyring did not appear on the bus: "_s + QString::fromUtf8(m_keyring.readAll());
    return false;
}

void DbusKeyringSession::dieWithTest(QProcess& process)
{
    // A test killed at its time limit must not leave the daemons behind.
#ifdef __linux__
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#else
    Q_UNUSED(process);
#endif
}

void DbusKeyringSession::stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning) {
        return;
    }
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace tessivo::test
