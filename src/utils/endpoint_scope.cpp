/*
 * Turns server addresses into lower-case origin scopes that key directory rows, and checks typed
 * IPv4 LAN addresses, returning them in plain decimal form.
 */
#include "utils/endpoint_scope.h"

#include "utils/build_settings.h"

#include <QStringList>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

bool isAsciiDigits(QStringView text)
{
    if (text.isEmpty()) {
        return false;
    }
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<QString> normalizedEndpointScope(const std::optional<QString>& address)
{
    if (!address) {
        return std::nullopt;
    }
    QString text = address->trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    if (!text.contains(u"://"_s)) {
        text.prepend(u"https://"_s);
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    QString host = url.host().toLower();
    if ((scheme != u"http"_s && scheme != u"https"_s) || host.isEmpty() ||
        !url.userInfo().isEmpty()) {
        return std::nullopt;
    }
    const int defaultPort = scheme == u"https"_s ? 443 : 80;
    const int port = url.port(defaultPort);
    if (scheme == u"http"_s && host == BuildSettings::defaultServerHost() &&
        (port == 80 || port == 21116)) {
        return BuildSettings::defaultServerOrigin();
    }
    // QUrl gives an IPv6 host without brackets; they are put back so the port separator stays
    // unambiguous.
    if (host.contains(u':')) {
        host = u"["_s + host + u"]"_s;
    }
    QString origin = scheme + u"://"_s + host;
    if (port != defaultPort) {
        origin += u":"_s + QString::number(port);
    }
    return origin.toLower();
}

QString deviceDirectoryKey(const std::optional<QString>& scopeOrAddress, const QString& deviceId)
{
    // For example, no scope and id "abc" give "legacy|abc".
    return normalizedEndpointScope(scopeOrAddress).value_or(u"legacy"_s) + u"|"_s + deviceId;
}

std::optional<QString> normalizedDirectAddress(const QString& text)
{
    const QStringList parts = text.split(u':');
    // Three or more colon-separated parts, such as IPv6 text, are refused.
    if (parts.size() >= 3) {
        return std::nullopt;
    }
    const QStringList octets = parts.first().split(u'.');
    if (octets.size() != 4) {
        return std::nullopt;
    }
    QStringList canonical;
    for (const QString& octet : octets) {
        // Three digits at most keeps toInt in range, and isAsciiDigits refuses empty octets such
        // as those in "1..2.3".
        if (octet.size() > 3 || !isAsciiDigits(octet)) {
            return std::nullopt;
        }
        const int value = octet.toInt();
        if (value > 255) {
            return std::nullopt;
        }
        canonical << QString::number(value);
    }
    QString address = canonical.join(u'.');
    if (parts.size() == 2) {
        // Decimal digits only: no sign, no spaces, no "0x".
        const QString& port = parts.at(1);
        bool ok = false;
        const int value = port.toInt(&ok);
        if (!isAsciiDigits(port) || !ok || value < 1 || value > 65535) {
            return std::nullopt;
        }
        address += u":"_s + QString::number(value);
    }
    return address;
}

bool isDirectDeviceAddress(const QString& text)
{
    return normalizedDirectAddress(text).has_value();
}

} // namespace tessivo
