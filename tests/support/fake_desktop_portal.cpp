/*
 * Serves the portal Settings interface on its own named connection to the given bus, through a
 * virtual object at the portal's path. Every message to that path goes to handle(). A Read of the
 * color scheme is counted and its reply scheduled on a timer; other Settings calls get a NotFound
 * error; messages for other interfaces are left unhandled. setScheme() stores the value and
 * broadcasts SettingChanged.
 */
#include "support/fake_desktop_portal.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tessivo::test {

namespace {
const QString kPortalService = u"org.freedesktop.portal.Desktop"_s;
const QString kPortalPath = u"/org/freedesktop/portal/desktop"_s;
const QString kSettings = u"org.freedesktop.portal.Settings"_s;
const QString kAppearance = u"org.freedesktop.appearance"_s;
const QString kColorScheme = u"color-scheme"_s;
} // namespace

class FakeDesktopPortal::Object final : public QDBusVirtualObject {
public:
    explicit Object(FakeDesktopPortal& owner) : m_owner(owner) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        return m_owner.handle(message);
    }

private:
    FakeDesktopPortal& m_owner;
};

// The name carries this object's address, so several fakes in one process each keep their own
// connection.
FakeDesktopPortal::FakeDesktopPortal(const QString& address)
    : m_connectionName(u"fake-portal-%1"_s.arg(reinterpret_cast<quintptr>(this))),
      m_bus(QDBusConnection::connectToBus(address, m_connectionName)),
      m_object(std::make_unique<Object>(*this))
{
    // The path is registered before the service name, and each step runs only if the previous one
    // succeeded.
    m_registered = m_bus.isConnected() && m_bus.registerVirtualObject(kPortalPath, m_object.get()) &&
                   m_bus.registerService(kPortalService);
}

FakeDesktopPortal::~FakeDesktopPortal()
{
    m_bus.unregisterService(kPortalService);
    m_bus.unregisterObject(kPortalPath);
    // The connection is dropped by the same name it was opened under.
    QDBusConnection::disconnectFromBus(m_connectionName);
}

void FakeDesktopPortal::setScheme(uint value)
{
    scheme = value;
    QDBusMessage signal = QDBusMessage::createSignal(kPortalPath, kSettings, u"SettingChanged"_s);
    // The signal's value is wrapped in a variant once, while the Read reply below is wrapped
    // twice.
    signal << kAppearance << kColorScheme << QVariant::fromValue(QDBusVariant(value));
    m_bus.send(signal);
}

bool FakeDesktopPortal::handle(const QDBusMessage& message)
{
    // Returning false tells Qt this object did not handle the message.
    if (message.type() != QDBusMessage::MethodCallMessage || message.interface() != kSettings)
        return false;
    const QVariantList args = message.arguments();
    if (message.member() != u"Read"_s || args.size() != 2 || args[0].toString() != kAppearance ||
        args[1].toString() != kColorScheme) {
        m_bus.send(message.createErrorReply(u"org.freedesktop.portal.Error.NotFound"_s,
                                            u"no such setting"_s));
        // Returning true marks the call as handled, because the error reply has already been sent.
        return true;
    }
    ++m_reads;
    // Read's value comes wrapped twice, as the portal sends it.
    const QDBusMessage reply = message.createReply(
        QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)))));
    // The reply goes out later from this process's loop, even when the delay is 0. The lambda
    // holds its own copy of the reply, and the timer is tied to this object, so destroying the
    // fake drops a pending answer.
    QTimer::singleShot(answerDelayMs, this, [this, reply] { m_bus.send(reply); });
    return true;
}

} // namespace tessivo::test
