#pragma once

#include "platform/method_channel.h"

#include <QList>
#include <QMap>

#include <chrono>
#include <exception>
#include <functional>

namespace tessivo::test {

/// A method channel that records every call and answers from a script.
/// A method with no script meets MissingPluginException, as a channel with no
/// native side does.
class FakeMethodChannel : public MethodChannel {
public:
    struct Call {
        QString method;
        QVariant arguments;
    };
    using Handler = std::function<QCoro::Task<QVariant>(const QVariant& arguments)>;

    explicit FakeMethodChannel(QString name = QStringLiteral("fake"));

    QString name() const override { return m_name; }
    QCoro::Task<QVariant> invokeMethod(const QString& method,
                                       const QVariant& arguments = {}) override;

    /// Every call of `method` answers `value` (after `delay`).
    void answer(const QString& method, const QVariant& value,
                std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    /// Every call of `method` fails with `error` (after `delay`).
    void fail(const QString& method, std::exception_ptr error,
              std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    void failWith(const QString& method, const QString& code, const QString& message = {});
    /// Every call of `method` meets MissingPluginException (also the default).
    void missing(const QString& method);
    /// Full control: the handler runs for each call of `method`.
    void handle(const QString& method, Handler handler);

    const QList<Call>& calls() const { return m_calls; }
    QList<Call> callsOf(const QString& method) const;
    QStringList methods() const;
    void clearCalls() { m_calls.clear(); }

private:
    QString m_name;
    QMap<QString, Handler> m_handlers;
    QList<Call> m_calls;
};

} // namespace tessivo::test
