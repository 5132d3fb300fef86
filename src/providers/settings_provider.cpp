/*
 * Holds the user's settings in memory and persists them to two stores: most values through the
 * bridge service, three flags through Preferences. Every user setter bumps a per-field revision
 * before writing. `loadSettings()` compares revisions from before and after its awaits, so a slow
 * load never overwrites a value the user changed meanwhile. Bridge-kept values go through
 * `saveField` and preference flags through `writeFlag`. Both set the value first and put the
 * stored one back when the write throws. A bridge signal about trust lists is coalesced into one
 * re-read per event-loop turn, and only after the first load finished.
 */
#include "providers/settings_provider.h"

#include "models/app_error.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "services/tessivo_bridge_service.h"
#include "utils/debug_log.h"
#include "utils/spawn.h"

#include <QPointer>
#include <QTimer>

namespace tessivo {

namespace {

/// Takes a loaded value, unless the user set that field while the load
/// waited: that value is newer than the snapshot. (A function, not a lambda
/// in the coroutine: a lambda's type has no linkage, and the coroutine's
/// frame is compiled in a batch.)
template <typename Revisions, typename T, typename U>
void takeLoaded(const Revisions& now, const Revisions& started, std::size_t field, T& value,
                const U& loaded)
{
    // Example: `started[Theme]` is 0 and the user calls `setTheme` during the load, making
    // `now[Theme]` 1. The loaded theme is dropped, while fields with unchanged revisions still
    // take their loaded values.
    if (now[field] == started[field]) {
        value = loaded;
    }
}

} // namespace

const QString SettingsProvider::lockAfterDisconnectKey =
    QStringLiteral("tessivo.lock_after_disconnect");
const QString SettingsProvider::unattendedModeKey = QStringLiteral("tessivo.unattended_mode");
const QString SettingsProvider::closeToTrayKey = QStringLiteral("tessivo.close_to_tray");

// Both servers start at `defaultServer` and keep it until a load replaces them.
SettingsProvider::SettingsProvider(TessivoBridgeService& bridge, Preferences& preferences,
                                   QString defaultServer, QObject* parent)
    : QObject(parent), m_bridge(bridge), m_preferences(preferences),
      m_signalingServer(defaultServer), m_relayServer(defaultServer)
{
    // The LAN host and the incoming prompt trust viewers through the bridge
    // alone; the lists shown here follow them.
    connect(&m_bridge, &TessivoBridgeService::trustListsChanged, this,
            &SettingsProvider::trustListsWritten);
}

// Every argument of a co_await is named first: g++ 12 mishandles temporary
// aggregates inside a co_await expression.
QCoro::Task<> SettingsProvider::loadSettings()
{
    // The holder can be destroyed while any await is suspended, so every member access after one
    // is guarded by this pointer.
    QPointer<SettingsProvider> self(this);
    // The snapshot must be taken before the first await, or a change made during the load would go
    // unnoticed.
    const Revisions started = m_revisions;
    try {
        const BridgeSettingsData data = co_await m_bridge.loadSettings();
        if (!self) {
            co_return;
        }
        takeLoaded(m_revisions, started, SignalingServer, m_signalingServer, data.signalingServer);
        takeLoaded(m_revisions, started, RelayServer, m_relayServer, data.relayServer);
        takeLoaded(m_revisions, started, AutoAccept, m_autoAccept, data.autoAccept);
        takeLoaded(m_revisions, started, AutoClipboardSync, m_autoClipboardSync,
                   data.autoClipboardSync);
        takeLoaded(m_revisions, started, RememberTrustedPeers, m_rememberTrustedPeers,
                   data.rememberTrustedPeers);
        takeLoaded(m_revisions, started, Theme, m_theme, data.theme);
        takeLoaded(m_revisions, started, PermanentPassword, m_permanentPassword,
                   data.permanentPassword);
        // The problem text uses the password's revision, so the password and its problem are taken
        // or dropped together.
        takeLoaded(m_revisions, started, PermanentPassword, m_permanentPasswordProblem,
                   data.permanentPasswordProblem);
        // False means the holder is gone, so nothing after may touch it.
        const bool read = co_await readTrustLists();
        if (!read) {
            co_return;
        }
    } catch (...) {
        if (!self) {
            co_return;
        }
        debugPrint(tags::app, QStringLiteral("settings load failed: ") +
                                  exceptionText(std::current_exception()));
        // A failure of either the settings load or the list read empties both lists. Fields
        // already taken before the failure keep their loaded values.
        m_trustedPeers.clear();
        m_trustedIncomingViewers.clear();
    }

    // Each flag after a failing read keeps its current value.
    try {
        takeLoaded(m_revisions, started, LockAfterDisconnect, m_lockAfterDisconnect,
                   m_preferences.getBool(lockAfterDisconnectKey, false));
        takeLoaded(m_revisions, started, UnattendedMode, m_unattendedMode,
                   m_preferences.getBool(unattendedModeKey, false));
        // No setter writes this flag, so it has no revision and always takes the stored value,
        // with a default of true.
        m_closeToTray = m_preferences.getBool(closeToTrayKey, true);
    } catch (...) {
        debugPrint(tags::app, QStringLiteral("settings flags unreadable: ") +
                                  exceptionText(std::current_exception()));
    }

    co_await m_window.setCloseToTray(m_closeToTray);
    if (self) {
        m_loaded = true;
        Q_EMIT changed();
        // A trust-list signal during the load queued a read that skipped because `m_loaded` was
        // false, leaving the lists marked stale. Now that loading is done, this queues the read
        // again.
        if (m_trustListsStale) {
            trustListsWritten();
        }
    }
}

template <typename T>
QCoro::Task<> SettingsProvider::saveField(Field field, T& value,
                                          std::optional<T> BridgeSettingsUpdate::*slot, T newValue,
                                          std::optional<TrustList> clear)
{
    QPointer<SettingsProvider> self(this);
    // The revision is bumped before the await, so a load running meanwhile drops its snapshot of
    // this field.
    touch(field);
    const std::uint64_t mine = m_revisions[field];
    const T stored = value;
    // Set before the save, so readers see the new value at once.
    value = newValue;
    BridgeSettingsUpdate update;
    update.*slot = newValue;
    bool written = false;
    try {
        co_await m_bridge.saveSettings(std::move(update));
        written = true;
        if (clear && self) {
            // Runs only after the value was saved. For example, `setAutoAccept(false)` saves
            // first, then clears the incoming viewers.
            co_await clearList(*clear);
        }
    } catch (...) {
        // What the page shows and the app uses is what is stored: a value
        // that did not reach the store goes back to the stored one.
        if (self) {
            // Rolls back only when the save itself failed and no later setter touched the field.
            // Example: `setTheme("dark")` fails after `setTheme("light")` began, so "light" stays.
            // A failed clear after a successful save keeps the new value.
            if (!written && m_revisions[field] == mine) {
                value = stored;
            }
            Q_EMIT changed();
        }
        // `changed` is emitted before the rethrow, so the page reverts even though the caller gets
        // the failure.
        throw;
    }
    if (self) {
        Q_EMIT changed();
    }
}

QCoro::Task<> SettingsProvider::clearList(TrustList list)
{
    QPointer<SettingsProvider> self(this);
    if (list == TrustList::Peers) {
        co_await m_bridge.clearTrustedPeers();
    } else {
        co_await m_bridge.clearTrustedIncomingViewers();
    }
    // Emptied only once the bridge has cleared its list.
    if (self) {
        (list == TrustList::Peers ? m_trustedPeers : m_trustedIncomingViewers).clear();
    }
}

void SettingsProvider::writeFlag(Field field, bool& value, const QString& key, bool enabled)
{
    // Synchronous counterpart of `saveField`. The field is touched even when the write then fails.
    touch(field);
    const bool stored = value;
    value = enabled;
    try {
        m_preferences.setBool(key, enabled);
    } catch (...) {
        value = stored;
        Q_EMIT changed();
        throw;
    }
    Q_EMIT changed();
}

QCoro::Task<> SettingsProvider::updateSignalingServer(QString server)
{
    co_await saveField(SignalingServer, m_signalingServer, &BridgeSettingsUpdate::signalingServer,
                       server);
}

QCoro::Task<> SettingsProvider::updateRelayServer(QString server)
{
    co_await saveField(RelayServer, m_relayServer, &BridgeSettingsUpdate::relayServer, server);
}

QCoro::Task<> SettingsProvider::setAutoAccept(bool enabled)
{
    // Turning auto-accept off asks `saveField` to clear the trusted incoming viewers; turning it
    // on clears nothing.
    const std::optional<TrustList> clear =
        enabled ? std::nullopt : std::optional(TrustList::IncomingViewers);
    co_await saveField(AutoAccept, m_autoAccept, &BridgeSettingsUpdate::autoAccept, enabled, clear);
}

QCoro::Task<> SettingsProvider::setAutoClipboardSync(bool enabled)
{
    co_await saveField(AutoClipboardSync, m_autoClipboardSync,
                       &BridgeSettingsUpdate::autoClipboardSync, enabled);
}

QCoro::Task<> SettingsProvider::setRememberTrustedPeers(bool enabled)
{
    const std::optional<TrustList> clear = enabled ? std::nullopt : std::optional(TrustList::Peers);
    co_await saveField(RememberTrustedPeers, m_rememberTrustedPeers,
                       &BridgeSettingsUpdate::rememberTrustedPeers, enabled, clear);
}

QCoro::Task<> SettingsProvider::setTheme(QString theme)
{
    co_await saveField(Theme, m_theme, &BridgeSettingsUpdate::theme, theme);
}

QCoro::Task<> SettingsProvider::setPermanentPassword(std::optional<QString> password)
{
    QPointer<SettingsProvider> self(this);
    // Touched first, so a load running meanwhile drops its password snapshot even if this write
    // then fails.
    touch(PermanentPassword);
    // Taken only once stored: a password the keychain refused must not read
    // as set anywhere, and the LAN host keeps answering to the stored one.
    try {
        co_await m_bridge.setPermanentPassword(password);
    } catch (...) {
        // Only an unavailable secure store is recorded as the problem. Other failures leave the
        // problem text as it was.
        if (self && isSecureStoreUnavailable(std::current_exception())) {
            m_permanentPasswordProblem = errorText(std::current_exception(), QString());
            Q_EMIT changed();
        }
        throw;
    }
    if (self) {
        m_permanentPassword = password;
        m_permanentPasswordProblem.reset();
        Q_EMIT changed();
    }
}

QCoro::Task<> SettingsProvider::setLockAfterDisconnect(bool enabled)
{
    // The flag is written before the coroutine's first suspension; a throw from `writeFlag`
    // reaches the caller through the returned task.
    writeFlag(LockAfterDisconnect, m_lockAfterDisconnect, lockAfterDisconnectKey, enabled);
    co_return;
}

QCoro::Task<> SettingsProvider::setUnattendedMode(bool enabled)
{
    writeFlag(UnattendedMode, m_unattendedMode, unattendedModeKey, enabled);
    co_return;
}

QCoro::Task<bool> SettingsProvider::readTrustLists()
{
    QPointer<SettingsProvider> self(this);
    // Cleared before reading, so a write signal arriving during the read marks the lists stale
    // again and queues another read.
    m_trustListsStale = false;
    QList<TrustedPeer> peers = co_await m_bridge.listTrustedPeers();
    if (!self) {
        co_return false;
    }
    // Peers are stored before viewers are fetched, so a failure fetching viewers leaves new peers
    // beside old viewers.
    m_trustedPeers = std::move(peers);
    QList<TrustedPeer> viewers = co_await m_bridge.listTrustedIncomingViewers();
    if (!self) {
        co_return false;
    }
    m_trustedIncomingViewers = std::move(viewers);
    co_return true;
}

void SettingsProvider::trustListsWritten()
{
    m_trustListsStale = true;
    // Many signals in one loop turn give one queued read.
    if (m_trustReadQueued) {
        return;
    }
    m_trustReadQueued = true;
    // With `this` as the context object, Qt drops the queued call if the holder is destroyed
    // first.
    QTimer::singleShot(0, this, [this] {
        m_trustReadQueued = false;
        if (m_trustListsStale && m_loaded) {
            spawn(followTrustLists(), QStringLiteral("settings: trust lists"));
        }
    });
}

QCoro::Task<> SettingsProvider::followTrustLists()
{
    // Copies are kept so `changed` fires only when a list really differs after the read.
    const QList<TrustedPeer> peers = m_trustedPeers;
    const QList<TrustedPeer> viewers = m_trustedIncomingViewers;
    bool read = false;
    try {
        read = co_await readTrustLists();
    } catch (...) {
        // The write before this read the same lists: they can only have been
        // damaged since. The page keeps what it shows, as after a failed load.
        debugPrint(tags::app, QStringLiteral("trust lists unreadable: ") +
                                  exceptionText(std::current_exception()));
    }
    // A failed read, or a holder that went meanwhile, leaves `read` false, so no member is touched
    // and nothing is signalled.
    if (read &&
        (peers != m_trustedPeers || viewers != m_trustedIncomingViewers)) {
        Q_EMIT changed();
    }
}

QCoro::Task<> SettingsProvider::refreshTrustedPeers()
{
    // Failures propagate to the caller. When the holder went meanwhile, nothing is signalled.
    const bool read = co_await readTrustLists();
    if (read) {
        Q_EMIT changed();
    }
}

QCoro::Task<> SettingsProvider::removeTrusted(TrustList list, QString deviceId)
{
    QPointer<SettingsProvider> self(this);
    if (list == TrustList::Peers) {
        co_await m_bridge.removeTrustedPeer(deviceId);
    } else {
        co_await m_bridge.removeTrustedIncomingViewer(deviceId);
    }
    // Both lists are read again, so they show the bridge's state after it.
    if (self) {
        // A failed removal throws before this point, so the lists are not re-read.
        co_await refreshTrustedPeers();
    }
}

QCoro::Task<> SettingsProvider::removeTrustedPeer(QString deviceId)
{
    co_await removeTrusted(TrustList::Peers, deviceId);
}

QCoro::Task<> SettingsProvider::removeTrustedIncomingViewer(QString deviceId)
{
    co_await removeTrusted(TrustList::IncomingViewers, deviceId);
}

QCoro::Task<> SettingsProvider::clearTrustedPeers()
{
    QPointer<SettingsProvider> self(this);
    co_await clearList(TrustList::Peers);
    // If the bridge fails to clear, the exception skips this signal and the list stays as shown.
    if (self) {
        Q_EMIT changed();
    }
}

QCoro::Task<> SettingsProvider::clearTrustedIncomingViewers()
{
    QPointer<SettingsProvider> self(this);
    co_await clearList(TrustList::IncomingViewers);
    if (self) {
        Q_EMIT changed();
    }
}

} // namespace tessivo
