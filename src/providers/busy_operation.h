#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace tessivo {

/// One user operation of a holder: `busy` is set (and `error` cleared when
/// `clearError`) and announced through `notify` before `action` runs; its
/// failure becomes `error`, and `busy` is cleared and announced after it.
/// When `owner` is gone by the end, nothing of it is touched.
QCoro::Task<> runBusyOperation(QPointer<QObject> owner, bool& busy, std::optional<QString>& error,
                               std::function<void()> notify, std::function<QCoro::Task<>()> action,
                               bool clearError);

} // namespace tessivo
