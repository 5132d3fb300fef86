/*
 * Collects one HTTP response for the LAN server: handlers set status, headers and body, then
 * close() hands the exchange once to the sender, which builds the bytes with head() and payload().
 * Once sent, status changes and failWith are ignored. abandon() marks an exchange whose client
 * went away and runs the abandon handler once, even if the handler is set after the abandon.
 */
#include "services/lan_http_exchange.h"

#include <utility>

namespace tessivo {

LanHttpExchange::LanHttpExchange(LanHttpRequest request, Sender sender)
    : m_request(std::move(request)), m_sender(std::move(sender))
{
}

void LanHttpExchange::setStatus(int status)
{
    if (!m_sent) {
        m_status = status;
    }
}

void LanHttpExchange::setHeader(const QByteArray& name, const QByteArray& value)
{
    const QByteArray lower = name.toLower();
    for (auto& [key, existing] : m_headers) {
        // Names match case-insensitively; a repeat replaces the value and keeps the first name's
        // spelling and position.
        if (key.toLower() == lower) {
            existing = value;
            return;
        }
    }
    m_headers.append({name, value});
}

void LanHttpExchange::setBody(QByteArray body, const QByteArray& contentType)
{
    m_body = std::move(body);
    setHeader("Content-Type", contentType);
}

void LanHttpExchange::setText(int status, const QString& text)
{
    setStatus(status);
    setBody(text.toUtf8(), "text/plain; charset=utf-8");
}

void LanHttpExchange::setJson(int status, const QByteArray& json)
{
    setStatus(status);
    setBody(json, "application/json; charset=utf-8");
}

void LanHttpExchange::failWith(int status)
{
    if (m_sent) {
        return;
    }
    m_status = status;
    // An error response drops the body and its Content-Type but keeps every other header.
    m_body.clear();
    m_headers.removeIf([](const auto& header) { return header.first.toLower() == "content-type"; });
}

void LanHttpExchange::close()
{
    if (m_sent) {
        return;
    }
    // Marked sent before the sender runs, so a sender that calls close() again does nothing.
    m_sent = true;
    if (m_sender) {
        m_sender(*this);
    }
}

QByteArray LanHttpExchange::head(bool keepAlive) const
{
    QByteArray out;
    out.reserve(256);
    out += "HTTP/1.1 " + QByteArray::number(m_status) + ' ' + lanReasonPhrase(m_status) + "\r\n";
    for (const auto& [name, value] : m_headers) {
        out += name + ": " + value + "\r\n";
    }
    // A 304 has no body by definition; a length there would describe the 200's.
    if (m_status != 304) {
        // The length always comes from the body here, for example 12 for a 12-byte body.
        out += "Content-Length: " + QByteArray::number(m_body.size()) + "\r\n";
    }
    out += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    out += "\r\n";
    return out;
}

QByteArray LanHttpExchange::payload() const
{
    // A 304 sends no body even when one was set, matching the head that omits its length.
    return m_status == 304 ? QByteArray() : m_body;
}

void LanHttpExchange::setAbandonHandler(std::function<void()> handler)
{
    m_onAbandoned = std::move(handler);
    if (m_abandoned && m_onAbandoned) {
        // exchange clears the handler before calling it, so it runs at most once even if it
        // re-enters.
        std::exchange(m_onAbandoned, {})();
    }
}

void LanHttpExchange::abandon()
{
    // An exchange already sent cannot be abandoned, so its handler never runs.
    if (m_abandoned || m_sent) {
        return;
    }
    m_abandoned = true;
    if (m_onAbandoned) {
        std::exchange(m_onAbandoned, {})();
    }
}

QByteArray lanReasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 408:
        return "Request Timeout";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        // An unlisted code gets this generic phrase; its number is still written in the status
        // line.
        return "Status";
    }
}

} // namespace tessivo
