#include "services/lan_http_server.h"

#include <QHash>
#include <QMetaObject>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace tessivo {

namespace {

/// The budget's key for a peer (an IPv4 peer seen through a dual-stack
/// socket counts as itself).
QString sourceKey(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

/// Orders the moments connections started waiting (ties of a clock would
/// make the longest waiter ambiguous).
quint64 nextWaitStamp()
{
    static quint64 stamp = 0;
    return ++stamp;
}

/// A header name's character (a token's, so no space and no control).
bool isTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

} // namespace

/// One accepted socket: reads one request at a time, hands it on, and writes
/// its answer before it reads the next. It takes from the socket only what
/// the current request may still need, so what a peer sends ahead waits in
/// the socket's small buffer and the system's, which then slow the peer.
class LanHttpConnection final : public QObject {
public:
    LanHttpConnection(QTcpSocket* socket, LanHttpServer& server)
        : QObject(&server), m_server(server), m_socket(socket), m_handler(server.m_handler),
          m_limits(server.m_limits), m_bodyLimit(server.m_bodyLimit),
          m_overUnsentCount(server.m_overUnsent),
          m_source(sourceKey(socket->peerAddress())), m_waitingSince(nextWaitStamp())
    {
        m_socket->setParent(this);
        // An answer goes out as its head and then its body (never joined
        // into one copy); without this the body's last segment could wait
        // for the peer's delayed acknowledgement of the head.
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_socket->setReadBufferSize(socketReadBuffer);
        m_idle.setSingleShot(true);
        connect(&m_idle, &QTimer::timeout, this, [this] { cut(); });
        m_headDeadline.setSingleShot(true);
        connect(&m_headDeadline, &QTimer::timeout, this, [this] {
            if (m_phase == Phase::Head) {
                refuse(408);
            }
        });
        m_unsentDeadline.setSingleShot(true);
        connect(&m_unsentDeadline, &QTimer::timeout, this, [this] { cut(); });
        connect(m_socket, &QTcpSocket::readyRead, this, [this] {
            if (m_closed) {
                drop();
            } else if (m_phase == Phase::Head || m_phase == Phase::Body) {
                m_server.schedule(this);
            }
        });
        connect(m_socket, &QTcpSocket::bytesWritten, this, [this] { onBytesWritten(); });
        connect(m_socket, &QTcpSocket::disconnected, this, [this] { finish(); });
        connect(m_socket, &QTcpSocket::errorOccurred, this, [this] {
            if (m_socket->state() != QAbstractSocket::ConnectedState) {
                finish();
            }
        });
        m_idle.start(m_limits.idleTimeout);
    }

    const QString& source() const { return m_source; }
    /// Not busy with a request: open without one yet, between requests, or
    /// on its way out. Only such a connection may be cut to make room.
    bool waiting() const { return !m_finished && m_phase != Phase::Handling; }
    /// When it started waiting (opened or last answered); smaller is earlier.
    quint64 waitingSince() const { return m_waitingSince; }
    qint64 heldBytes() const
    {
        return m_finished ? 0
                          : m_buffer.size() + m_socket->bytesAvailable() + m_socket->bytesToWrite();
    }

    /// Reads and parses as far as the current request allows (its turn).
    void pump()
    {
        if (m_closed) {
            drop();
            return;
        }
        while (m_phase == Phase::Head || m_phase == Phase::Body) {
            if (m_phase == Phase::Head && m_socket->bytesToWrite() > m_limits.maxUnsentBytes) {
                // Another request waits while the peer leaves answers unread.
                if (!m_buffer.isEmpty() || m_socket->bytesAvailable() > 0) {
                    setOverUnsent(true);
                }
                return;
            }
            const qsizetype room = (m_phase == Phase::Head ? m_limits.maxHeaderBytes + 1
                                                           : m_contentLength) -
                                   m_buffer.size();
            if (room > 0 && m_socket->bytesAvailable() > 0) {
                m_buffer += m_socket->read(room);
            }
            const Phase before = m_phase;
            // One request a turn, also when its handler answered at once.
            if (parse() || m_closed || m_phase == before) {
                return;
            }
        }
    }

    /// Aborts the socket and removes the connection soon after.
    void cut()
    {
        m_closed = true;
        m_idle.stop();
        m_socket->abort();
        finish();
    }

private:
    enum class Phase { Head, Body, Handling, Closing };

    void finish()
    {
        if (m_finished) {
            return;
        }
        m_finished = true;
        m_closed = true;
        m_idle.stop();
        m_headDeadline.stop();
        setOverUnsent(false);
        if (const auto exchange = m_current.lock()) {
            exchange->abandon();
        }
        deleteLater();
    }

    /// On its way out: what still arrives is dropped (for the linger time).
    void drop()
    {
        if (!m_finished) {
            m_socket->readAll();
        }
    }

    void onBytesWritten()
    {
        if (m_overUnsent && m_socket->bytesToWrite() <= m_limits.maxUnsentBytes) {
            setOverUnsent(false);
            m_server.schedule(this);
        }
    }

    /// Marks the connection as holding too many unread answers, counted
    /// across the server; over the server's share it is cut at once.
    void setOverUnsent(bool over)
    {
        if (over == m_overUnsent) {
            return;
        }
        m_overUnsent = over;
        m_overUnsentCount += over ? 1 : -1;
        if (!over) {
            m_unsentDeadline.stop();
            return;
        }
        if (m_overUnsentCount > m_limits.maxConnectionsOverUnsent) {
            cut();
            return;
        }
        m_unsentDeadline.start(m_limits.unsentTimeout);
    }

    /// One step: a whole head read, or a whole body taken and dispatched
    /// (true).
    bool parse()
    {
        if (m_phase == Phase::Head) {
            if (!m_buffer.isEmpty() && !m_headDeadline.isActive()) {
                m_headDeadline.start(m_limits.headerTimeout);
            }
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_buffer.size() > m_limits.maxHeaderBytes) {
                    refuse(431);
                }
                return false;
            }
            if (end + 4 > m_limits.maxHeaderBytes) {
                refuse(431);
                return false;
            }
            if (!readHead(m_buffer.left(end))) {
                return false;
            }
            m_buffer.remove(0, end + 4);
            m_phase = Phase::Body;
            return false;
        }
        if (m_phase == Phase::Body && m_buffer.size() >= m_contentLength) {
            m_request.body = m_buffer.left(m_contentLength);
            m_buffer.remove(0, m_contentLength);
            dispatch();
            return true;
        }
        return false;
    }

    /// False when the head was refused.
    bool readHead(const QByteArray& head)
    {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> parts = lines.first().trimmed().split(' ');
        if (parts.size() != 3 || parts[0].isEmpty() || !parts[1].startsWith('/') ||
            (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0")) {
            refuse(400);
            return false;
        }
        m_request = LanHttpRequest{};
        m_request.method = QString::fromLatin1(parts[0]);
        const QByteArray target = parts[1];
        const qsizetype mark = target.indexOf('?');
        m_request.path = QString::fromUtf8(mark < 0 ? target : target.left(mark));
        if (mark >= 0) {
            m_request.query.setQuery(QString::fromUtf8(target.mid(mark + 1)));
        }
        m_request.peer = m_socket->peerAddress();
        int hosts = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            QByteArray line = lines[i];
            if (line.endsWith('\r')) {
                line.chop(1);
            }
            // A folded line continues the header before it, and a name with
            // a space before its colon is read differently by different
            // parsers: both are refused, never guessed at.
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = line.left(std::max<qsizetype>(colon, 0));
            if (colon <= 0 || !std::all_of(name.begin(), name.end(), isTokenChar)) {
                refuse(400);
                return false;
            }
            m_request.headers.append({name.toLower(), line.mid(colon + 1).trimmed()});
            hosts += m_request.headers.last().first == "host" ? 1 : 0;
        }
        if (hosts != 1) {
            refuse(400);
            return false;
        }
        if (m_request.header("transfer-encoding")) {
            refuse(411);
            return false;
        }
        m_contentLength = 0;
        const qsizetype bodyLimit = m_bodyLimit ? m_bodyLimit(m_request) : m_limits.maxBodyBytes;
        std::optional<QByteArray> lengthText;
        for (const auto& [name, value] : m_request.headers) {
            if (name != "content-length") {
                continue;
            }
            if (lengthText && *lengthText != value) {
                refuse(400);
                return false;
            }
            lengthText = value;
        }
        if (lengthText) {
            bool ok = false;
            const qlonglong length = lengthText->toLongLong(&ok);
            const bool digitsOnly =
                !lengthText->isEmpty() && std::all_of(lengthText->begin(), lengthText->end(),
                                                      [](char c) { return c >= '0' && c <= '9'; });
            if (!ok || !digitsOnly || length < 0) {
                refuse(400);
                return false;
            }
            if (length > bodyLimit) {
                refuse(413);
                return false;
            }
            m_contentLength = static_cast<qsizetype>(length);
        }
        const QByteArray connection =
            m_request.header("connection").value_or(QByteArray()).toLower();
        m_keepAlive = parts[2] == "HTTP/1.1" ? connection != "close" : connection == "keep-alive";
        return true;
    }

    void dispatch()
    {
        m_phase = Phase::Handling;
        m_idle.stop();
        m_headDeadline.stop();
        m_headOnly = m_request.method == u"HEAD";
        QPointer<LanHttpConnection> self(this);
        auto exchange = std::make_shared<LanHttpExchange>(std::move(m_request),
                                                          [self](const LanHttpExchange& answer) {
                                                              if (self) {
                                                                  self->send(answer);
                                                              }
                                                          });
        m_request = LanHttpRequest{};
        m_current = exchange;
        if (m_handler) {
            m_handler(std::move(exchange));
        } else {
            exchange->setStatus(404);
            exchange->close();
        }
    }

    void send(const LanHttpExchange& answer)
    {
        if (m_closed || m_phase != Phase::Handling) {
            return;
        }
        m_current.reset();
        m_waitingSince = nextWaitStamp();
        writeAnswer(answer, m_keepAlive, !m_headOnly);
        if (!m_keepAlive) {
            closeAfterWrite();
            return;
        }
        m_phase = Phase::Head;
        m_idle.start(m_limits.idleTimeout);
        // A request that came in meanwhile is read in a later turn, outside
        // the handler that closed the answer; with none, the next read
        // schedules the connection itself.
        if (!m_buffer.isEmpty() || m_socket->bytesAvailable() > 0) {
            m_server.schedule(this);
        }
    }

    /// An answer of the server's own for a request it does not take; the
    /// connection ends after it.
    void refuse(int status)
    {
        LanHttpExchange answer(LanHttpRequest{}, {});
        answer.setStatus(status);
        answer.setHeader("Cache-Control", "no-store");
        writeAnswer(answer, false, true);
        closeAfterWrite();
    }

    void writeAnswer(const LanHttpExchange& answer, bool keepAlive, bool withBody)
    {
        m_socket->write(answer.head(keepAlive));
        // A body of a few KB or more joins the socket's buffer shared, so a
        // frame is not copied per viewer; it is written to the system now,
        // not on the next turn of the loop.
        if (const QByteArray payload = answer.payload(); withBody && !payload.isEmpty()) {
            m_socket->write(payload);
        }
        m_socket->flush();
    }

    void closeAfterWrite()
    {
        m_phase = Phase::Closing;
        m_closed = true;
        m_headDeadline.stop();
        setOverUnsent(false);
        m_buffer.clear();
        // Closing with unread request bytes would reset the connection and
        // could destroy the answer before the peer read it; so the answer
        // goes out, then only the sending side is shut while the rest of
        // the request is read and dropped, for a bounded time.
        m_idle.start(std::min<std::chrono::milliseconds>(m_limits.idleTimeout, lingerLimit));
        if (m_socket->bytesToWrite() == 0) {
            shutdownSending();
        } else {
            connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
                if (m_socket->bytesToWrite() == 0) {
                    shutdownSending();
                }
            });
        }
        // What the peer sent ahead is dropped now; the socket reads on.
        m_socket->readAll();
    }

    void shutdownSending()
    {
        if (m_sendingShut) {
            return;
        }
        m_sendingShut = true;
        const qintptr descriptor = m_socket->socketDescriptor();
        if (descriptor < 0 || ::shutdown(static_cast<int>(descriptor), SHUT_WR) != 0) {
            m_socket->disconnectFromHost();
        }
    }

    static constexpr std::chrono::milliseconds lingerLimit{2000};
    /// What the socket takes from the system ahead of the parser.
    static constexpr qint64 socketReadBuffer = 16 * 1024;

    LanHttpServer& m_server;
    QTcpSocket* m_socket;
    const LanHttpServer::Handler& m_handler;
    const LanHttpLimits& m_limits;
    const LanHttpServer::BodyLimit& m_bodyLimit;
    int& m_overUnsentCount;
    const QString m_source;
    quint64 m_waitingSince;
    std::weak_ptr<LanHttpExchange> m_current;
    QTimer m_idle;
    QTimer m_headDeadline;
    QTimer m_unsentDeadline;
    QByteArray m_buffer;
    LanHttpRequest m_request;
    Phase m_phase = Phase::Head;
    qsizetype m_contentLength = 0;
    bool m_keepAlive = true;
    bool m_headOnly = false;
    bool m_overUnsent = false;
    bool m_closed = false;
    bool m_finished = false;
    bool m_sendingShut = false;
};

LanHttpServer::LanHttpServer(Handler handler, LanHttpLimits limits, BodyLimit bodyLimit,
                             QObject* parent)
    : QObject(parent), m_handler(std::move(handler)), m_limits(limits),
      m_bodyLimit(std::move(bodyLimit))
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] { acceptPending(); });
}

LanHttpServer::~LanHttpServer()
{
    close();
}

bool LanHttpServer::listen(const QHostAddress& address, quint16 port)
{
    return m_server.listen(address, port);
}

void LanHttpServer::close()
{
    m_server.close();
    m_ready.clear();
    const auto connections = std::exchange(m_connections, {});
    for (const auto& connection : connections) {
        if (connection) {
            connection->cut();
        }
    }
}

int LanHttpServer::connectionCount() const
{
    int count = 0;
    for (const auto& connection : m_connections) {
        count += connection ? 1 : 0;
    }
    return count;
}

int LanHttpServer::connectionCount(const QHostAddress& source) const
{
    const QString key = sourceKey(source);
    int count = 0;
    for (const auto& connection : m_connections) {
        count += connection && connection->source() == key ? 1 : 0;
    }
    return count;
}

void LanHttpServer::schedule(LanHttpConnection* connection)
{
    QList<QPointer<LanHttpConnection>>& waiting = m_ready[connection->source()];
    if (!waiting.contains(connection)) {
        waiting.append(connection);
    }
    postTurn();
}

void LanHttpServer::postTurn()
{
    if (!m_turnPosted) {
        m_turnPosted = true;
        QMetaObject::invokeMethod(
            this, [this] { runTurn(); }, Qt::QueuedConnection);
    }
}

void LanHttpServer::runTurn()
{
    m_turnPosted = false;
    // One connection of each source; the others keep their places. A
    // connection scheduled during the turn goes behind them.
    QList<QPointer<LanHttpConnection>> turn;
    for (auto it = m_ready.begin(); it != m_ready.end();) {
        QList<QPointer<LanHttpConnection>>& waiting = it.value();
        waiting.removeIf([](const auto& connection) { return connection.isNull(); });
        if (!waiting.isEmpty()) {
            turn.append(waiting.takeFirst());
        }
        it = waiting.isEmpty() ? m_ready.erase(it) : std::next(it);
    }
    for (const QPointer<LanHttpConnection>& connection : turn) {
        if (connection) {
            connection->pump();
        }
    }
    if (!m_ready.isEmpty()) {
        postTurn();
    }
}

qint64 LanHttpServer::heldBytes() const
{
    qint64 bytes = 0;
    for (const auto& connection : m_connections) {
        bytes += connection ? connection->heldBytes() : 0;
    }
    return bytes;
}

void LanHttpServer::prune()
{
    m_connections.removeIf([](const auto& connection) { return connection.isNull(); });
}

bool LanHttpServer::makeRoomFor(const QString& source)
{
    QHash<QString, int> counts;
    for (const auto& connection : m_connections) {
        if (connection) {
            counts[connection->source()] += 1;
        }
    }
    int largestCount = 0;
    for (const int count : counts) {
        largestCount = std::max(largestCount, count);
    }
    // The newcomer's address already holds as much as any: its own later
    // connection is the one that goes.
    if (counts.value(source) >= largestCount) {
        return false;
    }
    LanHttpConnection* victim = nullptr;
    for (const bool ofLargest : {true, false}) {
        for (const auto& connection : m_connections) {
            if (!connection || !connection->waiting() ||
                (ofLargest && counts.value(connection->source()) != largestCount)) {
                continue;
            }
            if (!victim || connection->waitingSince() < victim->waitingSince()) {
                victim = connection.data();
            }
        }
        if (victim) {
            break;
        }
    }
    if (!victim) {
        return false;
    }
    victim->cut();
    m_connections.removeIf([victim](const auto& connection) { return connection == victim; });
    return true;
}

void LanHttpServer::acceptPending()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        prune();
        const QString source = sourceKey(socket->peerAddress());
        const bool sourceFull = connectionCount(socket->peerAddress()) >=
                                std::min(m_limits.maxConnectionsPerSource, m_limits.maxConnections);
        if (sourceFull ||
            (m_connections.size() >= m_limits.maxConnections && !makeRoomFor(source))) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_connections.append(new LanHttpConnection(socket, *this));
    }
}

} // namespace tessivo
