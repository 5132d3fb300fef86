#pragma once

#include "models/trusted_peer.h"
#include "services/bridge_options.h"
#include "services/desktop_window_service.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace tessivo {

class Preferences;
class TessivoBridgeService;

/// The user's settings: server address, host and viewer switches, theme,
/// permanent access password and the two trust lists. Most values are kept
/// by the bridge; three flags live directly in the preferences. Each setter
/// changes the value in memory, persists it (one key), then notifies; when
/// persisting fails the value goes back to the stored one, the holder
/// notifies and the failure reaches the caller.
class SettingsProvider : public QObject {
    Q_OBJECT
public:
    /// Preference keys the holder writes itself.
    static const QString lockAfterDisconnectKey;
    static const QString unattendedModeKey;
    static const QString closeToTrayKey;

    /// `bridge` and `preferences` must outlive the holder. Starts nothing:
    /// until loadSettings() ends, readers see the construction values.
    SettingsProvider(TessivoBridgeService& bridge, Preferences& preferences,
                     QString defaultServer = BridgeBuildSettings::current().defaultServer,
                     QObject* parent = nullptr);

    /// Loads every value once and notifies once. Never fails.
    QCoro::Task<> loadSettings();

    const QString& signalingServer() const noexcept { return m_signalingServer; }
    const QString& relayServer() const noexcept { return m_relayServer; }
    bool autoAccept() const noexcept { return m_autoAccept; }
    bool autoClipboardSync() const noexcept { return m_autoClipboardSync; }
    bool rememberTrustedPeers() const noexcept { return m_rememberTrustedPeers; }
    /// "system", "light" or "dark".
    const QString& theme() const noexcept { return m_theme; }
    const std::optional<QString>& permanentPassword() const noexcept { return m_permanentPassword; }
    /// Why the permanent password is not known (the keychain did not
    /// answer), until it is read or stored again.
    const std::optional<QString>& permanentPasswordProblem() const noexcept
    {
        return m_permanentPasswordProblem;
    }
    /// Most recently used first, as the bridge lists them.
    const QList<TrustedPeer>& trustedPeers() const noexcept { return m_trustedPeers; }
    const QList<TrustedPeer>& trustedIncomingViewers() const noexcept
    {
        return m_trustedIncomingViewers;
    }
    bool lockAfterDisconnect() const noexcept { return m_lockAfterDisconnect; }
    bool unattendedMode() const noexcept { return m_unattendedMode; }
    bool closeToTray() const noexcept { return m_closeToTray; }

    /// Stored as given: the caller trims.
    QCoro::Task<> updateSignalingServer(QString server);
    QCoro::Task<> updateRelayServer(QString server);
    /// Turning it off also forgets every trusted incoming viewer.
    QCoro::Task<> setAutoAccept(bool enabled);
    QCoro::Task<> setAutoClipboardSync(bool enabled);
    /// Turning it off also forgets every trusted peer and its password.
    QCoro::Task<> setRememberTrustedPeers(bool enabled);
    QCoro::Task<> setTheme(QString theme);
    /// None or an empty text removes the stored password. Unlike the other
    /// setters, a failed write leaves the previous password in memory.
    QCoro::Task<> setPermanentPassword(std::optional<QString> password);
    QCoro::Task<> setLockAfterDisconnect(bool enabled);
    QCoro::Task<> setUnattendedMode(bool enabled);

    QCoro::Task<> refreshTrustedPeers();
    /// Each removal reloads both lists.
    QCoro::Task<> removeTrustedPeer(QString deviceId);
    QCoro::Task<> removeTrustedIncomingViewer(QString deviceId);
    /// The list empties only after the bridge cleared it.
    QCoro::Task<> clearTrustedPeers();
    QCoro::Task<> clearTrustedIncomingViewers();

Q_SIGNALS:
    void changed();

private:
    /// The values a setter can change while a load waits.
    enum Field : std::size_t {
        SignalingServer,
        RelayServer,
        AutoAccept,
        AutoClipboardSync,
        RememberTrustedPeers,
        Theme,
        PermanentPassword,
        LockAfterDisconnect,
        UnattendedMode,
        FieldCount
    };
    using Revisions = std::array<std::uint64_t, FieldCount>;

    enum class TrustList { Peers, IncomingViewers };

    /// Marks a field as set by the user, so a load that started earlier
    /// does not put its older snapshot over it.
    void touch(Field field) { ++m_revisions[field]; }
    /// Sets one value kept by the bridge and saves only it, then clears
    /// `clear` when given, then notifies.
    template <typename T>
    QCoro::Task<> saveField(Field field, T& value, std::optional<T> BridgeSettingsUpdate::*slot,
                            T newValue, std::optional<TrustList> clear = std::nullopt);
    /// Both lists from the bridge, peers first; false when the holder went
    /// meanwhile.
    QCoro::Task<bool> readTrustLists();
    /// The bridge wrote a trust list: read both again on the next turn of
    /// the loop, unless an operation of this holder read them by then.
    void trustListsWritten();
    QCoro::Task<> followTrustLists();
    /// The bridge clears the list, then the holder's copy empties.
    QCoro::Task<> clearList(TrustList list);
    QCoro::Task<> removeTrusted(TrustList list, QString deviceId);
    /// One of the flags kept directly in the preferences.
    void writeFlag(Field field, bool& value, const QString& key, bool enabled);

    TessivoBridgeService& m_bridge;
    Preferences& m_preferences;
    DesktopWindowService m_window;
    Revisions m_revisions{};
    bool m_trustListsStale = false;
    /// Lists are followed only once a load has shown the stored ones.
    bool m_loaded = false;
    bool m_trustReadQueued = false;

    QString m_signalingServer;
    QString m_relayServer;
    bool m_autoAccept = false;
    bool m_autoClipboardSync = false;
    bool m_rememberTrustedPeers = true;
    QString m_theme = QStringLiteral("system");
    std::optional<QString> m_permanentPassword;
    std::optional<QString> m_permanentPasswordProblem;
    QList<TrustedPeer> m_trustedPeers;
    QList<TrustedPeer> m_trustedIncomingViewers;
    bool m_lockAfterDisconnect = false;
    bool m_unattendedMode = false;
    bool m_closeToTray = true;
};

} // namespace tessivo
