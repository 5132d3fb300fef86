/*
 * Stands in for the fingerprint daemon on the given bus, with two virtual objects, the manager and
 * one device, both routed to handle() with a flag saying which one was called. The name of every
 * method call is recorded, and while silent is set calls are taken but never answered. The manager
 * reports the device only while hasDevice is set. The device answers fingers, Claim (failing while
 * busy) and VerifyStart, after which sendScript() plays verifyScript as VerifyStatus signals, one
 * entry at a time.
 */
#include "support/fake_fprintd.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tessivo::test {

namespace {
const QString kService = u"net.reactivated.Fprint"_s;
const QString kDeviceInterface = u"net.reactivated.Fprint.Device"_s;
const QString kError = u"net.reactivated.Fprint.Error."_s;
} // namespace

class FakeFprintd::Object final : public QDBusVirtualObject {
public:
    // The flag is false for the manager object and true for the device object.
    Object(FakeFprintd& owner, bool device) : m_owner(owner), m_device(device) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        return m_owner.handle(message, m_device);
    }

private:
    FakeFprintd& m_owner;
    bool m_device;
};

FakeFprintd::FakeFprintd(const QString& address)
    : m_connectionName(u"fake-fprintd-%1"_s.arg(reinterpret_cast<quintptr>(this))),
      m_bus(QDBusConnection::connectToBus(address, m_connectionName)),
      m_manager(std::make_unique<Object>(*this, false)),
      m_device(std::make_unique<Object>(*this, true))
{
    // All four steps must succeed, and evaluation stops at the first failure.
    m_registered = m_bus.isConnected() &&
                   m_bus.registerVirtualObject(u"/net/reactivated/Fprint/Manager"_s,
                                               m_manager.get()) &&
                   m_bus.registerVirtualObject(kDevicePath, m_device.get()) &&
                   m_bus.registerService(kService);
}

FakeFprintd::~FakeFprintd()
{
    m_bus.unregisterService(kService);
    m_bus.unregisterObject(u"/net/reactivated/Fprint/Manager"_s);
    m_bus.unregisterObject(kDevicePath);
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool FakeFprintd::handle(const QDBusMessage& message, bool device)
{
    if (message.type() != QDBusMessage::MethodCallMessage) {
        return false;
    }
    const QString method = message.member();
    // Recorded before the silent check, so unanswered calls are listed too.
    m_calls.append(method);
    if (silent) {
        return true; // taken, never answered
    }
    // Both helpers capture the incoming message by reference, which holds because they run only
    // inside this call.
    const auto reply = [&](const QVariantList& values = {}) {
        QDBusMessage answer = message.createReply(values);
        m_bus.send(answer);
    };
    const auto fail = [&](const QString& name) {
        // The error name is the daemon prefix followed by the short name, and the text repeats the
        // short name.
        m_bus.send(message.createErrorReply(kError + name, name));
    };
    if (!device) {
        if (method == u"GetDevices"_s) {
            QList<QDBusObjectPath> paths;
            if (hasDevice) {
                paths.append(QDBusObjectPath(kDevicePath));
            }
            // Without a device this returns an empty list rather than an error; GetDefaultDevice
            // fails instead.
            reply({QVariant::fromValue(paths)});
        } else if (method == u"GetDefaultDevice"_s) {
            if (hasDevice) {
                reply({QVariant::fromValue(QDBusObjectPath(kDevicePath))});
            } else {
                fail(u"NoSuchDevice"_s);
            }
        } else {
            fail(u"UnknownMethod"_s);
        }
        return true;
    }
    if (method == u"ListEnrolledFingers"_s) {
        if (fingers.isEmpty()) {
            fail(u"NoEnrolledPrints"_s);
        } else {
            reply({fingers});
        }
    } else if (method == u"Claim"_s) {
        if (busy) {
            fail(u"AlreadyInUse"_s);
        } else {
            reply();
        }
    } else if (method == u"VerifyStart"_s) {
        // The reply goes out before any status, because the first signal waits for the next turn
        // of the loop.
        reply();
        QTimer::singleShot(0, this, [this] { sendScript(); });
    } else if (method == u"VerifyStop"_s || method == u"Release"_s) {
        reply();
    } else {
        fail(u"UnknownMethod"_s);
    }
    return true;
}

void FakeFprintd::sendScript()
{
    // One status per turn of the loop, as a reader reports scans.
    if (verifyScript.isEmpty()) {
        return;
    }
    // Each entry is removed as it is sent, so a script plays only once.
    const auto [result, done] = verifyScript.takeFirst();
    QDBusMessage signal = QDBusMessage::createSignal(kDevicePath, kDeviceInterface, u"VerifyStatus"_s);
    signal << result << done;
    m_bus.send(signal);
    // Sending continues every 10 ms until an entry marked done. Any entries after it stay in the
    // list for the next VerifyStart.
    if (!done) {
        QTimer::singleShot(10, this, [this] { sendScript(); });
    }
}

} // namespace tessivo::test
