#include "quit_signals.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tessivo {

namespace {

constexpr std::array<int, 3> quitSignalNumbers{SIGTERM, SIGINT, SIGHUP};

volatile sig_atomic_t quitSignalWriteEnd = -1;

void setQuitSignalAction(void (*action)(int))
{
    struct sigaction how {};
    how.sa_handler = action;
    sigemptyset(&how.sa_mask);
    how.sa_flags = SA_RESTART;
    for (int number : quitSignalNumbers)
        ::sigaction(number, &how, nullptr);
}

// Async-signal-safe: one write, errno kept for the code it interrupted.
// The default actions come back here, not on the loop: a loop stuck in a
// call (an X server that stopped answering) never reads the pipe, and the
// second signal must still end the process.
extern "C" void noteQuitSignal(int number)
{
    const int saved = errno;
    const char byte = static_cast<char>(number);
    if (quitSignalWriteEnd >= 0)
        [[maybe_unused]] const ssize_t written = ::write(quitSignalWriteEnd, &byte, 1);
    setQuitSignalAction(SIG_DFL);
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(std::function<void()> quit, QObject* parent)
    : QObject(parent), m_quit(std::move(quit))
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_readEnd = ends[0];
    quitSignalWriteEnd = ends[1];
    m_notifier = new QSocketNotifier(m_readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::arrived);
    setQuitSignalAction(&noteQuitSignal);
}

QuitSignals::~QuitSignals()
{
    if (!m_notifier)
        return;
    setQuitSignalAction(SIG_DFL);
    const int writeEnd = quitSignalWriteEnd;
    quitSignalWriteEnd = -1;
    ::close(writeEnd);
    delete m_notifier;
    ::close(m_readEnd);
}

void QuitSignals::arrived()
{
    char bytes[16];
    while (::read(m_readEnd, bytes, sizeof bytes) > 0) {
    }
    m_notifier->setEnabled(false);
    if (m_quit)
        m_quit();
}

} // namespace tessivo
