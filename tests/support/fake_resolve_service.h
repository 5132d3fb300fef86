#pragma once

#include "support/loopback_server.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <optional>

namespace tessivo::test {

/// The server's preview and file API on a loopback server:
/// POST "/api/preview/resolve/<device id>" (admits a viewer to a peer and
/// hands out its session endpoint), POST "/api/file/list" (a folder listing
/// whose "files" is JSON text holding an array) and POST "/api/file/upload"
/// (raw bytes, described by the query). Any resolve can be scripted, held
/// until released (a host user who has not answered yet), or answered with
/// a fixed status and body.
class FakeResolveService {
public:
    using Json = nlohmann::ordered_json;

    struct Peer {
        /// The SHA-256 hex of the access password the peer accepts.
        std::optional<QString> passwordHash;
        /// Whether the peer's user accepts a request without a password.
        bool acceptsWithoutPassword = false;
        /// Returned when admitted; empty sends no "endpoint".
        QString endpoint;
        std::optional<QString> platform = QStringLiteral("macos");
        std::optional<QString> hostname = QStringLiteral("Studio Mac");
    };

    struct Upload {
        QString deviceId;
        QString token;
        QString filename;
        QString remotePath;
        QByteArray contentType;
        QByteArray bytes;
        QString sha256; ///< of the bytes received, 64 lower-case hex digits
    };

    /// Installs the routes on `server`, which must outlive this object.
    explicit FakeResolveService(LoopbackServer& server);

    LoopbackServer& server() const { return m_server; }
    QUrl baseUrl() const { return m_server.url(QString()); }

    // Resolve.
    void addPeer(const QString& deviceId, const Peer& peer);
    /// The decoded device id of each resolve, with its JSON body.
    struct ResolveCall {
        QString deviceId;
        QByteArray rawTarget;
        Json body;
    };
    QList<ResolveCall> resolveCalls() const;
    /// Resolves of `deviceId` wait until releaseHeld().
    void holdResolves(const QString& deviceId);
    /// Answers every held resolve as it would have been answered.
    void releaseHeld();
    int heldCount() const { return int(m_held.size()); }

    // Files.
    /// The relay credentials that file calls must carry.
    void setFileCredentials(const QString& deviceId, const QString& token);
    /// The listing "/api/file/list" gives for `path` (an array of entries).
    void setListing(const QString& path, const Json& entries);
    const QList<Upload>& uploads() const { return m_uploads; }

    /// From now on `path` (a full path, e.g. "/api/file/list" or
    /// "/api/preview/resolve/123456789") answers `status` with `body`.
    void script(const QString& path, int status, const QByteArray& body = {});
    void dropOn(const QString& path);
    void clearScript(const QString& path);

private:
    struct Scripted {
        bool drop = false;
        int status = 200;
        QByteArray body;
    };

    void handle(const LoopbackRequest& request, LoopbackResponder responder);
    void resolve(const LoopbackRequest& request, LoopbackResponder& responder);
    void list(const LoopbackRequest& request, LoopbackResponder& responder);
    void upload(const LoopbackRequest& request, LoopbackResponder& responder);
    bool credentialsValid(const QString& deviceId, const QString& token) const;

    LoopbackServer& m_server;
    QHash<QString, Peer> m_peers;
    QHash<QString, bool> m_holding;
    QList<std::pair<LoopbackRequest, LoopbackResponder>> m_held;
    QString m_fileDeviceId;
    QString m_fileToken;
    QHash<QString, Json> m_listings;
    QList<Upload> m_uploads;
    QHash<QString, Scripted> m_scripts;
};

} // namespace tessivo::test
