#include "platform/linux/fprintd_authenticator.h"

#include "platform/linux/fprintd_verify_watcher.h"
#include "utils/debug_log.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroSignal>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessivo {

const QString FprintdAuthenticator::service = u"net.reactivated.Fprint"_s;

namespace {

const QString kManagerPath = u"/net/reactivated/Fprint/Manager"_s;
const QString kManager = u"net.reactivated.Fprint.Manager"_s;
const QString kDevice = u"net.reactivated.Fprint.Device"_s;

bool failed(const QDBusMessage& reply)
{
    return reply.type() != QDBusMessage::ReplyMessage;
}

void fprintdLog(const QString& text)
{
    debugPrint(tags::app, u"fprintd: "_s + text);
}

} // namespace

// ---- verification watcher ---------------------------------------------------

void FprintdVerifyWatcher::finish(bool matched)
{
    if (m_outcome) {
        return;
    }
    m_outcome = matched;
    Q_EMIT finished(matched);
}

void FprintdVerifyWatcher::onVerifyStatus(const QString& result, bool done)
{
    // Retry states ("verify-retry-scan", …) come with done unset.
    if (done) {
        finish(result == u"verify-match"_s);
    }
}

QCoro::Task<bool> FprintdVerifyWatcher::wait(std::chrono::milliseconds limit)
{
    if (!m_outcome) {
        const std::optional<bool> outcome =
            co_await qCoro(this, &FprintdVerifyWatcher::finished, limit);
        if (!outcome) {
            finish(false);
        }
    }
    co_return m_outcome.value_or(false);
}

// ---- authenticator ----------------------------------------------------------

FprintdAuthenticator::FprintdAuthenticator(QDBusConnection bus, Limits limits,
                                           PromptFactory prompt, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_limits(limits), m_prompt(std::move(prompt))
{
}

FprintdAuthenticator::~FprintdAuthenticator() = default;

QCoro::Task<QDBusMessage> FprintdAuthenticator::call(QString path, QString interface,
                                                     QString method, QVariantList arguments,
                                                     std::optional<std::chrono::milliseconds> limit)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    // Kept as a named value: the awaiter holds a reference to it.
    const QDBusPendingCall pending =
        m_bus.asyncCall(message, static_cast<int>(limit.value_or(m_limits.call).count()));
    const QDBusMessage reply = co_await pending;
    if (failed(reply)) {
        fprintdLog(method + u" failed: "_s + reply.errorName());
    }
    co_return reply;
}

QCoro::Task<std::optional<QString>> FprintdAuthenticator::defaultDevice(
    std::optional<std::chrono::milliseconds> limit)
{
    const QVariantList none;
    const QDBusMessage reply = co_await call(kManagerPath, kManager, u"GetDefaultDevice"_s, none, limit);
    if (failed(reply) || reply.arguments().isEmpty()) {
        co_return std::nullopt;
    }
    const QString path = reply.arguments().constFirst().value<QDBusObjectPath>().path();
    if (path.isEmpty()) {
        co_return std::nullopt;
    }
    co_return path;
}

QCoro::Task<bool> FprintdAuthenticator::isDeviceSupported()
{
    if (!m_bus.isConnected()) {
        co_return false;
    }
    const QDBusMessage reply = co_await call(kManagerPath, kManager, u"GetDevices"_s);
    co_return !failed(reply);
}

QCoro::Task<bool> FprintdAuthenticator::canCheckBiometrics()
{
    if (!m_bus.isConnected()) {
        co_return false;
    }
    const std::optional<QString> device = co_await defaultDevice();
    co_return device.has_value();
}

QCoro::Task<QList<BiometricKind>> FprintdAuthenticator::enrolledKinds()
{
    QList<BiometricKind> kinds;
    if (!m_bus.isConnected()) {
        co_return kinds;
    }
    const std::optional<QString> device = co_await defaultDevice();
    if (!device) {
        co_return kinds;
    }
    // The empty name means the calling user. Arguments are built before the
    // co_await: g++ 12 mishandles braced temporaries inside one.
    const QVariantList user{QString()};
    const QDBusMessage reply = co_await call(*device, kDevice, u"ListEnrolledFingers"_s, user);
    if (!failed(reply) && !reply.arguments().isEmpty() &&
        !reply.arguments().constFirst().toStringList().isEmpty()) {
        kinds.append(BiometricKind::fingerprint);
    }
    co_return kinds;
}

QCoro::Task<BiometricSupport> FprintdAuthenticator::probe()
{
    BiometricSupport support;
    if (!m_bus.isConnected()) {
        co_return support;
    }
    const QPointer<FprintdAuthenticator> self(this);
    const QDeadlineTimer deadline(m_limits.call);
    // What is left of the one limit; at least 1 ms, as 0 would mean the bus default.
    const auto left = [&deadline] {
        return std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime()));
    };
    const QVariantList none;
    // A failure ends the probe: after a no-reply the limit is spent anyway.
    const QDBusMessage devices = co_await call(kManagerPath, kManager, u"GetDevices"_s, none, left());
    if (!self || failed(devices) || deadline.hasExpired()) {
        co_return support;
    }
    support.supported = true;
    const std::optional<QString> device = co_await defaultDevice(left());
    if (!self || !device || deadline.hasExpired()) {
        co_return support;
    }
    support.checkable = true;
    const QVariantList user{QString()};
    const QDBusMessage fingers =
        co_await call(*device, kDevice, u"ListEnrolledFingers"_s, user, left());
    if (self && !failed(fingers) && !fingers.arguments().isEmpty() &&
        !fingers.arguments().constFirst().toStringList().isEmpty()) {
        support.kinds.append(BiometricKind::fingerprint);
    }
    co_return support;
}

QCoro::Task<bool> FprintdAuthenticator::authenticate(QString reason)
{
    if (!m_bus.isConnected()) {
        co_return false;
    }
    const QPointer<FprintdAuthenticator> self(this);
    const std::optional<QString> device = co_await defaultDevice();
    if (!self || !device) {
        co_return false;
    }
    // Listening before the verification starts, so no status is missed.
    auto watcher = std::make_unique<FprintdVerifyWatcher>();
    m_bus.connect(service, *device, kDevice, u"VerifyStatus"_s, watcher.get(),
                  SLOT(onVerifyStatus(QString, bool)));

    const QVariantList user{QString()};
    const QDBusMessage claim = co_await call(*device, kDevice, u"Claim"_s, user);
    if (!self) {
        co_return false;
    }
    if (failed(claim)) {
        // Not claimed (busy, no permission): nothing to stop or release.
        co_return false;
    }

    std::unique_ptr<QObject> prompt;
    if (m_prompt) {
        const QPointer<FprintdVerifyWatcher> target(watcher.get());
        prompt = m_prompt(reason, [target] {
            if (target) {
                target->finish(false);
            }
        });
    }
    bool matched = false;
    const QVariantList anyFinger{u"any"_s};
    const QDBusMessage started = co_await call(*device, kDevice, u"VerifyStart"_s, anyFinger);
    if (self && !failed(started)) {
        matched = co_await watcher->wait(m_limits.verify);
    }
    prompt.reset();
    if (!self) {
        co_return false;
    }
    // After a claim, always: the reader stays locked to this process otherwise.
    co_await call(*device, kDevice, u"VerifyStop"_s);
    if (!self) {
        co_return false;
    }
    co_await call(*device, kDevice, u"Release"_s);
    co_return matched;
}

std::unique_ptr<BiometricAuthenticator> createPlatformBiometricAuthenticator(BiometricPrompt prompt)
{
    return std::make_unique<FprintdAuthenticator>(QDBusConnection::systemBus(), FprintdLimits{},
                                                  std::move(prompt));
}

} // namespace tessivo
