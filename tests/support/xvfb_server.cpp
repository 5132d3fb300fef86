/*
 * Starts Xvfb with -displayfd on a pipe, reads the display number it writes there and offers an
 * environment whose DISPLAY points at it. If any step fails, m_display stays empty. The destructor
 * terminates the server, then kills it if it does not end within 3 s.
 */
#include "support/xvfb_server.h"

#include <QElapsedTimer>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

namespace tessivo::test {

XvfbServer::XvfbServer(const QString& screen)
{
    // -displayfd lets the server choose a free display and tell us which.
    int fds[2];
    // Both ends are close-on-exec, so neither is inherited by the child unless allowed below.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    // Duplicates the write end to the lowest free descriptor at or above 20; that number is the
    // one passed to -displayfd.
    const int writeFd = fcntl(fds[1], F_DUPFD, 20);
    ::close(fds[1]);
    m_process.setProgram(QStringLiteral("Xvfb"));
    m_process.setArguments({QStringLiteral("-displayfd"), QString::number(writeFd),
                            QStringLiteral("-screen"), QStringLiteral("0"), screen,
                            QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                            QStringLiteral("-noreset")});
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The modifier runs in the child before exec and clears close-on-exec on the write end, so
    // Xvfb inherits it.
    m_process.setChildProcessModifier([writeFd] {
        // Keep the write end open in the child only.
        ::fcntl(writeFd, F_SETFD, 0);
    });
    m_process.start();
    if (!m_process.waitForStarted(5000)) {
        ::close(writeFd);
        ::close(fds[0]);
        return;
    }
    ::close(writeFd);
    QByteArray number;
    QElapsedTimer timer;
    timer.start();
    char c = 0;
    // Reads one byte at a time until a newline, end-of-file or an error. The 10 s limit is checked
    // only between bytes.
    while (timer.elapsed() < 10000) {
        const ssize_t n = ::read(fds[0], &c, 1);
        if (n <= 0 || c == '\n') {
            break;
        }
        number.append(c);
    }
    ::close(fds[0]);
    if (!number.isEmpty()) {
        // For example, "99\n" gives the display ":99".
        m_display = QStringLiteral(":") + QString::fromLatin1(number);
    }
}

XvfbServer::~XvfbServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        // Gives the server 3 s to end after terminate before it is killed.
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

QProcessEnvironment XvfbServer::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The inherited QT_QPA_PLATFORM and WAYLAND_DISPLAY are removed, so a child started with this
    // environment does not pick a platform or a Wayland display from them.
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

} // namespace tessivo::test
