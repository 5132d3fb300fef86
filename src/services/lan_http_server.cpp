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

} // namespace

/// One accepted socket: reads one request at a time, hands it on, and writes
/// its answer before it reads the next.
class LanHttpConnection final : public QObject {
public:
    LanHttpConnection(QTcpSocket* socket, const LanHttpServer::Handler& handler,
                      const LanHttpLimits& limits, const LanHttpServer::BodyLimit& bodyLimit,
                      QObject* parent)
        : QObject(parent), m_socket(socket), m_handler(handler), m_limits(limits),
          m_bodyLimit(bodyLimit), m_source(sourceKey(socket->peerAddress())),
          m_waitingSince(nextWaitStamp())
    {
        m_socket->setParent(this);
        // An answer goes out as its head and then its body (never joined
        // into one copy); without this the body's last segment could wait
        // for the peer's delayed acknowledgement of the head.
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_idle.setSingleShot(true);
        connect(&m_idle, &QTimer::timeout, this, [this] { cut(); });
        m_headDeadline.setSingleShot(true);
        connect(&m_headDeadline, &QTimer::timeout, this, [this] {
            if (m_phase == Phase::Head) {
                refuse(408);
            }
        });
        connect(m_socket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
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
        if (const auto exchange = m_current.lock()) {
            exchange->abandon();
        }
        deleteLater();
    }

    void onReadyRead()
    {
        if (m_closed) {
            m_socket->readAll();
            return;
        }
        m_buffer += m_socket->readAll();
        if (m_phase == Phase::Handling) {
            // Only one request is held; a peer that floods meanwhile is cut.
            if (m_buffer.size() > m_limits.maxHeaderBytes + m_bodyLimitNow) {
                cut();
            }
            return;
        }
        parse();
    }

    void parse()
    {
        if (m_closed) {
            return;
        }
        if (m_phase == Phase::Head) {
            if (!m_buffer.isEmpty() && !m_headDeadline.isActive()) {
                m_headDeadline.start(m_limits.headerTimeout);
            }
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_buffer.size() > m_limits.maxHeaderBytes) {
                    refuse(431);
                }
                return;
            }
            if (end + 4 > m_limits.maxHeaderBytes) {
                refuse(431);
                return;
            }
            if (!readHead(m_buffer.left(end))) {
                return;
            }
            m_buffer.remove(0, end + 4);
            m_phase = Phase::Body;
        }
        if (m_phase == Phase::Body) {
            if (m_buffer.size() < m_contentLength) {
                return;
            }
            m_request.body = m_buffer.left(m_contentLength);
            m_buffer.remove(0, m_contentLength);
            dispatch();
        }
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
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) {
                refuse(400);
                return false;
            }
            m_request.headers.append(
                {line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
        }
        if (m_request.header("transfer-encoding")) {
            refuse(411);
            return false;
        }
        m_contentLength = 0;
        m_bodyLimitNow = m_bodyLimit ? m_bodyLimit(m_request) : m_limits.maxBodyBytes;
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
            if (length > m_bodyLimitNow) {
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
        writeAnswer(answer, m_keepAlive);
        if (!m_keepAlive) {
            closeAfterWrite();
            return;
        }
        m_phase = Phase::Head;
        m_idle.start(m_limits.idleTimeout);
        // A request that came in meanwhile is read after this answer left,
        // outside the handler that closed the answer; with none, the next
        // read starts the parse itself.
        if (!m_buffer.isEmpty()) {
            QMetaObject::invokeMethod(
                this, [this] { parse(); }, Qt::QueuedConnection);
        }
    }

    /// An answer of the server's own for a request it does not take; the
    /// connection ends after it.
    void refuse(int status)
    {
        LanHttpExchange answer(LanHttpRequest{}, {});
        answer.setStatus(status);
        answer.setHeader("Cache-Control", "no-store");
        writeAnswer(answer, false);
        closeAfterWrite();
    }

    void writeAnswer(const LanHttpExchange& answer, bool keepAlive)
    {
        m_socket->write(answer.head(keepAlive));
        // A body of a few KB or more joins the socket's buffer shared, so a
        // frame is not copied per viewer; it is written to the system now,
        // not on the next turn of the loop.
        if (const QByteArray payload = answer.payload(); !payload.isEmpty()) {
            m_socket->write(payload);
        }
        m_socket->flush();
    }

    void closeAfterWrite()
    {
        m_phase = Phase::Closing;
        m_closed = true;
        m_headDeadline.stop();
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

    QTcpSocket* m_socket;
    const LanHttpServer::Handler& m_handler;
    const LanHttpLimits& m_limits;
    const LanHttpServer::BodyLimit& m_bodyLimit;
    const QString m_source;
    quint64 m_waitingSince;
    std::weak_ptr<LanHttpExchange> m_current;
    QTimer m_idle;
    QTimer m_headDeadline;
    QByteArray m_buffer;
    LanHttpRequest m_request;
    Phase m_phase = Phase::Head;
    qsizetype m_contentLength = 0;
    qsizetype m_bodyLimitNow = 0;
    bool m_keepAlive = true;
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
        m_connections.append(new LanHttpConnection(socket, m_handler, m_limits, m_bodyLimit, this));
    }
}

} // namespace tessivo
