// Trust lists and access passwords of TessivoBridgeService.
#include "services/tessivo_bridge_service.h"

#include "models/app_error.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "services/bridge_keys.h"
#include "services/bridge_random_codes.h"

#include <algorithm>

using namespace Qt::StringLiterals;


namespace tessivo {

namespace {

// Returns the peer's id, or an empty string when the entry has no string "deviceId". Callers treat
// an empty id as naming no peer.
QString idOf(const Json& entry)
{
    const auto it = entry.find("deviceId");
    return it != entry.end() && it->is_string() ? json::toQString(it->get<std::string>()) : QString();
}

} // namespace

// Returns an empty array for a missing or blank value. Anything else must parse as an array whose
// entries are all objects. clearTrustedPeers catches JsonFormatError around this read.
Json TessivoBridgeService::readTrustList(const QString& key)
{
    const QString stored = m_deps.preferences.getString(key, QString());
    if (stored.trimmed().isEmpty()) {
        return Json::array();
    }
    Json list = json::parse(stored);
    json::requireArray(list, "信任列表");
    for (const Json& entry : list) {
        json::requireObject(entry, "信任设备");
    }
    return list;
}

void TessivoBridgeService::writeTrustList(const QString& key, const Json& list)
{
    // Every write emits trustListsChanged, so listeners hear of adds, removals and touches alike.
    m_deps.preferences.setString(key, json::dump(list));
    Q_EMIT trustListsChanged();
}

// Rebuilds the list with the given peer first, stamped now, followed by the old entries in their
// stored order without its earlier entry, up to kTrustListCap. With a cap of 3 and stored [A,B,C],
// adding D keeps [D,A,B] and drops C, while adding B keeps [B,A,C].
QCoro::Task<> TessivoBridgeService::addToTrustList(QString key, QString deviceId, QString hostname,
                                                   QString peerOs, bool withPasswords)
{
    Json list = readTrustList(key);
    Json kept = Json::array();
    const QDateTime now = m_deps.clock.now();
    kept.push_back(TrustedPeer{deviceId, hostname, peerOs, now}.toJson(now));
    QStringList dropped;
    for (const Json& entry : list) {
        const QString id = idOf(entry);
        if (id == deviceId) {
            continue;
        }
        if (kept.size() < static_cast<size_t>(kTrustListCap)) {
            kept.push_back(entry);
        } else if (!dropped.contains(id)) {
            dropped << id;
        }
    }
    writeTrustList(key, kept);
    // Passwords are removed only after the new list has been written.
    if (withPasswords) {
        // A peer that falls off the list takes its saved password with it.
        for (const QString& id : std::as_const(dropped)) {
            // An empty id names no password. An id that still appears in the kept list, as a
            // duplicate that fit under the cap, keeps its password.
            if (!id.isEmpty() && !std::any_of(kept.begin(), kept.end(),
                                              [&](const Json& e) { return idOf(e) == id; })) {
                co_await m_deps.secureStore.remove(bridge_keys::trustedPeerPassword(id));
            }
        }
    }
}

QList<TrustedPeer> TessivoBridgeService::listTrust(const QString& key)
{
    const Json list = readTrustList(key);
    QList<TrustedPeer> peers;
    peers.reserve(static_cast<qsizetype>(list.size()));
    for (const Json& entry : list) {
        peers.append(TrustedPeer::fromJson(entry));
    }
    // Most recently used first. stable_sort keeps the stored order among equal times.
    std::stable_sort(peers.begin(), peers.end(), [](const TrustedPeer& a, const TrustedPeer& b) {
        return a.lastUsedAt > b.lastUsedAt;
    });
    return peers;
}

QCoro::Task<> TessivoBridgeService::removeFromTrustList(QString key, QString deviceId,
                                                        bool withPasswords)
{
    // The password is removed first, even when no list is stored. A missing list key then ends the
    // call without writing an empty list or emitting trustListsChanged.
    if (withPasswords) {
        co_await m_deps.secureStore.remove(bridge_keys::trustedPeerPassword(deviceId));
    }
    if (!m_deps.preferences.contains(key)) {
        co_return;
    }
    Json list = readTrustList(key);
    Json kept = Json::array();
    for (const Json& entry : list) {
        if (idOf(entry) != deviceId) {
            kept.push_back(entry);
        }
    }
    writeTrustList(key, kept);
}

// ---- trusted peers ----------------------------------------------------------

QCoro::Task<> TessivoBridgeService::rememberTrustedPeer(QString deviceId, QString hostname,
                                                        QString password, QString peerOs)
{
    co_await m_deps.secureStore.write(bridge_keys::trustedPeerPassword(deviceId), password);
    co_await addToTrustList(bridge_keys::trustedPeers, deviceId, hostname, peerOs, true);
}

// Moves the peer to the front with lastUsedAt set to now in local ISO form, keeping the others in
// order. An unknown id leaves the list unwritten and emits nothing.
QCoro::Task<> TessivoBridgeService::touchTrustedPeer(QString deviceId)
{
    Json list = readTrustList(bridge_keys::trustedPeers);
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const Json& e) { return idOf(e) == deviceId; });
    if (found == list.end()) {
        co_return;
    }
    Json touched = *found;
    touched["lastUsedAt"] = json::toStd(json::isoLocal(m_deps.clock.now()));
    Json kept = Json::array({touched});
    for (const Json& entry : list) {
        // This also drops any later entries with the same id, leaving only the touched one.
        if (idOf(entry) != deviceId) {
            kept.push_back(entry);
        }
    }
    writeTrustList(bridge_keys::trustedPeers, kept);
}

QCoro::Task<QList<TrustedPeer>> TessivoBridgeService::listTrustedPeers()
{
    co_return listTrust(bridge_keys::trustedPeers);
}

QCoro::Task<std::optional<QString>> TessivoBridgeService::getTrustedPeerPassword(QString deviceId)
{
    co_return co_await m_deps.secureStore.read(bridge_keys::trustedPeerPassword(deviceId));
}

QCoro::Task<> TessivoBridgeService::removeTrustedPeer(QString deviceId)
{
    co_await removeFromTrustList(bridge_keys::trustedPeers, deviceId, true);
}

QCoro::Task<> TessivoBridgeService::clearTrustedPeers()
{
    // The settings promise that clearing the list removes the saved
    // passwords too. A list that no longer reads cannot name its peers; it
    // is removed all the same.
    QStringList ids;
    // The read throws before any entry is visited, so on a format error no ids are known and no
    // passwords are removed. The stored list is still removed below, and other exceptions
    // propagate.
    try {
        for (const Json& entry : readTrustList(bridge_keys::trustedPeers)) {
            if (const QString id = idOf(entry); !id.isEmpty() && !ids.contains(id)) {
                ids << id;
            }
        }
    } catch (const JsonFormatError&) {
    }
    for (const QString& id : std::as_const(ids)) {
        co_await m_deps.secureStore.remove(bridge_keys::trustedPeerPassword(id));
    }
    m_deps.preferences.remove(bridge_keys::trustedPeers);
    Q_EMIT trustListsChanged();
}

// ---- trusted incoming viewers -----------------------------------------------

QCoro::Task<> TessivoBridgeService::trustIncomingViewer(QString deviceId, QString hostname,
                                                        QString peerOs)
{
    co_await addToTrustList(bridge_keys::trustedIncomingViewers, deviceId, hostname, peerOs, false);
}

QCoro::Task<QList<TrustedPeer>> TessivoBridgeService::listTrustedIncomingViewers()
{
    co_return listTrust(bridge_keys::trustedIncomingViewers);
}

QCoro::Task<QStringList> TessivoBridgeService::listTrustedIncomingViewerIds()
{
    QStringList ids;
    for (const TrustedPeer& peer : listTrust(bridge_keys::trustedIncomingViewers)) {
        ids << peer.deviceId;
    }
    co_return ids;
}

QCoro::Task<> TessivoBridgeService::removeTrustedIncomingViewer(QString deviceId)
{
    co_await removeFromTrustList(bridge_keys::trustedIncomingViewers, deviceId, false);
}

// Incoming viewers are added with withPasswords false and have no saved passwords, so clearing
// only removes the preference.
QCoro::Task<> TessivoBridgeService::clearTrustedIncomingViewers()
{
    m_deps.preferences.remove(bridge_keys::trustedIncomingViewers);
    Q_EMIT trustListsChanged();
    co_return;
}

// ---- access passwords -------------------------------------------------------

QCoro::Task<QString> TessivoBridgeService::getActiveAccessPassword()
{
    // A permanent password wins when it holds more than whitespace and is returned trimmed.
    // Otherwise the temporary password is used, generated on first use if none is stored.
    const std::optional<QString> permanent =
        co_await m_deps.secureStore.read(bridge_keys::permanentPassword);
    if (permanent && !permanent->trimmed().isEmpty()) {
        co_return permanent->trimmed();
    }
    const QString temporary = co_await getTemporaryPassword();
    co_return temporary;
}

QCoro::Task<QString> TessivoBridgeService::getTemporaryPassword()
{
    // Holders ask for the password at start-up at the same time; all of them
    // must see one password, so the one known here wins over a slower read.
    // Copies: QCoro moves out of an lvalue given to co_return.
    if (m_temporaryPassword) {
        co_return QString(*m_temporaryPassword);
    }
    const std::optional<QString> stored =
        co_await m_deps.secureStore.read(bridge_keys::temporaryPassword);
    // Checked again after the await: another caller may have set the cached password while this
    // read was pending, and that value must win so all callers agree.
    if (m_temporaryPassword) {
        co_return QString(*m_temporaryPassword);
    }
    // An empty stored value counts as none, so a new password is generated.
    if (stored && !stored->isEmpty()) {
        m_temporaryPassword = *stored;
        co_return *stored;
    }
    const QString generated = co_await generateTemporaryPassword();
    co_return generated;
}

QCoro::Task<QString> TessivoBridgeService::generateTemporaryPassword()
{
    // Six symbols drawn from the 32-symbol alphabet.
    const QString password = generateTemporaryPasswordText(m_deps.random);
    // Known at once, so holders asking meanwhile see this one password.
    const std::optional<QString> previous = m_temporaryPassword;
    m_temporaryPassword = password;
    try {
        co_await m_deps.secureStore.write(bridge_keys::temporaryPassword, password);
    } catch (...) {
        // Not kept: the code that works stays the one the person was shown.
        if (m_temporaryPassword == password) {
            m_temporaryPassword = previous;
        }
        throw;
    }
    co_return password;
}

QCoro::Task<> TessivoBridgeService::setPermanentPassword(std::optional<QString> password)
{
    // Both a null and an empty password remove the permanent one, so getActiveAccessPassword falls
    // back to the temporary password.
    if (password && !password->isEmpty()) {
        co_await m_deps.secureStore.write(bridge_keys::permanentPassword, *password);
    } else {
        co_await m_deps.secureStore.remove(bridge_keys::permanentPassword);
    }
}

} // namespace tessivo
