#pragma once

#include "models/account_device.h"
#include "models/account_session.h"
#include "models/bridge_settings_data.h"
#include "models/connection_record.h"
#include "models/device_info.h"
#include "models/hosted_relay_command.h"
#include "models/hosted_screen_demand.h"
#include "models/relay_frame_upload.h"
#include "models/trusted_peer.h"
#include "services/clock_offset.h"
#include "services/bridge_options.h"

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
/// connection log. It lives on the UI thread and takes no locks.
class TessivoBridgeService : public QObject {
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
    QCoro::Task<> submitHostedCommandResult(QString commandId, QString deviceId,
                                            QString hostToken, bool ok, QString text);
    QCoro::Task<HostedScreenDemand> pollHostedScreenDemand(QString deviceId, QString hostToken);
    /// Forgets the host client (letting its requests finish), the cached API
    /// base and the host's clock offset; the next host call starts afresh.
    void closeHostClient();

    /// The de-duplication rule of the log: the first record of each
    /// scope and peer, at most 12.
    static QList<ConnectionRecord> dedupeConnectionHistory(const QList<ConnectionRecord>& records);

    static constexpr int kTrustListCap = 20;
    static constexpr int kConnectionLogCap = 12;

private:
    /// Writes the log after de-duplicating it.
    void saveConnectionHistory(const QList<ConnectionRecord>& records);
    /// Puts a record in front of the stored log and writes it.
    void prependConnectionRecord(const ConnectionRecord& record);

    /// The host side's API base, cached for `Limits::apiBaseCache`.
    QUrl signalingApiBase();
    /// The origin of the API base (scheme, host, port) as a log record's scope.
    QCoro::Task<std::optional<QString>> apiBaseScope();

    // The three long-lived clients, created on first use.
    HttpClient& frameClient();
    HttpClient& controlClient();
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
    std::optional<ClockOffset> m_viewerClockOffset;
    std::optional<qint64> m_lastTransportRttMs;
    /// The temporary password once read or made; it stays when the secure
    /// store cannot keep it.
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
