#include "support/loopback_server.h"

#include "support/loopback_connection.h"
#include "support/test_certificates.h"

#include <QCoro/QCoroSignal>
#include <QSslServer>
#include <QTcpServer>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

using namespace Qt::StringLiterals;

namespace tessivo::test {

namespace {

bool pathMatches(const QString& pattern, const QString& path)
{
    if (pattern.endsWith(u'*')) {
        return path.startsWith(QStringView(pattern).chopped(1));
    }
    return pattern == path;
}

} // namespace

LoopbackServer::LoopbackServer(Security security, QObject* parent)
    : QObject(parent), m_security(security),
      m_webSockets(new QWebSocketServer(u"loopback"_s, QWebSocketServer::NonSecureMode, this))
{
    // If the test certificates failed to load, the server is still built, but the error is stored
    // so listen() refuses to start.
    if (security == Security::Tls) {
        auto* tls = new QSslServer(this);
        const TestCertificates& certs = TestCertificates::shared();
        if (certs.ok) {
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setLocalCertificate(certs.serverCertificate);
            config.setPrivateKey(certs.serverKey);
            // The server asks no certificate of its clients.
            config.setPeerVerifyMode(QSslSocket::VerifyNone);
            tls->setSslConfiguration(config);
        } else {
            m_error = certs.error;
        }
        m_server = tls;
    } else {
        m_server = new QTcpServer(this);
    }
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this,
            &LoopbackServer::acceptPending);
    connect(m_webSockets, &QWebSocketServer::newConnection, this, &LoopbackServer::acceptWebSocket);
}

LoopbackServer::~LoopbackServer()
{
    // Closes live connections and sockets while the server still exists, before Qt deletes its
    // children.
    dropAllConnections();
}

bool LoopbackServer::listen()
{
    if (!m_error.isEmpty()) {
        return false;
    }
    // Port 0 lets the system choose a free port, which port() reports afterwards.
    if (!m_server->listen(QHostAddress::LocalHost, 0)) {
        m_error = m_server->errorString();
        return false;
    }
    return true;
}

quint16 LoopbackServer::port() const
{
    return m_server->serverPort();
}

QUrl LoopbackServer::url(const QString& pathAndQuery) const
{
    const QString scheme = isTls() ? u"https"_s : u"http"_s;
    return QUrl(u"%1://127.0.0.1:%2%3"_s.arg(scheme).arg(port()).arg(pathAndQuery));
}

QUrl LoopbackServer::webSocketUrl(const QString& pathAndQuery) const
{
    const QString scheme = isTls() ? u"wss"_s : u"ws"_s;
    return QUrl(u"%1://127.0.0.1:%2%3"_s.arg(scheme).arg(port()).arg(pathAndQuery));
}

QList<QSslCertificate> LoopbackServer::caCertificates()
{
    const TestCertificates& certs = TestCertificates::shared();
    return certs.ok ? QList<QSslCertificate>{certs.caCertificate} : QList<QSslCertificate>{};
}

QByteArray LoopbackServer::caPem()
{
    return TestCertificates::shared().caPem;
}

void LoopbackServer::route(const QByteArray& method, const QString& path, Handler handler)
{
    // The method is upper-cased here, while dispatch() compares it case-sensitively with the
    // method the request was sent with.
    m_routes.append({method.toUpper(), path, std::move(handler)});
}

void LoopbackServer::answer(const QString& path, int status, const QByteArray& body,
                            const Headers& headers)
{
    route(path,
          [=](const LoopbackRequest&, LoopbackResponder r) { r.reply(status, body, headers); });
}

void LoopbackServer::answerAfter(const QString& path, std::chrono::milliseconds delay, int status,
                                 const QByteArray& body, const Headers& headers)
{
    route(path, [=](const LoopbackRequest&, LoopbackResponder r) {
        r.replyAfter(delay, status, body, headers);
    });
}

void LoopbackServer::trickle(const QString& path, int status, const QByteArray& body,
                             int chunkBytes, std::chrono::milliseconds interval)
{
    route(path, [=](const LoopbackRequest&, LoopbackResponder r) {
        r.replyTrickling(status, body, chunkBytes, interval);
    });
}

void LoopbackServer::stall(const QString& path)
{
    // The responder is discarded without an answer, so the request stays open until the client or
    // the test gives up.
    route(path, [](const LoopbackRequest&, LoopbackResponder) {});
}

void LoopbackServer::drop(const QString& path)
{
    route(path, [](const LoopbackRequest&, LoopbackResponder r) { r.drop(); });
}

void LoopbackServer::redirect(const QString& path, const QUrl& location, int status)
{
    route(path, [=](const LoopbackRequest&, LoopbackResponder r) {
        // A redirect has an empty body; the target goes only into the Location header, in encoded
        // form.
        r.reply(status, {}, {{"Location", location.toEncoded()}});
    });
}

void LoopbackServer::webSocketRoute(const QString& path, WebSocketHandler handler)
{
    m_webSocketRoutes.append({path, std::move(handler)});
}

void LoopbackServer::echoWebSocket(const QString& path)
{
    // Each connection uses the socket as its context, so both end when the socket is deleted.
    webSocketRoute(path, [](QWebSocket* socket, const LoopbackRequest&) {
        connect(socket, &QWebSocket::textMessageReceived, socket,
                [socket](const QString& text) { socket->sendTextMessage(text); });
        connect(socket, &QWebSocket::binaryMessageReceived, socket,
                [socket](const QByteArray& data) { socket->sendBinaryMessage(data); });
    });
}

QList<LoopbackRequest> LoopbackServer::requestsTo(const QString& path) const
{
    QList<LoopbackRequest> out;
    // Matches the decoded path exactly: the query is not part of it, and "*" patterns do not apply
    // here.
    for (const LoopbackRequest& request : m_requests) {
        if (request.path == path) {
            out.append(request);
        }
    }
    return out;
}

QCoro::Task<LoopbackRequest> LoopbackServer::nextRequest(std::chrono::milliseconds timeout)
{
    // The server may be destroyed while the coroutine is suspended; the guard stops it from
    // reading a dead object.
    QPointer<LoopbackServer> self(this);
    // The timed qCoro wait yields an empty optional when no signal arrives before the timeout.
    const std::optional<int> index =
        co_await qCoro(this, &LoopbackServer::requestReceived, timeout);
    if (!self || !index) {
        throw std::runtime_error("no request arrived in time");
    }
    // Requests are only ever appended, so the emitted index still names the same request.
    co_return m_requests.at(*index);
}

bool LoopbackServer::waitForRequests(int count, std::chrono::milliseconds timeout)
{
    // Counts every recorded request, WebSocket upgrades included, and processes events while
    // waiting.
    return QTest::qWaitFor([&] { return m_requests.size() >= count; },
                           static_cast<int>(timeout.count()));
}

int LoopbackServer::openConnections() const
{
    // Counts HTTP connections and WebSockets whose objects still exist, both tracked through
    // QPointer.
    int open = 0;
    for (const auto& connection : m_connections) {
        open += connection ? 1 : 0;
    }
    for (const auto& socket : m_sockets) {
        open += socket ? 1 : 0;
    }
    return open;
}

bool LoopbackServer::connectionOpen(int id) const
{
    for (const auto& connection : m_connections) {
        if (connection && connection->id() == id) {
            return true;
        }
    }
    return false;
}

void LoopbackServer::dropAllConnections()
{
    // Iterates over copies, because closing a connection or socket can change the member lists
    // during the loop.
    const auto connections = m_connections;
    for (const auto& connection : connections) {
        if (connection) {
            connection->dropNow();
        }
    }
    const auto sockets = m_sockets;
    for (const auto& socket : sockets) {
        if (socket) {
            socket->abort();
            socket->deleteLater();
        }
    }
}

void LoopbackServer::acceptPending()
{
    while (m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection();
        if (!socket) {
            break;
        }
        // Ids start at 1 and increase by one per accepted socket, so connectionsAccepted() is
        // m_nextConnectionId - 1.
        auto* connection = new LoopbackConnection(this, socket, m_nextConnectionId++);
        // Pointers to connections that are already gone are pruned on each accept, which keeps the
        // list from growing across a long test.
        m_connections.removeIf([](const QPointer<LoopbackConnection>& c) { return c.isNull(); });
        m_connections.append(connection);
        connection->start();
    }
}

int LoopbackServer::record(const LoopbackRequest& request)
{
    m_requests.append(request);
    const int index = static_cast<int>(m_requests.size()) - 1;
    // The signal is emitted only after the append, so a listener can read m_requests at the index.
    Q_EMIT requestReceived(index);
    return index;
}

void LoopbackServer::dispatch(LoopbackConnection*, LoopbackRequest request,
                              std::shared_ptr<LoopbackResponderState> state)
{
    record(request);
    LoopbackResponder responder(std::move(state));
    for (auto it = m_routes.crbegin(); it != m_routes.crend(); ++it) {
        if ((it->method.isEmpty() || it->method == request.method) &&
            pathMatches(it->path, request.path)) {
            const Handler handler = it->handler; // a handler may add routes
            handler(request, responder);
            return;
        }
    }
    // Reached only when no route matches the method and the path.
    responder.reply(404, "no route");
}

bool LoopbackServer::hasWebSocketRoute(const QString& path) const
{
    for (const WebSocketRoute& route : m_webSocketRoutes) {
        if (pathMatches(route.path, path)) {
            return true;
        }
    }
    return false;
}

void LoopbackServer::upgrade(const LoopbackRequest& request, QTcpSocket* socket)
{
    // The upgrade is recorded like any request and queued so acceptWebSocket() can hand it to the
    // route handler once the handshake completes.
    record(request);
    m_pendingUpgrades.append(request);
    m_webSockets->handleConnection(socket);
}

void LoopbackServer::acceptWebSocket()
{
    while (m_webSockets->hasPendingConnections()) {
        QWebSocket* socket = m_webSockets->nextPendingConnection();
        if (!socket) {
            break;
        }
        // Reparenting makes the server the owner, so sockets still open are deleted with it.
        socket->setParent(this);
        m_sockets.removeIf([](const QPointer<QWebSocket>& s) { return s.isNull(); });
        m_sockets.append(socket);
        // A socket that disconnects deletes itself, and its QPointer in m_sockets becomes null.
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);

        const QString path = socket->requestUrl().path();
        LoopbackRequest upgradeRequest;
        // Takes the oldest pending upgrade with the same path; if none matches, the handler gets a
        // default-constructed request.
        for (qsizetype i = 0; i < m_pendingUpgrades.size(); ++i) {
            if (m_pendingUpgrades[i].path == path) {
                upgradeRequest = m_pendingUpgrades.takeAt(i);
                break;
            }
        }
        // Newest route first, as for HTTP; if no route matches, the socket stays open with no
        // handler.
        for (auto it = m_webSocketRoutes.crbegin(); it != m_webSocketRoutes.crend(); ++it) {
            if (pathMatches(it->path, path)) {
                const WebSocketHandler handler = it->handler;
                handler(socket, upgradeRequest);
                break;
            }
        }
    }
}

} // namespace tessivo::test
