#pragma once

#include "support/loopback_server.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <optional>

class QWebSocket;

namespace tessivo::test {

/// A session endpoint on a loopback server, speaking what the LAN host and
/// the relay server speak to a viewer: "/health", "/session/trust" (hands
/// out a session token), "/session/close", "/session/screen/stop",
/// "/frame.jpg" with its X-Tessivo-* headers, "/displays", "/input/*",
/// "/clipboard/*", "/settings/quality", and the relay's WebSocket push path
/// "/ws/viewer/<device id>?token=…". Every path except "/health" and
/// "/session/trust" wants a valid session token (query "session_token" or
/// header "x-session-token") and answers 401 "unauthorized" without one.
/// Every answer carries "Cache-Control: no-store". Any path can be scripted
/// to answer otherwise, to drop the connection or to stall.
class FakeSessionEndpoint {
public:
    using Json = nlohmann::ordered_json;

    /// One frame "/frame.jpg" serves; headers left at 0 are not sent.
    struct Frame {
        QByteArray bytes;
        int width = 0;
        int height = 0;
        qint64 capturedAt = 0;
        qint64 timestamp = 0;
        qint64 relayReceivedAt = 0;
    };

    /// Installs the routes on `server`, which must outlive this object.
    explicit FakeSessionEndpoint(LoopbackServer& server);
    ~FakeSessionEndpoint();

    LoopbackServer& server() const { return m_server; }
    /// "http://127.0.0.1:<port>/frame.jpg": a direct LAN session's endpoint.
    QUrl lanEndpoint() const;
    /// The frame address as a relay hands it out, with the relay credentials
    /// (and any extra query items kept after them).
    QUrl relayEndpoint(const QString& deviceId, const QString& token,
                       const QList<std::pair<QString, QString>>& extra = {}) const;

    // Trust and tokens.
    /// When set, "/session/trust" wants exactly this "password" (as the LAN
    /// host does); otherwise a trust request needs none (as the relay).
    void setRequiredPassword(std::optional<QString> password);
    /// A valid token as a trust would hand out.
    QString issueToken();
    bool tokenValid(const QString& token) const { return m_tokens.contains(token); }
    /// Tokens handed out by trust, oldest first.
    const QList<QString>& tokensIssued() const { return m_issued; }
    /// Without this, any request counts as authorised.
    void setRequireSessionToken(bool require) { m_requireToken = require; }

    // "/health".
    void setRunning(bool running) { m_running = running; }
    void setPlatform(const QString& platform) { m_platform = platform; }
    /// Adds "server_time_ms" to the health answer (the relay's clock).
    void setServerTimeMs(std::optional<qint64> ms) { m_serverTimeMs = ms; }

    // Frames.
    /// Served in order, one per request.
    void queueFrame(const Frame& frame);
    /// Served when the queue is empty; without one the answer is 503
    /// "frame unavailable", as from a host that has not captured yet.
    void setDefaultFrame(std::optional<Frame> frame);

    // WebSocket push.
    /// The device id and token the push path accepts; others are closed
    /// at once.
    void setRelayCredentials(const QString& deviceId, const QString& token);
    /// Sent to each viewer right after it connected.
    void setPacketsOnConnect(const QList<QByteArray>& packets) { m_onConnect = packets; }
    /// Sends a binary message to every connected viewer; gives how many.
    int pushPacket(const QByteArray& packet);
    int viewerSocketCount() const;
    /// Every push connection the server accepted, refused ones included.
    int webSocketAttempts() const { return m_webSocketAttempts; }
    void closeViewerSockets();

    // Control state.
    void setInputOk(bool ok) { m_inputOk = ok; }
    void setDisplays(const Json& displays) { m_displays = displays; }
    void setClipboard(std::optional<QString> text) { m_clipboard = std::move(text); }
    std::optional<QString> clipboard() const { return m_clipboard; }
    double quality() const { return m_quality; }

    // Scripts for any path (query ignored); the latest wins.
    void script(const QString& path, int status, const QByteArray& body = {},
                const LoopbackServer::Headers& headers = {});
    void dropOn(const QString& path);
    void stallOn(const QString& path);
    void clearScript(const QString& path);

    /// Requests to `path`, and the JSON body of the latest one.
    QList<LoopbackRequest> requestsTo(const QString& path) const;
    Json lastJsonBody(const QString& path) const;

private:
    enum class Action { Reply, Drop, Stall };
    struct Scripted {
        Action action = Action::Reply;
        int status = 200;
        QByteArray body;
        LoopbackServer::Headers headers;
    };

    void handle(const LoopbackRequest& request, LoopbackResponder responder);
    void handleAuthorised(const LoopbackRequest& request, LoopbackResponder& responder,
                          const QString& token);
    void trust(const LoopbackRequest& request, LoopbackResponder& responder);
    void frame(LoopbackResponder& responder);
    void input(const LoopbackRequest& request, LoopbackResponder& responder);
    void acceptViewer(QWebSocket* socket, const LoopbackRequest& upgrade);

    LoopbackServer& m_server;
    std::optional<QString> m_password;
    QSet<QString> m_tokens;
    QList<QString> m_issued;
    bool m_requireToken = true;
    bool m_running = true;
    QString m_platform = QStringLiteral("macos");
    std::optional<qint64> m_serverTimeMs;
    QList<Frame> m_frames;
    std::optional<Frame> m_defaultFrame;
    QString m_relayDeviceId;
    QString m_relayToken;
    QList<QByteArray> m_onConnect;
    QList<QPointer<QWebSocket>> m_viewers;
    int m_webSocketAttempts = 0;
    bool m_inputOk = true;
    Json m_displays;
    std::optional<QString> m_clipboard;
    double m_quality = 0.8;
    QHash<QString, Scripted> m_scripts;
};

} // namespace tessivo::test
