/*
 * Decides whether a request reaching the LAN server is refused before it is handled: its Host must
 * name this machine, it must carry no Origin and no cross-site Sec-Fetch-Site, and any body must
 * be JSON. hostOf splits the Host value, isOwnHost matches it against any IP literal, localhost or
 * the names lanOwnHostNames gives, and lanPeerRefusal returns the first refusal it finds or none.
 */
#include "services/lan_peer_policy.h"

#include <QHostAddress>
#include <QHostInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

/// The host part of a Host value without its port, or none when the value
/// is not of the form host[:port].
std::optional<QString> hostOf(const QByteArray& value)
{
    const QString text = QString::fromLatin1(value).trimmed();
    QString host = text;
    QString port;
    // A bracketed IPv6 literal: "[::1]:8080" gives host "::1" and port "8080"; anything after "]"
    // other than a colon-led port is refused.
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0) {
            return std::nullopt;
        }
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(u':')) {
            return std::nullopt;
        }
        port = rest.mid(1);
        QHostAddress literal;
        if (!literal.setAddress(host) || literal.protocol() != QAbstractSocket::IPv6Protocol) {
            return std::nullopt;
        }
    } else if (const qsizetype colon = text.indexOf(u':'); colon >= 0) {
        host = text.left(colon);
        port = text.mid(colon + 1);
    }
    // An empty port passes, so "a:" is taken as host "a".
    if (host.isEmpty() ||
        !std::all_of(port.cbegin(), port.cend(), [](QChar c) { return c.isDigit(); })) {
        return std::nullopt;
    }
    return host;
}

bool isOwnHost(const QString& host, const QStringList& ownNames)
{
    // Every string that parses as an IP address passes here; only names are matched against
    // localhost and ownNames.
    if (QHostAddress literal; literal.setAddress(host)) {
        return true;
    }
    QString name = host.toLower();
    // A trailing dot is dropped, so "localhost." matches.
    if (name.endsWith(u'.')) {
        name.chop(1);
    }
    return name == u"localhost"_s || ownNames.contains(name);
}

bool isJsonType(const QByteArray& contentType)
{
    const qsizetype semicolon = contentType.indexOf(';');
    return (semicolon < 0 ? contentType : contentType.left(semicolon)).trimmed().toLower() ==
           "application/json";
}

} // namespace

std::optional<LanRefusal> lanPeerRefusal(const LanHttpRequest& request,
                                         const QStringList& ownNames)
{
    // A missing Host header becomes an empty value, which hostOf refuses.
    const std::optional<QString> host = hostOf(request.header("host").value_or(QByteArray()));
    if (!host || !isOwnHost(*host, ownNames)) {
        return LanRefusal{403, u"forbidden"_s};
    }
    // An Origin header is refused whatever its value.
    if (request.header("origin")) {
        return LanRefusal{403, u"forbidden"_s};
    }
    if (const std::optional<QByteArray> site = request.header("sec-fetch-site");
        site && *site != "none" && *site != "same-origin") {
        return LanRefusal{403, u"forbidden"_s};
    }
    // A body is allowed only with a JSON media type; parameters after ";" and letter case are
    // ignored.
    if (!request.body.isEmpty() && !isJsonType(request.header("content-type").value_or(""))) {
        return LanRefusal{415, u"unsupported media type"_s};
    }
    return std::nullopt;
}

QStringList lanOwnHostNames()
{
    const QString name = QHostInfo::localHostName().toLower();
    if (name.isEmpty()) {
        return {};
    }
    // Both entries are lower-case, matching how isOwnHost lowers the name before comparing.
    return {name, name + u".local"_s};
}

} // namespace tessivo
