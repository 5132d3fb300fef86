#include "platform/linux/portal_system_appearance.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {
const QString kService = u"org.freedesktop.portal.Desktop"_s;
const QString kPath = u"/org/freedesktop/portal/desktop"_s;
const QString kInterface = u"org.freedesktop.portal.Settings"_s;
const QString kGroup = u"org.freedesktop.appearance"_s;
const QString kKey = u"color-scheme"_s;
} // namespace

std::unique_ptr<SystemAppearance> SystemAppearance::createDefault()
{
    return std::make_unique<PortalSystemAppearance>();
}

bool PortalSystemAppearance::colorSchemeIsDark(const QVariant& value)
{
    QVariant inner = value;
    // Read answers v(v(u)) on older portals.
    for (int depth = 0; depth < 3 && inner.canConvert<QDBusVariant>() &&
                        inner.metaType() == QMetaType::fromType<QDBusVariant>();
         ++depth)
        inner = inner.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = inner.toUInt(&ok);
    return ok && scheme == 1;
}

PortalSystemAppearance::PortalSystemAppearance(QObject* parent)
    : PortalSystemAppearance(QDBusConnection::sessionBus(), firstAnswerLimit, parent)
{
}

PortalSystemAppearance::PortalSystemAppearance(QDBusConnection bus,
                                               std::chrono::milliseconds firstAnswer,
                                               QObject* parent)
    : SystemAppearance(parent)
{
    if (!bus.isConnected())
        return;
    // QtDBus looks a slot's argument types up by name, and a type has a name
    // only once something registered it: in a process where nothing used
    // QDBusVariant yet, the hook would be refused and no later change of the
    // desktop followed.
    qRegisterMetaType<QDBusVariant>();
    bus.connect(kService, kPath, kInterface, u"SettingChanged"_s, this,
                SLOT(settingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(kService, kPath, kInterface, u"Read"_s);
    read << kGroup << kKey;
    // Made before the window is shown, so this short wait freezes nothing a
    // person sees, and a dark desktop is dark from the first frame on.
    const QDBusMessage first = bus.call(read, QDBus::Block, static_cast<int>(firstAnswer.count()));
    if (first.type() == QDBusMessage::ReplyMessage) {
        if (!first.arguments().isEmpty())
            m_dark = colorSchemeIsDark(first.arguments().constFirst());
        return;
    }
    const QDBusError::ErrorType error = QDBusError(first).type();
    // No portal: the system counts as light.
    if (error != QDBusError::NoReply && error != QDBusError::Timeout)
        return;
    readLate(bus, read);
}

void PortalSystemAppearance::readLate(QDBusConnection& bus, const QDBusMessage& read)
{
    // A portal still starting answers later; the theme then follows it.
    auto* watcher = new QDBusPendingCallWatcher(
        bus.asyncCall(read, static_cast<int>(lateAnswerLimit.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<QDBusVariant> reply = *call;
                if (reply.isError())
                    return;
                set(colorSchemeIsDark(QVariant::fromValue(reply.value())));
            });
}

void PortalSystemAppearance::settingChanged(const QString& group, const QString& key,
                                            const QDBusVariant& value)
{
    if (group == kGroup && key == kKey)
        set(colorSchemeIsDark(QVariant::fromValue(value)));
}

void PortalSystemAppearance::set(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    Q_EMIT changed();
}

} // namespace tessivo
