#pragma once

#include "platform/process_runner.h"

namespace tessivo {

/// The real process runner on QProcess.
class QProcessRunner : public ProcessRunner {
public:
    /// The one runner of the process, for the composition root.
    static QProcessRunner& instance();

    QCoro::Task<ProcessResult> run(const QString& program, const QStringList& arguments,
                                   ProcessRunOptions options = {}) override;
    QCoro::Task<std::unique_ptr<RunningProcess>> start(const QString& program,
                                                       const QStringList& arguments,
                                                       ProcessStartOptions options = {}) override;
};

} // namespace tessivo
