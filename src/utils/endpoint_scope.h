#pragma once

#include <QString>

#include <optional>

namespace tessivo {

/// The scope under which devices of a server are known: the lower-case
/// origin (scheme, host, port when not the scheme's default) of a server
/// address; "https://" is assumed without a scheme. The default server
/// reached over http on port 80 or 21116 counts as its https origin.
/// Nothing for an empty text, another scheme, no host or user information.
std::optional<QString> normalizedEndpointScope(const std::optional<QString>& address);

/// The normalised scope (or "legacy" when there is none), "|", the device id.
QString deviceDirectoryKey(const std::optional<QString>& scopeOrAddress, const QString& deviceId);

/// Whether a typed text is a LAN address: IPv4 with an optional port 1 to 65535.
bool isDirectDeviceAddress(const QString& text);

/// The canonical form of a LAN address ("a.b.c.d" or "a.b.c.d:port", every
/// number in plain decimal), or nothing when the text is not one. Build
/// addresses only from this form: some parsers read "010" as octal 8, which
/// would reach another host than the one typed.
std::optional<QString> normalizedDirectAddress(const QString& text);

} // namespace tessivo
