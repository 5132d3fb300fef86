/*
 * Starts a private dbus-daemon for one test. It writes a session bus configuration into the socket
 * folder and runs the daemon in the foreground with the given environment. It then reads the bus
 * address from the first line the daemon prints. Any failure is stored as an error, and the daemon
 * is stopped on failure, on stop() and on destruction.
 */
#include "support/private_dbus_bus.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <csignal>

using namespace Qt::StringLiterals;

namespace tessivo::test {

namespace {

constexpr int kBusStartLimitMs = 10000;

// The folder is HTML-escaped because it is inserted into XML. With unix:dir the daemon picks the
// socket name itself, so the address is only known from its printed output.
QString busConfig(const QString& socketDir)
{
    // No service folders: nothing is started on demand.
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

PrivateDbusBus::PrivateDbusBus(const QString& socketDir, const QProcessEnvironment& environment)
{
    const QString configPath = QDir(socketDir).filePath(u"bus.conf"_s);
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly) || config.write(busConfig(socketDir).toUtf8()) < 0) {
        m_error = u"cannot write the bus configuration"_s;
        return;
    }
    config.close();
    m_daemon.setProgram(u"dbus-daemon"_s);
    // --nofork keeps the daemon as this QProcess's own child, and --print-address=1 writes the
    // address to standard output.
    m_daemon.setArguments({u"--config-file="_s + configPath, u"--nofork"_s, u"--print-address=1"_s});
    m_daemon.setProcessEnvironment(environment);
    m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
    dieWithTest(m_daemon);
    m_daemon.start();
    if (!m_daemon.waitForStarted(kBusStartLimitMs)) {
        m_error = u"dbus-daemon did not start: "_s + m_daemon.errorString();
        return;
    }
    QElapsedTimer timer;
    timer.start();
    // Waits in steps of at most 100 ms until a full line arrives, ten seconds pass, or the daemon
    // exits.
    while (!m_daemon.canReadLine() && timer.elapsed() < kBusStartLimitMs &&
           m_daemon.state() == QProcess::Running) {
        m_daemon.waitForReadyRead(100);
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (m_address.isEmpty()) {
        m_error = u"dbus-daemon printed no address: "_s +
                  QString::fromUtf8(m_daemon.readAllStandardError());
        // A daemon that never printed an address is stopped here, not only later in the
        // destructor.
        stop(m_daemon);
    }
}

PrivateDbusBus::~PrivateDbusBus()
{
    stop(m_daemon);
}

void PrivateDbusBus::stop()
{
    stop(m_daemon);
}

void PrivateDbusBus::dieWithTest(QProcess& process)
{
    // A test killed at its time limit must not leave the daemon behind.
#ifdef __linux__
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#else
    Q_UNUSED(process);
#endif
}

void PrivateDbusBus::stop(QProcess& process)
{
    // A second call, or a call for a process that never started, does nothing.
    if (process.state() == QProcess::NotRunning) {
        return;
    }
    // Asks politely first and waits up to 3 s; only then does it kill the process and wait up to 3
    // s more.
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace tessivo::test
