#include "providers/settings_provider.h"

#include "platform/preferences.h"
#include "services/tessivo_bridge_service.h"
#include "utils/app_error.h"
#include "utils/debug_log.h"

#include <QPointer>

namespace tessivo {

const QString SettingsProvider::lockAfterDisconnectKey =
    QStringLiteral("tessivo.lock_after_disconnect");
const QString SettingsProvider::unattendedModeKey = QStringLiteral("tessivo.unattended_mode");
const QString SettingsProvider::closeToTrayKey = QStringLiteral("tessivo.close_to_tray");

SettingsProvider::SettingsProvider(TessivoBridgeService& bridge, Preferences& preferences,
                                   QString defaultServer, QObject* parent)
    : QObject(parent), m_bridge(bridge), m_preferences(preferences),
      m_signalingServer(defaultServer), m_relayServer(defaultServer)
{
}

// Every argument of a co_await is named first: g++ 12 mishandles temporary
// aggregates inside a co_await expression.
QCoro::Task<> SettingsProvider::loadSettings()
{
    QPointer<SettingsProvider> self(this);
    const Revisions started = m_revisions;
    // A value the user set while this load waited is newer than the snapshot.
    const auto unchanged = [&](Field field) { return m_revisions[field] == started[field]; };
    try {
        const BridgeSettingsData data = co_await m_bridge.loadSettings();
        if (!self) {
            co_return;
        }
        if (unchanged(SignalingServer)) {
            m_signalingServer = data.signalingServer;
        }
        if (unchanged(RelayServer)) {
            m_relayServer = data.relayServer;
        }
        if (unchanged(AutoAccept)) {
            m_autoAccept = data.autoAccept;
        }
        if (unchanged(AutoClipboardSync)) {
            m_autoClipboardSync = data.autoClipboardSync;
        }
        if (unchanged(RememberTrustedPeers)) {
            m_rememberTrustedPeers = data.rememberTrustedPeers;
        }
        if (unchanged(Theme)) {
            m_theme = data.theme;
        }
        if (unchanged(PermanentPassword)) {
            m_permanentPassword = data.permanentPassword;
        }
        QList<TrustedPeer> peers = co_await m_bridge.listTrustedPeers();
        if (!self) {
            co_return;
        }
        m_trustedPeers = std::move(peers);
        QList<TrustedPeer> viewers = co_await m_bridge.listTrustedIncomingViewers();
        if (!self) {
            co_return;
        }
        m_trustedIncomingViewers = std::move(viewers);
    } catch (...) {
        if (!self) {
            co_return;
        }
        debugPrint(tags::app, QStringLiteral("settings load failed: ") +
                                  exceptionText(std::current_exception()));
        m_trustedPeers.clear();
        m_trustedIncomingViewers.clear();
    }

    // Each flag after a failing read keeps its current value.
    try {
        if (unchanged(LockAfterDisconnect)) {
            m_lockAfterDisconnect = m_preferences.getBool(lockAfterDisconnectKey, false);
        }
        if (unchanged(UnattendedMode)) {
            m_unattendedMode = m_preferences.getBool(unattendedModeKey, false);
        }
        m_closeToTray = m_preferences.getBool(closeToTrayKey, true);
    } catch (...) {
        debugPrint(tags::app, QStringLiteral("settings flags unreadable: ") +
                                  exceptionText(std::current_exception()));
    }

    co_await m_window.setCloseToTray(m_closeToTray);
    if (self) {
        Q_EMIT changed();
    }
}

QCoro::Task<> SettingsProvider::save(BridgeSettingsUpdate update)
{
    QPointer<SettingsProvider> self(this);
    co_await m_bridge.saveSettings(std::move(update));
    if (self) {
        Q_EMIT changed();
    }
}

QCoro::Task<> SettingsProvider::updateSignalingServer(QString server)
{
    touch(SignalingServer);
    m_signalingServer = server;
    BridgeSettingsUpdate update;
    update.signalingServer = server;
    co_await save(std::move(update));
}

QCoro::Task<> SettingsProvider::updateRelayServer(QString server)
{
    touch(RelayServer);
    m_relayServer = server;
    BridgeSettingsUpdate update;
    update.relayServer = server;
    co_await save(std::move(update));
}

QCoro::Task<> SettingsProvider::setAutoAccept(bool enabled)
{
    QPointer<SettingsProvider> self(this);
    touch(AutoAccept);
    m_autoAccept = enabled;
    BridgeSettingsUpdate update;
    update.autoAccept = enabled;
    co_await m_bridge.saveSettings(std::move(update));
    if (!enabled && self) {
        co_await m_bridge.clearTrustedIncomingViewers();
        if (self) {
            m_trustedIncomingViewers.clear();
        }
    }
    if (self) {
        Q_EMIT changed();
    }
}

QCoro::Task<> SettingsProvider::setAutoClipboardSync(bool enabled)
{
    touch(AutoClipboardSync);
    m_autoClipboardSync = enabled;
    BridgeSettingsUpdate update;
    update.autoClipboardSync = enabled;
    co_await save(std::move(update));
}

QCoro::Task<> SettingsProvider::setRememberTrustedPeers(bool enabled)
{
    QPointer<SettingsProvider> self(this);
    touch(RememberTrustedPeers);
    m_rememberTrustedPeers = enabled;
    BridgeSettingsUpdate update;
    update.rememberTrustedPeers = enabled;
    co_await m_bridge.saveSettings(std::move(update));
    if (!enabled && self) {
        co_await m_bridge.clearTrustedPeers();
        if (self) {
            m_trustedPeers.clear();
        }
    }
    if (self) {
        Q_EMIT changed();
    }
}

QCoro::Task<> SettingsProvider::setTheme(QString theme)
{
    touch(Theme);
    m_theme = theme;
    BridgeSettingsUpdate update;
    update.theme = theme;
    co_await save(std::move(update));
}

QCoro::Task<> SettingsProvider::setPermanentPassword(std::optional<QString> password)
{
    QPointer<SettingsProvider> self(this);
    touch(PermanentPassword);
    m_permanentPassword = password;
    co_await m_bridge.setPermanentPassword(password);
    if (self) {
        Q_EMIT changed();
    }
}

QCoro::Task<> SettingsProvider::setLockAfterDisconnect(bool enabled)
{
    touch(LockAfterDisconnect);
    m_lockAfterDisconnect = enabled;
    m_preferences.setBool(lockAfterDisconnectKey, enabled);
    Q_EMIT changed();
    co_return;
}

QCoro::Task<> SettingsProvider::setUnattendedMode(bool enabled)
{
    touch(UnattendedMode);
    m_unattendedMode = enabled;
    m_preferences.setBool(unattendedModeKey, enabled);
    Q_EMIT changed();
    co_return;
}

QCoro::Task<> SettingsProvider::refreshTrustedPeers()
{
    QPointer<SettingsProvider> self(this);
    QList<TrustedPeer> peers = co_await m_bridge.listTrustedPeers();
    if (!self) {
        co_return;
    }
    m_trustedPeers = std::move(peers);
    QList<TrustedPeer> viewers = co_await m_bridge.listTrustedIncomingViewers();
    if (!self) {
        co_return;
    }
    m_trustedIncomingViewers = std::move(viewers);
    Q_EMIT changed();
}

QCoro::Task<> SettingsProvider::removeTrustedPeer(QString deviceId)
{
    QPointer<SettingsProvider> self(this);
    co_await m_bridge.removeTrustedPeer(deviceId);
    if (self) {
        co_await refreshTrustedPeers();
    }
}

QCoro::Task<> SettingsProvider::removeTrustedIncomingViewer(QString deviceId)
{
    QPointer<SettingsProvider> self(this);
    co_await m_bridge.removeTrustedIncomingViewer(deviceId);
    if (self) {
        co_await refreshTrustedPeers();
    }
}

QCoro::Task<> SettingsProvider::clearTrustedPeers()
{
    QPointer<SettingsProvider> self(this);
    co_await m_bridge.clearTrustedPeers();
    if (self) {
        m_trustedPeers.clear();
        Q_EMIT changed();
    }
}

QCoro::Task<> SettingsProvider::clearTrustedIncomingViewers()
{
    QPointer<SettingsProvider> self(this);
    co_await m_bridge.clearTrustedIncomingViewers();
    if (self) {
        m_trustedIncomingViewers.clear();
        Q_EMIT changed();
    }
}

} // namespace tessivo
