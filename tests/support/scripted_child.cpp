/*
 * Lets a test drive a started child by hand with printLine and exit, while the code under test
 * reads it through the RunningProcess calls. Whether it runs, the input it got and the signals it
 * was sent live in a shared Log that outlives the child. Reads and waits poll every 5 ms and hold
 * a PendingWait while suspended. After each await a QPointer check handles a child destroyed in
 * the meantime.
 */
#include "support/scripted_child.h"

#include "support/pending_waits.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessivo::test {

ScriptedChild::ScriptedChild(bool ignoresTerm) : m_ignoresTerm(ignoresTerm)
{
    // A child its reader still holds when the test is over dies with the test.
    endWithTheTest(this, [this] { kill(); });
}

// Destroying a child that still runs logs a KILL and marks it ended, but emits no finished.
ScriptedChild::~ScriptedChild()
{
    forgetAtTheTestEnd(this);
    if (m_log->running) {
        m_log->signalsSent.append(u"KILL"_s);
        m_log->running = false;
    }
}

void ScriptedChild::printLine(const QByteArray& line)
{
    m_lines.append(line);
    Q_EMIT activity();
}

void ScriptedChild::exit(int exitCode)
{
    end(exitCode, false);
}

// activity goes out first; if a handler deletes the child, the QPointer check skips finished.
void ScriptedChild::end(int exitCode, bool crashed)
{
    if (!m_log->running) {
        return;
    }
    m_log->running = false;
    m_exitCode = exitCode;
    m_crashed = crashed;
    QPointer<ScriptedChild> self(this);
    Q_EMIT activity();
    if (self) {
        Q_EMIT finished(exitCode, crashed);
    }
}

// Bytes written after the input was closed are dropped.
void ScriptedChild::writeStandardInput(const QByteArray& bytes)
{
    if (!m_log->inputClosed) {
        m_log->input += bytes;
    }
}

void ScriptedChild::closeStandardInput()
{
    m_log->inputClosed = true;
}

// A timeout throws only when no line is queued and the child still runs. Lines printed before the
// end still come out before none. Each sleep is clamped to 0–5 ms so the wait ends close to the
// deadline.
QCoro::Task<std::optional<QByteArray>> ScriptedChild::readLine(std::chrono::milliseconds timeLimit)
{
    QPointer<ScriptedChild> self(this);
    const PendingWait pending;
    const QDeadlineTimer deadline(timeLimit);
    while (true) {
        if (!m_lines.isEmpty()) {
            co_return m_lines.takeFirst();
        }
        if (!m_log->running) {
            co_return std::nullopt;
        }
        if (deadline.hasExpired()) {
            throw ProcessException(ProcessException::Kind::TimedOut, u"scripted"_s,
                                   u"no output line"_s);
        }
        // Polled: a queued signal awaiter would see every emission, also
        // those after it resumed.
        co_await QCoro::sleepFor(std::chrono::milliseconds(
            std::clamp<qint64>(deadline.remainingTime(), 0, 5)));
        if (!self) {
            co_return std::nullopt;
        }
    }
}

// Gives none on timeout or if the child is destroyed. Otherwise the result carries the code and
// crash flag passed to end().
QCoro::Task<std::optional<ProcessResult>> ScriptedChild::waitForExit(std::chrono::milliseconds timeLimit)
{
    QPointer<ScriptedChild> self(this);
    const PendingWait pending;
    const QDeadlineTimer deadline(timeLimit);
    while (self && m_log->running && !deadline.hasExpired()) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    }
    if (!self || m_log->running) {
        co_return std::nullopt;
    }
    ProcessResult result;
    result.exitCode = m_exitCode;
    result.crashed = m_crashed;
    co_return result;
}

// Without ignoresTerm, TERM ends the child at once with code 0. With it, the child waits out
// `grace` and is then killed with code 9 as crashed, unless it ended in between, for example
// through exit().
QCoro::Task<> ScriptedChild::stop(std::chrono::milliseconds grace)
{
    QPointer<ScriptedChild> self(this);
    if (!m_log->running) {
        co_return;
    }
    m_log->signalsSent.append(u"TERM"_s);
    if (!m_ignoresTerm) {
        end(0, false);
        co_return;
    }
    const PendingWait pending;
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(grace);
    co_await qCoro(timer).waitForTimeout();
    if (!self || !m_log->running) {
        co_return;
    }
    m_log->signalsSent.append(u"KILL"_s);
    end(9, true);
}

// A line longer than maxBytes is split and its rest is requeued without the added newline, which
// is added again when it is taken. For "abcdef" with maxBytes 4, this call gives "abcd" and the
// next gives "ef\n". Standard error only waits for the end and then gives none.
QCoro::Task<std::optional<QByteArray>> ScriptedChild::readChunk(ProcessChannel channel,
                                                                qint64 maxBytes)
{
    QPointer<ScriptedChild> self(this);
    const PendingWait pending;
    while (self) {
        if (channel == ProcessChannel::StandardOutput && !m_lines.isEmpty()) {
            QByteArray line = m_lines.takeFirst() + '\n';
            if (line.size() > maxBytes) {
                m_lines.prepend(line.mid(maxBytes, line.size() - maxBytes - 1));
                line.truncate(maxBytes);
            }
            co_return line;
        }
        if (!m_log->running) {
            co_return std::nullopt;
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    }
    co_return std::nullopt;
}

// A kill ends the child with code -1 as crashed, and does nothing once it has ended.
void ScriptedChild::kill()
{
    if (!m_log->running) {
        return;
    }
    m_log->signalsSent.append(u"KILL"_s);
    end(-1, true);
}

} // namespace tessivo::test
