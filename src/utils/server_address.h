#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace tessivo {

/// The 30 old spellings of the server address that all mean the default
/// server, lower-cased and without trailing "/". `legacyHosts` holds, in
/// this order, a subdomain of the default host, two IPv4 addresses and a
/// second domain (a build setting); a missing or empty one adds nothing.
QStringList legacyServerSpellings(const QString& defaultServer, const QStringList& legacyHosts);

/// A stored server address as the app uses it: absent or blank, or one of
/// the legacy spellings (compared lower-cased, trailing "/" removed), gives
/// `defaultServer`; anything else is kept trimmed, as it was typed.
QString migrateServerSetting(const std::optional<QString>& stored, const QString& defaultServer,
                             const QSet<QString>& legacySpellings);

/// The API base for a server address. An address without a scheme gets
/// "https://" (never plain http, so a password or token never goes out in
/// the clear because a scheme was left off); the scheme test ignores case.
QUrl normalizeApiBaseUri(const QString& text, const QString& defaultServer);

/// An address as failure texts show it: without user information or query,
/// which may hold credentials.
QString addressForDisplay(const QUrl& address);

} // namespace tessivo
