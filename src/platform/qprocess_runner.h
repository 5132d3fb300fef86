#pragma once

#include "platform/process_runner.h"

namespace tessivo {

/// The real process runner on QProcess.
class QProcessRunner : public ProcessRunner {
public:
    /// The one runner of the process, for the composition root.
    static QProcessRunner& instance();

    /// Debug hook: how many connections listen to the QProcess under a
    /// child this runner started (-1 for any other child). Every wait adds
    /// its own and takes them away when it ends, timed out or not.
    static int listenerCount(const RunningProcess& process);

    QCoro::Task<ProcessResult> run(const QString& program, const QStringList& arguments,
                                   ProcessRunOptions options = {}) override;
    QCoro::Task<std::unique_ptr<RunningProcess>> start(const QString& program,
                                                       const QStringList& arguments,
                                                       ProcessStartOptions options = {}) override;
};

} // namespace tessivo
