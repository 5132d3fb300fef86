#include "platform/method_channel.h"

namespace tessivo {

MethodChannelRegistry& MethodChannelRegistry::instance()
{
    static MethodChannelRegistry registry;
    return registry;
}

void MethodChannelRegistry::setHandler(const QString& channel, MethodHandler handler)
{
    m_handlers.insert(channel, std::move(handler));
}

void MethodChannelRegistry::removeHandler(const QString& channel)
{
    m_handlers.remove(channel);
}

MethodHandler MethodChannelRegistry::handler(const QString& channel) const
{
    return m_handlers.value(channel);
}

NativeMethodChannel::NativeMethodChannel(QString name, MethodChannelRegistry& registry)
    : m_name(std::move(name)), m_registry(registry)
{
}

QCoro::Task<QVariant> NativeMethodChannel::invokeMethod(const QString& method, const QVariant& arguments)
{
    // Copy the handler: the registry may change while the call is suspended.
    const MethodHandler handler = m_registry.handler(m_name);
    if (!handler) {
        throw MissingPluginException(m_name, method);
    }
    co_return co_await handler(method, arguments);
}

} // namespace tessivo
