#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <functional>

namespace tessivo {

/// The answer side of one LAN request as a guarded handler sees it.
class LanAnswer {
public:
    virtual ~LanAnswer() = default;
    /// Turns the answer into `status` with an empty body; ignored once the
    /// headers went out.
    virtual void failWith(int status) = 0;
    virtual bool headersSent() const = 0;
    /// Sends what was set; a second close does nothing. May throw.
    virtual void close() = 0;
};

/// Text from outside made fit for one log line: control characters
/// (line breaks, escapes, …) become "?".
QString logSafeText(const QString& text);

/// 400 for a failure of the request's shape (text that is not UTF-8 or JSON,
/// a value of the wrong type), 500 for anything else.
int lanFailureStatus(const std::exception_ptr& failure);

/// Runs `handler` for one request and guarantees an answer: a failure is
/// logged by its type name and answered with an empty body and the status
/// of lanFailureStatus() (unless the headers already went out). `answer`
/// must outlive the task. Never fails.
QCoro::Task<> guardLanRequest(QString method, QString path, LanAnswer& answer,
                              std::function<QCoro::Task<>()> handler);

} // namespace tessivo
