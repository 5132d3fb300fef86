#include "services/bridge_failure_text.h"

#include "models/json_read.h"
#include "utils/server_address.h"

using namespace Qt::StringLiterals;

namespace tessivo {

QString extractApiMessage(const QString& body)
{
    const QString fallback = u"请求失败"_s;
    if (body.isEmpty()) {
        return fallback;
    }
    const auto decoded = json::parseOrDiscarded(body.toUtf8());
    if (decoded.is_discarded() || !decoded.is_object()) {
        return fallback;
    }
    const auto it = decoded.find("message");
    if (it == decoded.end() || !it->is_string()) {
        return fallback;
    }
    const QString message = QString::fromStdString(it->get<std::string>());
    // A blank message would leave the user with an empty error line.
    return message.trimmed().isEmpty() ? fallback : message;
}

QString tlsFailureText(const QString& tlsMessage, const QUrl& address)
{
    return u"无法建立安全连接，请检查服务器地址或 HTTPS 证书 ("_s + tlsMessage + u")，当前地址: "_s +
           addressForDisplay(address);
}

QString socketFailureText(const QUrl& address, const SocketFailureDetails& details)
{
    QString text = u"无法连接服务器，请确认服务器地址和端口可访问。当前地址: "_s + addressForDisplay(address);
    QStringList parts;
    if (!details.address.isEmpty()) {
        parts << u"address="_s + details.address;
    }
    if (details.port != 0) {
        parts << u"port="_s + QString::number(details.port);
    }
    if (details.osErrorCode.has_value()) {
        parts << u"errno="_s + QString::number(*details.osErrorCode);
    }
    if (!details.osMessage.isEmpty()) {
        parts << details.osMessage;
    }
    if (!parts.isEmpty()) {
        text += u"（"_s + parts.join(u", "_s) + u"）"_s;
    }
    return text;
}

} // namespace tessivo
