#pragma once

#include "services/lan_http_request.h"
#include "utils/lan_request_guard.h"

#include <QByteArray>
#include <QList>
#include <QPair>

#include <functional>

namespace tessivo {

/// One request and the answer being built for it. The answer goes out, all
/// at once, on close(); when the connection is gone by then it is dropped.
class LanHttpExchange final : public LanAnswer {
public:
    /// Puts the finished answer on its connection.
    using Sender = std::function<void(const LanHttpExchange& answer)>;

    LanHttpExchange(LanHttpRequest request, Sender sender);

    const LanHttpRequest& request() const { return m_request; }

    int status() const { return m_status; }
    void setStatus(int status);
    /// Replaces a header of the same name (any case).
    void setHeader(const QByteArray& name, const QByteArray& value);
    void setBody(QByteArray body, const QByteArray& contentType);
    /// A UTF-8 text body.
    void setText(int status, const QString& text);
    /// A JSON body (application/json; charset=utf-8).
    void setJson(int status, const QByteArray& json);

    void failWith(int status) override;
    bool headersSent() const override { return m_sent; }
    void close() override;

    /// The status line and headers as they go on the wire, through the
    /// blank line; `keepAlive` picks the Connection header.
    QByteArray head(bool keepAlive) const;
    /// What follows the head on the wire: the body as it was set (shared,
    /// never copied: a frame goes out as the very bytes it was captured
    /// in), or nothing for a 304.
    QByteArray payload() const;

    /// The peer hung up (or the server cut it) before the answer went out.
    bool abandoned() const { return m_abandoned; }
    /// Called once when the exchange is abandoned; at once when it already is.
    void setAbandonHandler(std::function<void()> handler);
    /// By the connection: its peer is gone.
    void abandon();

private:
    LanHttpRequest m_request;
    Sender m_sender;
    int m_status = 200;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QByteArray m_body;
    bool m_sent = false;
    bool m_abandoned = false;
    std::function<void()> m_onAbandoned;
};

/// The reason phrase of a status the LAN server gives.
QByteArray lanReasonPhrase(int status);

} // namespace tessivo
