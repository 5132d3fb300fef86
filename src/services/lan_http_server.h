#pragma once

#include "services/lan_http_exchange.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

#include <chrono>
#include <functional>
#include <memory>

namespace tessivo {

class LanHttpConnection;

/// What one stranger on the network may cost the LAN server.
struct LanHttpLimits {
    /// Request line and headers together.
    qsizetype maxHeaderBytes = 16 * 1024;
    /// Body cap the body-limit callback gives by default (before a token is held).
    qsizetype maxBodyBytes = 16 * 1024;
    int maxConnections = 64;
    /// One source address may hold at most this many of them, so one
    /// machine cannot fill the server.
    int maxConnectionsPerSource = 16;
    /// A connection must deliver a whole request within this long of
    /// opening or of its last answer, else it is cut.
    std::chrono::milliseconds idleTimeout{30000};
    /// A request's line and headers must be complete within this long of
    /// its first byte (answered 408 otherwise), so trickled headers cannot
    /// hold a slot for the whole idle limit.
    std::chrono::milliseconds headerTimeout{10000};
    /// A connection whose answers the peer leaves unread beyond this many
    /// bytes is not read from (its next requests wait in the system's
    /// buffers), so a pipelining peer that never reads cannot queue answers.
    qsizetype maxUnsentBytes = 256 * 1024;
    /// Such a connection that stays over the cap this long is cut.
    std::chrono::milliseconds unsentTimeout{10000};
    /// At most this many connections may be over the cap at once; one that
    /// goes over beyond it is cut at once.
    int maxConnectionsOverUnsent = 8;
};

/// A small HTTP/1.1 server on QTcpServer: keep-alive, Content-Length bodies,
/// one request at a time per connection, each answered whenever its handler
/// closes the exchange (so handlers on different connections interleave).
/// Connections are budgeted: a source address beyond its share is refused;
/// a full server makes room by cutting the connection that has waited
/// longest without a request of the address holding the most, never one
/// being answered, and refuses the newcomer when its own address holds the
/// most already.
/// A connection holds at most one request's head and body of input, and
/// stops reading while its peer leaves answers unread (see the limits).
/// Requests are taken in turns, one per source address a turn (from its
/// connections in order), so many connections of one machine get no more
/// than another machine's one.
/// What it does not take is refused and the connection closed: a malformed
/// request 400 (also a folded header line, a space before a header's colon,
/// no Host or two), a chunked body 411, an oversized body 413, oversized
/// headers 431. Every answer it writes itself carries "Cache-Control:
/// no-store". A HEAD request is answered without its body.
class LanHttpServer : public QObject {
    Q_OBJECT
public:
    /// Receives every complete request; the exchange must be closed later.
    using Handler = std::function<void(std::shared_ptr<LanHttpExchange>)>;
    /// The body cap for a request whose head was read (so a request that
    /// holds a token may send more).
    using BodyLimit = std::function<qsizetype(const LanHttpRequest& head)>;

    explicit LanHttpServer(Handler handler, LanHttpLimits limits = {}, BodyLimit bodyLimit = {},
                           QObject* parent = nullptr);
    ~LanHttpServer() override;

    bool listen(const QHostAddress& address, quint16 port);
    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    QString errorString() const { return m_server.errorString(); }
    /// Stops listening and cuts every open connection; answers still being
    /// prepared are dropped.
    void close();
    int connectionCount() const;
    /// Open connections from that source address.
    int connectionCount(const QHostAddress& source) const;
    /// Bytes the open connections hold: input not yet handled and answers
    /// not yet taken by the system.
    qint64 heldBytes() const;

private:
    friend class LanHttpConnection;

    void acceptPending();
    /// Lets `connection` read its next request in the next turn.
    void schedule(LanHttpConnection* connection);
    /// At most one turn waits in the queue at a time.
    void postTurn();
    void runTurn();
    /// Cuts one waiting connection so a newcomer from `source` fits; false
    /// when the newcomer is the one to refuse.
    bool makeRoomFor(const QString& source);
    void prune();

    Handler m_handler;
    LanHttpLimits m_limits;
    BodyLimit m_bodyLimit;
    QTcpServer m_server;
    QList<QPointer<LanHttpConnection>> m_connections;
    /// Connections over the unsent-answer cap now.
    int m_overUnsent = 0;
    /// Connections waiting for their turn, by source address, in order.
    QHash<QString, QList<QPointer<LanHttpConnection>>> m_ready;
    bool m_turnPosted = false;
};

} // namespace tessivo
