/*
 * Serves build-time constants and derives the default server's host and https origin from the
 * endpoint, which a process-wide override can replace.
 */
#include "utils/build_settings.h"

#include "build_config.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

QString& overrideValue()
{
    static QString value;
    return value;
}

QUrl defaultServerUrl()
{
    QString text = BuildSettings::defaultServerEndpoint().trimmed();
    if (!text.contains(u"://"_s)) {
        // A bare host or host and port gets a scheme, so QUrl reads the text's host rather than
        // taking it for a scheme or a path.
        text.prepend(u"https://"_s);
    }
    return QUrl(text, QUrl::StrictMode);
}

} // namespace

QString BuildSettings::website()
{
    return QString::fromUtf8(TESSIVO_WEBSITE);
}

QString BuildSettings::defaultServerEndpoint()
{
    const QString& value = overrideValue();
    return value.isEmpty() ? QString::fromUtf8(TESSIVO_DEFAULT_SERVER) : value;
}

QString BuildSettings::defaultServerHost()
{
    return defaultServerUrl().host().toLower();
}

QString BuildSettings::defaultServerOrigin()
{
    const QUrl url = defaultServerUrl();
    QString host = url.host().toLower();
    // An IPv6 literal is bracketed so its colons are not read as a port separator.
    if (host.contains(u':')) {
        host = u"["_s + host + u"]"_s;
    }
    QString origin = u"https://"_s + host;
    const int port = url.port(443);
    if (port != 443) {
        origin += u":"_s + QString::number(port);
    }
    return origin;
}

void BuildSettings::overrideDefaultServer(const QString& endpoint)
{
    overrideValue() = endpoint.trimmed();
}

} // namespace tessivo
