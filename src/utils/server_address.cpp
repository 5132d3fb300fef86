#include "utils/server_address.h"

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

// Bare, http:// and https://, each without a port and with 21116.
void addCommonForms(QStringList& out, const QString& host)
{
    for (const QString& scheme : {QString(), u"http://"_s, u"https://"_s}) {
        out << scheme + host << scheme + host + u":21116"_s;
    }
}

} // namespace

QStringList legacyServerSpellings(const QString& defaultServer, const QStringList& legacyHosts)
{
    QStringList out;
    // Only the lower-cased host of defaultServer is used, so its scheme, port and path don't reach
    // these spellings.
    const QString defaultHost = QUrl(defaultServer).host().toLower();
    if (!defaultHost.isEmpty()) {
        addCommonForms(out, defaultHost);
        out << u"http://"_s + defaultHost + u":80"_s;
    }
    const auto host = [&](qsizetype i) {
        return i < legacyHosts.size() ? legacyHosts.at(i).trimmed().toLower() : QString();
    };
    if (const QString sub = host(0); !sub.isEmpty()) {
        out << sub << u"http://"_s + sub << u"https://"_s + sub;
    }
    for (qsizetype i : {1, 2}) {
        if (const QString ip = host(i); !ip.isEmpty()) {
            addCommonForms(out, ip);
        }
    }
    if (const QString second = host(3); !second.isEmpty()) {
        addCommonForms(out, second);
        out << second + u":80"_s << u"http://"_s + second + u":80"_s;
    }
    return out;
}

QString migrateServerSetting(const std::optional<QString>& stored, const QString& defaultServer,
                             const QSet<QString>& legacySpellings)
{
    if (!stored.has_value()) {
        return defaultServer;
    }
    const QString trimmed = stored->trimmed();
    if (trimmed.isEmpty()) {
        return defaultServer;
    }
    QString key = trimmed.toLower();
    while (key.endsWith(u'/')) {
        key.chop(1);
    }
    return legacySpellings.contains(key) ? defaultServer : trimmed;
}

QUrl normalizeApiBaseUri(const QString& text, const QString& defaultServer)
{
    QString value = text.trimmed();
    if (value.isEmpty()) {
        return QUrl(defaultServer);
    }
    if (!value.startsWith(u"http://"_s, Qt::CaseInsensitive) &&
        !value.startsWith(u"https://"_s, Qt::CaseInsensitive)) {
        value.prepend(u"https://"_s);
    }
    return QUrl(value);
}

QString addressForDisplay(const QUrl& address)
{
    // Scheme, host, port and path remain; the fragment is dropped along with user info and query.
    return address.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toString();
}

} // namespace tessivo
