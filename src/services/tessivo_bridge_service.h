#pragma once

#include "models/account_device.h"
#include "models/account_session.h"
#include "models/bridge_settings_data.h"
#include "models/connection_record.h"
#include "models/device_info.h"
#include "models/preview_resolve_result.h"
#include "models/hosted_relay_command.h"
#include "models/hosted_screen_demand.h"
#include "models/trusted_peer.h"
#include "platform/http_response.h"
#include "services/bridge_options.h"
#include "services/clock_offset.h"
#include "services/relay_frame_upload.h"
#include "services/latency_estimate.h"
#include "services/session_control_calls.h"
#include "services/session_file_calls.h"
#include "services/session_frame_stream_source.h"
#include "services/viewer_session_bridge.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace tessivo {

class BridgeDeviceNameSource;
class Clock;
class HttpClient;
class HttpClientFactory;
class Preferences;
class RandomSource;
class SecureStore;

/// The app's one client service: every exchange with the configured server
/// and with a session's endpoint, the stored settings, this device's
/// identity, the account, the trust lists, the access passwords and the
/// connection log, and the viewer's side of a live session (connect, frames,
/// input, end). It lives on the UI thread and takes no locks.
class TessivoBridgeService : public QObject,
                             public ViewerSessionBridge,
                             public SessionFrameStreamSource {
    Q_OBJECT
public:
    /// What the service reaches the outside through. All are borrowed and
    /// must outlive the service.
    struct Dependencies {
        Preferences& preferences;
        SecureStore& secureStore;
        Clock& clock;
        RandomSource& random;
        HttpClientFactory& http;
        BridgeDeviceNameSource& deviceName;
    };

    using BuildSettings = BridgeBuildSettings;
    using Limits = BridgeLimits;
    using SettingsUpdate = BridgeSettingsUpdate;

    TessivoBridgeService(Dependencies deps, BuildSettings build = BuildSettings::current(),
                         Limits limits = {}, QObject* parent = nullptr);
    ~TessivoBridgeService() override;

    /// The process-wide service that the composition root set. Throws when
    /// none was set.
    static TessivoBridgeService& instance();
    /// Installs (or with nullptr removes) the process-wide service; the
    /// caller keeps ownership.
    static void setInstance(TessivoBridgeService* service);

    // Settings and addresses.
    QCoro::Task<BridgeSettingsData> loadSettings();
    QCoro::Task<> saveSettings(SettingsUpdate update);
    QCoro::Task<QUrl> getApiBaseUri();

    // Identity.
    QCoro::Task<DeviceInfo> getLocalDeviceInfo();

    // Accounts.
    QCoro::Task<AccountSession> loginAccount(QString username, QString password);
    QCoro::Task<AccountSession> registerAccount(QString username, QString password,
                                                QString displayName);
    QCoro::Task<> deleteAccount(QString password);
    QCoro::Task<> saveAccountSession(AccountSession session);
    QCoro::Task<std::optional<AccountSession>> getSavedAccountSession();
    QCoro::Task<> clearSavedAccountSession();
    QCoro::Task<std::optional<QString>> getAccountToken();
    QCoro::Task<QList<AccountDevice>> listAccountDevices(QUrl apiBase, AccountSession session);

    // Connecting to a peer and the viewer's live session.
    /// Resolves a nine-digit device id through the server and opens a
    /// session on the endpoint it hands out; gives the session id. An empty
    /// password asks the host's user to accept. Throws AppError with the
    /// user's text for every refusal.
    QCoro::Task<QString> connectToPeer(QString peerDeviceId, QString password);
    /// Opens a session on a host of the local network ("a.b.c.d[:port]",
    /// port 21116 by default) after a "/health" probe; the host must hand
    /// out a session token for the password.
    QCoro::Task<QString> connectDirectIp(QString address, QString password);
    QCoro::Task<PreviewResolveResult> refreshSessionEndpoint(QString sessionId,
                                                             QString peerDeviceId,
                                                             QString password) override;
    /// Ends the session: every entry goes, the id stays terminated, and the
    /// endpoint is told (best effort). Never fails.
    QCoro::Task<> disconnect(QString sessionId);
    bool isSessionTerminated(const QString& sessionId) const override;
    /// The platform text stored at connect time.
    std::optional<QString> peerPlatformForSession(const QString& sessionId) const;

    std::unique_ptr<FrameStream> watchSessionFrames(QString sessionId,
                                                    QString peerDeviceId) override;
    QCoro::Task<> stopScreenViewing(QString sessionId) override;

    QCoro::Task<bool> sendRemoteTap(QString sessionId, double x, double y) override;
    QCoro::Task<bool> sendRemoteLongPress(QString sessionId, double x, double y) override;
    QCoro::Task<bool> sendRemoteDrag(QString sessionId, double startX, double startY, double endX,
                                     double endY) override;
    QCoro::Task<bool> sendRemoteTextInput(QString sessionId, QString text) override;
    QCoro::Task<bool> sendRemoteAction(QString sessionId, QString action) override;
    QCoro::Task<bool> sendRemoteQuality(QString sessionId, int fps, double quality) override;
    QCoro::Task<bool> sendRemoteClipboard(QString sessionId, QString text) override;
    QCoro::Task<std::optional<QString>> fetchRemoteClipboard(QString sessionId) override;
    QCoro::Task<QStringList> fetchRemoteDisplays(QString sessionId) override;

    // Files of a live session's peer, and of this computer.
    QCoro::Task<QList<FileEntry>> listRemoteDirectory(QString sessionId, QString remotePath);
    /// Streams a local file to the peer; fails (AppError) unless the peer
    /// took it whole.
    QCoro::Task<> uploadFile(QString sessionId, QString localPath, QString remotePath,
                             FileTransferOptions options = {});
    QCoro::Task<> downloadFile(QString sessionId, QString remotePath, QString localPath);
    QCoro::Task<QList<FileEntry>> listLocalDirectory(QString path);

    // What a frame stream reads and changes of its session.
    std::optional<QUrl> sessionEndpoint(const QString& sessionId) const override;
    std::optional<QString> sessionToken(const QString& sessionId) const override;
    void terminateSession(const QString& sessionId) override;
    std::optional<qint64> socketFailureSince(const QString& sessionId) const override;
    void setSocketFailureSince(const QString& sessionId, std::optional<qint64> sinceMs) override;
    ViewerTiming& viewerTiming() override { return m_viewerTiming; }
    const Clock& clock() const override { return m_deps.clock; }

    // Trusted peers (hosts this app reached with a password).
    QCoro::Task<> rememberTrustedPeer(QString deviceId, QString hostname, QString password,
                                      QString peerOs);
    QCoro::Task<> touchTrustedPeer(QString deviceId);
    QCoro::Task<QList<TrustedPeer>> listTrustedPeers();
    QCoro::Task<std::optional<QString>> getTrustedPeerPassword(QString deviceId);
    QCoro::Task<> removeTrustedPeer(QString deviceId);
    QCoro::Task<> clearTrustedPeers();

    // Trusted incoming viewers (viewers this host admitted).
    QCoro::Task<> trustIncomingViewer(QString deviceId, QString hostname, QString peerOs);
    QCoro::Task<QList<TrustedPeer>> listTrustedIncomingViewers();
    QCoro::Task<QStringList> listTrustedIncomingViewerIds();
    QCoro::Task<> removeTrustedIncomingViewer(QString deviceId);
    QCoro::Task<> clearTrustedIncomingViewers();

    // Access passwords.
    QCoro::Task<QString> getActiveAccessPassword();
    QCoro::Task<QString> getTemporaryPassword();
    QCoro::Task<QString> generateTemporaryPassword();
    QCoro::Task<> setPermanentPassword(std::optional<QString> password);

    // Connection log.
    QCoro::Task<QList<ConnectionRecord>> listConnectionHistory();
    QCoro::Task<> recordConnectionFailure(QString failureReason, QString peerId);

    // Host relay (hosting side).
    /// What a host registration tells the relay.
    struct HostRegistration {
        std::optional<QString> accountToken;
        bool autoAccept = false;
        QString deviceId;
        /// Where viewers reach this host directly (its LAN relay address).
        QString endpoint;
        /// The token of the previous registration, handed back to keep it.
        std::optional<QString> previousHostToken;
        QString hostname;
        /// Sent only as its SHA-256.
        QString accessPassword;
        QStringList trustedViewerIds;
        bool onDemandCapture = false;
    };
    /// One captured frame to upload through the relay.
    struct HostFrameUpload {
        QByteArray jpeg;
        QString deviceId;
        int height = 0;
        QString hostToken;
        /// Local epoch milliseconds; moved to the server's clock when known.
        qint64 capturedAtMs = 0;
        int width = 0;
        std::optional<qint64> captureEpoch;
        /// The capture run's slot; without one the shared host client is used.
        std::shared_ptr<RelayFrameUpload> upload;
    };
    /// Registers (or re-registers) this computer as a host; the host token
    /// the relay handed out, or nothing.
    QCoro::Task<std::optional<QString>> registerPreviewHost(HostRegistration registration);
    QCoro::Task<> unregisterPreviewHost(QString deviceId, QString hostToken);
    /// Gives the round trip in milliseconds.
    QCoro::Task<qint64> uploadRelayPreviewFrame(HostFrameUpload frame);
    /// Long-polls for a viewer's command; nothing when none came in time.
    QCoro::Task<std::optional<HostedRelayCommand>> pollHostedCommand(QString deviceId,
                                                                     QString hostToken);
    /// Without `text` the result carries no "text" key.
    QCoro::Task<> submitHostedCommandResult(QString commandId, QString deviceId,
                                            QString hostToken, bool ok,
                                            std::optional<QString> text);
    QCoro::Task<HostedScreenDemand> pollHostedScreenDemand(QString deviceId, QString hostToken);
    /// Forgets the host client (letting its requests finish), the cached API
    /// base and the host's clock offset; the next host call starts afresh.
    void closeHostClient();

    /// The de-duplication rule of the log: the first record of each
    /// scope and peer, at most 12.
    static QList<ConnectionRecord> dedupeConnectionHistory(const QList<ConnectionRecord>& records);

    static constexpr int kTrustListCap = 20;
    static constexpr int kConnectionLogCap = 12;

Q_SIGNALS:
    /// Either trust list was written or cleared, by whichever caller.
    void trustListsChanged();

private:
    /// Writes the log after de-duplicating it.
    void saveConnectionHistory(const QList<ConnectionRecord>& records);
    /// Puts a record in front of the stored log and writes it.
    void prependConnectionRecord(const ConnectionRecord& record);

    /// The host side's API base, cached for `Limits::apiBaseCache`.
    QUrl signalingApiBase();
    /// The same base read now from the stored setting, bypassing the cache.
    QUrl freshSignalingApiBase() const;
    /// A JSON POST to `path` on `base` with a one-off client (host connect
    /// limit, host reply limits), closed on every way out. Transport
    /// failures carry `base` as their address.
    QCoro::Task<HttpResponse> postHostOnce(QUrl base, QString path, Json body);
    /// The origin of the API base (scheme, host, port) as a log record's scope.
    QCoro::Task<std::optional<QString>> apiBaseScope();

    // The three long-lived clients, created on first use.
    HttpClient& frameClient() override;
    HttpClient& controlClient() override;
    /// Shared so that a call keeps its client alive across closeHostClient().
    std::shared_ptr<HttpClient> hostClient();

    /// A JSON POST to `path` on `endpoint` (or the API base) with a one-off
    /// client; the reply must be 200 with an empty body or a JSON object.
    QCoro::Task<Json> postJson(Json body, QString path,
                                                 QString bearerToken = {},
                                                 std::optional<QUrl> endpoint = std::nullopt);
    /// The GET of the account's device list.
    QCoro::Task<Json> getJson(QString bearerToken, QUrl apiBase);

    QString deviceName();

    // Session helpers.
    /// The server's answer for `peerDeviceId` (an id already checked).
    /// Throws only for a time-out, a TLS failure or a socket failure.
    QCoro::Task<PreviewResolveResult> resolvePreviewEndpoint(QString peerDeviceId,
                                                             QString password,
                                                             QString requesterDeviceId);
    /// Asks the session's endpoint to trust this viewer and keeps the
    /// session token it hands out. Never fails.
    QCoro::Task<> trustViewerOnRemote(DeviceInfo device, QString sessionId,
                                      std::optional<QString> password);
    /// POSTs an empty body to `url`, briefly; never fails.
    QCoro::Task<> notifyViewerEnd(std::optional<QUrl> url);
    /// The session's endpoint with `path`, plus its session token.
    std::optional<QUrl> resolveControlUri(const QString& sessionId, const QString& path) const;
    SessionControlCalls::Target controlTarget(const QString& sessionId) const;
    /// The file calls on this service's seams (one per call: they hold no state).
    SessionFileCalls fileCalls();
    /// A new session's entries: not terminated, no failure run, `endpoint`.
    void openSessionEntries(const QString& sessionId, const std::optional<QUrl>& endpoint);
    /// Writes a success record; a stored log that cannot be read is logged
    /// and left as it is.
    QCoro::Task<> logConnectSuccess(ConnectionRecord record);
    /// A server's frame address: "http://" when no scheme is given,
    /// "/frame.jpg" for an empty path. Invalid when it does not parse.
    static QUrl normalizeFrameUri(const QString& text);
    /// SHA-256 of the UTF-8 bytes, 64 lower-case hex digits.
    static QString hashAccessSecret(const QString& text);

    Dependencies m_deps;
    BuildSettings m_build;
    QSet<QString> m_legacySpellings;
    Limits m_limits;

    // Per-session state, keyed by session id.
    QHash<QString, QUrl> m_sessionEndpoints;
    QHash<QString, QString> m_sessionTokens;
    QHash<QString, QString> m_sessionPlatforms;
    QSet<QString> m_terminatedSessions;
    QHash<QString, qint64> m_socketFailureSince;

    std::unique_ptr<HttpClient> m_frameClient;
    std::unique_ptr<HttpClient> m_controlClient;
    std::shared_ptr<HttpClient> m_hostClient;

    std::optional<QUrl> m_cachedApiBase;
    qint64 m_cachedApiBaseAt = 0; ///< monotonic ms
    std::optional<ClockOffset> m_hostClockOffset;
    /// The viewer's round trip and clock offset against its frame endpoint.
    ViewerTiming m_viewerTiming;
    /// The temporary password once read or stored (while a new one is being
    /// stored, that one).
    std::optional<QString> m_temporaryPassword;

    QString migratedServer(const QString& key);
    QString storedSignalingServer();
    QCoro::Task<Json> sendJson(QString method, QUrl base, QString path,
                                                 QString bearerToken,
                                                 std::optional<Json> body);
    QCoro::Task<AccountSession> accountCall(QString path, Json body);
    QCoro::Task<> upsertAccountPresence(AccountSession session, QUrl apiBase);

    Json readTrustList(const QString& key);
    void writeTrustList(const QString& key, const Json& list);
    QCoro::Task<> addToTrustList(QString key, QString deviceId, QString hostname, QString peerOs,
                                 bool withPasswords);
    QList<TrustedPeer> listTrust(const QString& key);
    QList<ConnectionRecord> readConnectionHistory();
    QCoro::Task<> removeFromTrustList(QString key, QString deviceId, bool withPasswords);
};

} // namespace tessivo
