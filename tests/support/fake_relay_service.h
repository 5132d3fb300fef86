#pragma once

#include "support/loopback_server.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

namespace tessivo::test {

/// The hosting side of a relay server on a loopback server: registration
/// ("/api/preview/register", "/api/preview/unregister"), the viewers'
/// demand ("/api/preview/host/viewers"), frame uploads
/// ("/api/preview/host/frame") and the command long poll with its results
/// ("/api/preview/host/control/poll", "/api/preview/host/control/result").
/// It records what arrived and answers as a relay would; any path can be
/// scripted to answer otherwise. Host calls other than registration want
/// the device id and a host token the fake handed out, and answer 401
/// otherwise (switch off with setRequireHostToken(false)).
class FakeRelayService {
public:
    using Json = nlohmann::ordered_json;

    /// One frame upload as it arrived.
    struct Upload {
        QString deviceId;
        QString hostToken;
        int width = 0;
        int height = 0;
        qint64 timestampMs = 0;
        std::optional<qint64> captureEpoch;
        QByteArray contentType;
        QByteArray bytes;
    };
    /// One command result as it arrived.
    struct Result {
        QString deviceId;
        QString hostToken;
        QString commandId;
        bool ok = false;
        QString text;
        /// Whether the body had a "text" key at all.
        bool hasText = false;
    };

    /// Installs the routes on `server`, which must outlive this object.
    explicit FakeRelayService(LoopbackServer& server);
    ~FakeRelayService();

    LoopbackServer& server() const { return m_server; }
    /// "http://127.0.0.1:<port>": the signaling server to store.
    QString baseAddress() const;

    // Registration.
    /// The registration bodies, oldest first.
    const QList<Json>& registrations() const { return m_registrations; }
    /// The unregistration bodies, oldest first.
    const QList<Json>& unregistrations() const { return m_unregistrations; }
    /// Host tokens handed out ("host-token-1", "host-token-2", …); a
    /// registration that hands back a valid token keeps it.
    const QList<QString>& tokensIssued() const { return m_issued; }
    bool tokenValid(const QString& token) const { return m_validTokens.contains(token); }
    /// A valid token for `deviceId`, as a registration would hand out.
    QString issueToken(const QString& deviceId);
    /// Registration answers 200 with this body instead (an empty one, or
    /// {"host_token": null}); std::nullopt restores the normal one.
    void setRegisterReply(std::optional<QByteArray> body) { m_registerReply = std::move(body); }
    void setRequireHostToken(bool require) { m_requireToken = require; }

    // Demand.
    /// What "/api/preview/host/viewers" answers (all zero at first).
    void setDemand(qint64 captureEpoch, qint64 viewers, qint64 expiresInMs);
    int demandQueries() const;

    // Frames.
    const QList<Upload>& uploads() const { return m_uploads; }
    /// While held, uploads are recorded but not answered until released.
    void holdUploads(bool hold);
    int heldUploads() const;
    /// Added to the frame answer as "server_time_ms" (the relay's clock).
    void setServerTimeMs(std::optional<qint64> ms) { m_serverTimeMs = ms; }

    // Commands.
    /// How long a poll is held open without a command before 204.
    void setPollHold(std::chrono::milliseconds hold) { m_pollHold = hold; }
    /// Queues a command: a waiting poll gets it at once, else the next one.
    void queueCommand(const QString& commandId, const QString& kind,
                      const Json& payload = Json::object());
    /// Queues a poll answer 200 with this body as it stands.
    void queueRawCommand(const QByteArray& body);
    int waitingPolls() const;
    int pollCount() const;
    const QList<Result>& results() const { return m_results; }
    /// The result for `commandId`, if it arrived.
    std::optional<Result> resultFor(const QString& commandId) const;

    /// Runs the event loop until the count is reached; false on time-out.
    bool waitForUploads(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    bool waitForResults(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    bool waitForWaitingPolls(int count,
                             std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Scripts for any path (query ignored); the latest wins.
    void script(const QString& path, int status, const QByteArray& body = {});
    void stallOn(const QString& path);
    void dropOn(const QString& path);
    void clearScript(const QString& path);

    /// Requests to `path`, as they came.
    QList<LoopbackRequest> requestsTo(const QString& path) const;

private:
    enum class Action { Reply, Drop, Stall };
    struct Scripted {
        Action action = Action::Reply;
        int status = 200;
        QByteArray body;
    };

    void handle(const LoopbackRequest& request, LoopbackResponder responder);
    bool authorised(const LoopbackRequest& request) const;
    void registerHost(const LoopbackRequest& request, LoopbackResponder& responder);
    void unregisterHost(const LoopbackRequest& request, LoopbackResponder& responder);
    void frame(const LoopbackRequest& request, LoopbackResponder& responder);
    void poll(LoopbackResponder& responder);
    void result(const LoopbackRequest& request, LoopbackResponder& responder);
    void deliverCommands();

    LoopbackServer& m_server;
    QList<Json> m_registrations;
    QList<Json> m_unregistrations;
    QList<QString> m_issued;
    QHash<QString, QString> m_validTokens; ///< token → device id
    std::optional<QByteArray> m_registerReply;
    bool m_requireToken = true;
    qint64 m_captureEpoch = 0;
    qint64 m_viewers = 0;
    qint64 m_expiresInMs = 0;
    QList<Upload> m_uploads;
    bool m_holdUploads = false;
    QList<LoopbackResponder> m_heldUploads;
    std::optional<qint64> m_serverTimeMs;
    std::chrono::milliseconds m_pollHold{12000};
    QList<QByteArray> m_commands;
    QList<LoopbackResponder> m_waitingPolls;
    QList<Result> m_results;
    QHash<QString, Scripted> m_scripts;
};

} // namespace tessivo::test
