#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <stdexcept>

namespace tessivo {

/// Names of the four channels between the app and its runner.
namespace channels {
inline const QString desktopHost = QStringLiteral("com.kvx.tessivo/desktop_host");
inline const QString androidHost = QStringLiteral("com.kvx.tessivo/android_host");
inline const QString loginItem = QStringLiteral("com.kvx.tessivo/login_item");
inline const QString appUpdate = QStringLiteral("com.kvx.tessivo/app_update");
} // namespace channels

/// The native side answered a call with a failure (code, message, details).
class PlatformException : public std::runtime_error {
public:
    PlatformException(const QString& code, const QString& message = {}, const QVariant& details = {})
        : std::runtime_error((code + QStringLiteral(": ") + message).toStdString()), m_code(code),
          m_message(message), m_details(details)
    {
    }
    const QString& code() const noexcept { return m_code; }
    const QString& message() const noexcept { return m_message; }
    const QVariant& details() const noexcept { return m_details; }

private:
    QString m_code;
    QString m_message;
    QVariant m_details;
};

/// Nobody on the native side handles this channel or method. Callers tell
/// this apart from a failure: a missing facility is not an error of the call.
class MissingPluginException : public std::runtime_error {
public:
    MissingPluginException(const QString& channel, const QString& method)
        : std::runtime_error(("No implementation found for method " + method.toStdString() +
                              " on channel " + channel.toStdString())),
          m_channel(channel), m_method(method)
    {
    }
    const QString& channel() const noexcept { return m_channel; }
    const QString& method() const noexcept { return m_method; }

private:
    QString m_channel;
    QString m_method;
};

/// One named channel: a method name and one argument value (often a map) in,
/// one value out. Calls never block; failures are thrown from the task.
class MethodChannel {
public:
    virtual ~MethodChannel() = default;
    virtual QString name() const = 0;
    virtual QCoro::Task<QVariant> invokeMethod(const QString& method, const QVariant& arguments = {}) = 0;
};

/// A handler the runner installs for one channel. It may throw
/// PlatformException, or MissingPluginException for a method it does not know.
using MethodHandler = std::function<QCoro::Task<QVariant>(const QString& method, const QVariant& arguments)>;

/// The runner's handlers, by channel name. Lives on the UI thread.
class MethodChannelRegistry {
public:
    static MethodChannelRegistry& instance();
    void setHandler(const QString& channel, MethodHandler handler);
    void removeHandler(const QString& channel);
    MethodHandler handler(const QString& channel) const;

private:
    QHash<QString, MethodHandler> m_handlers;
};

/// The real channel: looks up the runner's handler at call time.
class NativeMethodChannel : public MethodChannel {
public:
    explicit NativeMethodChannel(QString name, MethodChannelRegistry& registry = MethodChannelRegistry::instance());
    QString name() const override { return m_name; }
    QCoro::Task<QVariant> invokeMethod(const QString& method, const QVariant& arguments = {}) override;

private:
    QString m_name;
    MethodChannelRegistry& m_registry;
};

} // namespace tessivo
