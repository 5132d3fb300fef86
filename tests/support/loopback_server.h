#pragma once

#include "support/loopback_request.h"
#include "support/loopback_responder.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace tessivo::test {

class LoopbackConnection;

/// A scripted HTTP/1.1 server on 127.0.0.1 (a free port), plain or TLS with
/// the test CA, with WebSocket upgrades on the same port. It records every
/// request and answers by route: now, later, slowly, never (stall), by
/// dropping the connection, or with a redirect. Runs on the test's event
/// loop; handlers may keep their responder and answer later.
class LoopbackServer : public QObject {
    Q_OBJECT
public:
    enum class Security { Plain, Tls };
    using Handler =
        std::function<void(const LoopbackRequest& request, LoopbackResponder responder)>;
    using WebSocketHandler =
        std::function<void(QWebSocket* socket, const LoopbackRequest& upgrade)>;
    using Headers = LoopbackResponder::Headers;

    explicit LoopbackServer(Security security = Security::Plain, QObject* parent = nullptr);
    ~LoopbackServer() override;

    /// Starts listening; false with errorString() when it cannot.
    bool listen();
    QString errorString() const { return m_error; }
    quint16 port() const;
    bool isTls() const { return m_security == Security::Tls; }

    /// "http(s)://127.0.0.1:<port>" followed by `pathAndQuery`.
    QUrl url(const QString& pathAndQuery = QStringLiteral("/")) const;
    /// "ws(s)://127.0.0.1:<port>" followed by `pathAndQuery`.
    QUrl webSocketUrl(const QString& pathAndQuery) const;
    /// The CA that signed a TLS server's certificate, for clients to trust.
    static QList<QSslCertificate> caCertificates();
    static QByteArray caPem();

    /// Routes by path; a path ending in "*" matches every path with that
    /// prefix. An empty method matches any. Later routes win; a request no
    /// route matches gets 404.
    void route(const QByteArray& method, const QString& path, Handler handler);
    void route(const QString& path, Handler handler) { route({}, path, std::move(handler)); }
    void answer(const QString& path, int status, const QByteArray& body = {},
                const Headers& headers = {});
    void answerAfter(const QString& path, std::chrono::milliseconds delay, int status,
                     const QByteArray& body = {}, const Headers& headers = {});
    void trickle(const QString& path, int status, const QByteArray& body, int chunkBytes,
                 std::chrono::milliseconds interval);
    void stall(const QString& path);
    void drop(const QString& path);
    void redirect(const QString& path, const QUrl& location, int status = 302);

    /// WebSocket upgrades on `path` are handed to `handler`; the server owns
    /// the socket.
    void webSocketRoute(const QString& path, WebSocketHandler handler);
    /// Sends every message back as it came.
    void echoWebSocket(const QString& path);

    const QList<LoopbackRequest>& requests() const { return m_requests; }
    QList<LoopbackRequest> requestsTo(const QString& path) const;
    /// The next request to arrive, for coroutines (a fake service that
    /// reacts to its clients); fails after `timeout`.
    QCoro::Task<LoopbackRequest>
    nextRequest(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    /// Runs the event loop until `count` requests arrived in all (tests only).
    bool waitForRequests(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    int connectionsAccepted() const { return m_nextConnectionId - 1; }
    int openConnections() const;
    /// Whether the HTTP connection with this id is still open.
    bool connectionOpen(int id) const;
    /// Closes every open connection (HTTP and WebSocket) at once.
    void dropAllConnections();

Q_SIGNALS:
    void requestReceived(int index);

private:
    friend class LoopbackConnection;
    struct Route {
        QByteArray method;
        QString path;
        Handler handler;
    };
    struct WebSocketRoute {
        QString path;
        WebSocketHandler handler;
    };

    void acceptPending();
    void dispatch(LoopbackConnection* connection, LoopbackRequest request,
                  std::shared_ptr<LoopbackResponderState> state);
    bool hasWebSocketRoute(const QString& path) const;
    void upgrade(const LoopbackRequest& request, QTcpSocket* socket);
    void acceptWebSocket();
    int record(const LoopbackRequest& request);

    Security m_security;
    QTcpServer* m_server = nullptr;
    QWebSocketServer* m_webSockets = nullptr;
    QList<Route> m_routes;
    QList<WebSocketRoute> m_webSocketRoutes;
    QList<LoopbackRequest> m_requests;
    QList<LoopbackRequest> m_pendingUpgrades;
    QList<QPointer<LoopbackConnection>> m_connections;
    QList<QPointer<QWebSocket>> m_sockets;
    int m_nextConnectionId = 1;
    QString m_error;
};

} // namespace tessivo::test
