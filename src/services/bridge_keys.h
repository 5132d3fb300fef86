/*
 * Names the preference and secure-store keys the bridge service reads and writes, each a fixed
 * QString under the "tessivo." prefix. trustedPeerPassword derives one secure-store key per peer
 * from the trusted-peers key, so each saved password can be found and removed by device id alone.
 */
#pragma once

#include <QString>

namespace tessivo::bridge_keys {

// Preferences (and, marked, secure store) keys. Values are stored on users'
// machines: never rename one.
inline const QString signalingServer = QStringLiteral("tessivo.signaling_server");
inline const QString relayServer = QStringLiteral("tessivo.relay_server");
inline const QString autoAccept = QStringLiteral("tessivo.auto_accept");
inline const QString autoClipboardSync = QStringLiteral("tessivo.auto_clipboard_sync");
inline const QString rememberTrustedPeers = QStringLiteral("tessivo.remember_trusted_peers");
inline const QString theme = QStringLiteral("tessivo.theme");
inline const QString deviceId = QStringLiteral("tessivo.device_id");
inline const QString accountToken = QStringLiteral("tessivo.account_token"); // secure
inline const QString accountUserId = QStringLiteral("tessivo.account_user_id");
inline const QString accountUsername = QStringLiteral("tessivo.account_username");
inline const QString accountDisplayName = QStringLiteral("tessivo.account_display_name");
inline const QString permanentPassword = QStringLiteral("tessivo.permanent_password"); // secure
inline const QString temporaryPassword = QStringLiteral("tessivo.temp_password");      // secure
inline const QString trustedPeers = QStringLiteral("tessivo.trusted_peers");
inline const QString trustedIncomingViewers = QStringLiteral("tessivo.trusted_incoming_viewers");
inline const QString connectionLogs = QStringLiteral("tessivo.connection_logs");

/// Secure store key of a trusted peer's saved password.
inline QString trustedPeerPassword(const QString& deviceId)
{
    // For device id 123456789 this gives "tessivo.trusted_peers.pw.123456789". An empty id still
    // yields a key, ending in ".pw.", which is why the trust code skips empty ids before removing
    // passwords.
    return trustedPeers + QStringLiteral(".pw.") + deviceId;
}

} // namespace tessivo::bridge_keys
