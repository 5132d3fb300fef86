#pragma once

#include <QString>

#include <optional>

namespace tessivo {

/// The stored settings as one snapshot.
struct BridgeSettingsData {
    /// The server address after migration.
    QString signalingServer;
    /// After migration; stored but used by no request.
    QString relayServer;
    bool autoAccept = false;
    bool autoClipboardSync = false;
    bool rememberTrustedPeers = true;
    QString theme = QStringLiteral("system");
    /// From the secure store.
    std::optional<QString> permanentPassword;
    /// Why the permanent password could not be read (the keychain did not
    /// answer); none when it was.
    std::optional<QString> permanentPasswordProblem;

    bool operator==(const BridgeSettingsData&) const = default;
};

} // namespace tessivo
