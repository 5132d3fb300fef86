/*
 * A scripted method channel: invokeMethod logs each call, then looks up the handler scripted for
 * that method and awaits it, so a method with no handler throws MissingPluginException after being
 * logged. All scripting helpers install handlers in one map, so the last script given for a method
 * replaces earlier ones.
 */
#include "support/fake_method_channel.h"

#include <QCoro/QCoroTimer>

namespace tessivo::test {

FakeMethodChannel::FakeMethodChannel(QString name) : m_name(std::move(name)) {}

QCoro::Task<QVariant> FakeMethodChannel::invokeMethod(const QString& method,
                                                      const QVariant& arguments)
{
    // Logged before the handler lookup, so calls of unscripted methods are recorded too.
    m_calls.append({method, arguments});
    // Copied: a test may re-script the method while this call is suspended.
    const Handler handler = m_handlers.value(method);
    if (!handler) {
        throw MissingPluginException(m_name, method);
    }
    co_return co_await handler(arguments);
}

void FakeMethodChannel::answer(const QString& method, const QVariant& value,
                               std::chrono::milliseconds delay)
{
    // A zero or negative delay answers without waiting on a timer.
    m_handlers.insert(method, [value, delay](const QVariant&) -> QCoro::Task<QVariant> {
        if (delay.count() > 0) {
            co_await QCoro::sleepFor(delay);
        }
        co_return value;
    });
}

void FakeMethodChannel::fail(const QString& method, std::exception_ptr error,
                             std::chrono::milliseconds delay)
{
    m_handlers.insert(method, [error, delay](const QVariant&) -> QCoro::Task<QVariant> {
        if (delay.count() > 0) {
            co_await QCoro::sleepFor(delay);
        }
        // The same exception object is rethrown on every call; the co_return after it only makes
        // the lambda a coroutine.
        std::rethrow_exception(error);
        co_return QVariant();
    });
}

void FakeMethodChannel::failWith(const QString& method, const QString& code, const QString& message)
{
    // Fails at once, with no delay.
    fail(method, std::make_exception_ptr(PlatformException(code, message)));
}

void FakeMethodChannel::missing(const QString& method)
{
    m_handlers.remove(method);
}

void FakeMethodChannel::handle(const QString& method, Handler handler)
{
    m_handlers.insert(method, std::move(handler));
}

QList<FakeMethodChannel::Call> FakeMethodChannel::callsOf(const QString& method) const
{
    QList<Call> result;
    for (const Call& call : m_calls) {
        if (call.method == method) {
            result.append(call);
        }
    }
    return result;
}

QStringList FakeMethodChannel::methods() const
{
    QStringList result;
    for (const Call& call : m_calls) {
        result.append(call.method);
    }
    return result;
}

} // namespace tessivo::test
