#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

namespace tessivo {

/// Collects one verification's outcome: the daemon's final VerifyStatus
/// signal, a cancel, or the time limit, whichever comes first.
class FprintdVerifyWatcher final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    /// The first outcome wins.
    void finish(bool matched);
    /// The outcome, false when none came within `limit`.
    QCoro::Task<bool> wait(std::chrono::milliseconds limit);

public Q_SLOTS:
    /// Connected by name: D-Bus signals connect only that way.
    void onVerifyStatus(const QString& result, bool done);

Q_SIGNALS:
    void finished(bool matched);

private:
    std::optional<bool> m_outcome;
};

} // namespace tessivo
