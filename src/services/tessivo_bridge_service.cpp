/*
 * Holds the process-wide service pointer and implements the service's settings, address, identity
 * and client-pool parts. Both server addresses pass through migrateServerSetting and are written
 * back to the preferences when the stored text differs, and the API base, its origin and the host
 * loop's base are all derived from the signaling address. The host loop's cached API base, its
 * cache time and the host clock offset are cleared together, both when the signaling address is
 * saved and when the host client is closed. The three HTTP clients are created lazily, each with
 * its own connect and idle limits.
 */
#include "services/tessivo_bridge_service.h"
#include "utils/platform_capabilities.h"

#include "build_config.h"
#include "models/app_error.h"
#include "platform/clock.h"
#include "platform/http_client_factory.h"
#include "platform/preferences.h"
#include "platform/random_source.h"
#include "platform/secure_store.h"
#include "services/bridge_device_name_source.h"
#include "services/bridge_keys.h"
#include "services/bridge_random_codes.h"
#include "utils/build_settings.h"
#include "utils/debug_log.h"
#include "utils/server_address.h"

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

// Not owned: setInstance installs it, and the destructor clears it only while it still points at
// the service being destroyed.
TessivoBridgeService* g_instance = nullptr;

// Only the connect and idle limits are set; every other option keeps its default.
HttpClientOptions clientOptions(std::chrono::milliseconds connect, std::chrono::milliseconds idle)
{
    HttpClientOptions options;
    options.connectLimit = connect;
    options.idleLimit = idle;
    return options;
}

} // namespace

BridgeBuildSettings BridgeBuildSettings::current()
{
    // Qt::SkipEmptyParts drops empty pieces, so a doubled or trailing ';' in the build list adds
    // no empty host.
    return {BuildSettings::defaultServerEndpoint(),
            QString::fromUtf8(TESSIVO_LEGACY_SERVER_HOSTS).split(u';', Qt::SkipEmptyParts)};
}

TessivoBridgeService::TessivoBridgeService(Dependencies deps, BuildSettings build, Limits limits,
                                           QObject* parent)
    : QObject(parent), m_deps(deps), m_build(std::move(build)), m_limits(limits)
{
    // Computed once here, so every later migration is a set lookup rather than a rebuild of the
    // list.
    const QStringList spellings = legacyServerSpellings(m_build.defaultServer, m_build.legacyServerHosts);
    m_legacySpellings = QSet<QString>(spellings.begin(), spellings.end());
}

TessivoBridgeService::~TessivoBridgeService()
{
    // Destroying a service that is not the installed one leaves the installed pointer alone.
    if (g_instance == this) {
        g_instance = nullptr;
    }
}

TessivoBridgeService& TessivoBridgeService::instance()
{
    if (g_instance == nullptr) {
        // Throws rather than returning a reference to nothing, so a call made before setup fails
        // at the call site.
        throw std::logic_error("TessivoBridgeService::instance() read before the app set it");
    }
    return *g_instance;
}

void TessivoBridgeService::setInstance(TessivoBridgeService* service)
{
    g_instance = service;
}

// ---- settings and addresses -------------------------------------------------

QString TessivoBridgeService::migratedServer(const QString& key)
{
    Preferences& prefs = m_deps.preferences;
    const std::optional<QString> stored = prefs.getString(key);
    const QString migrated = migrateServerSetting(stored, m_build.defaultServer, m_legacySpellings);
    // A value that is already stored and migrated causes no write; a missing one is always
    // written.
    if (!stored.has_value() || *stored != migrated) {
        prefs.setString(key, migrated);
    }
    return migrated;
}

QString TessivoBridgeService::storedSignalingServer()
{
    // Both addresses are migrated (and written back) before anything else is read.
    const QString signaling = migratedServer(bridge_keys::signalingServer);
    // The result is discarded; the call is made only so that the relay address is written back as
    // well.
    migratedServer(bridge_keys::relayServer);
    return signaling;
}

QCoro::Task<BridgeSettingsData> TessivoBridgeService::loadSettings()
{
    Preferences& prefs = m_deps.preferences;
    const QString signaling = migratedServer(bridge_keys::signalingServer);
    const QString relay = migratedServer(bridge_keys::relayServer);
    BridgeSettingsData data;
    data.signalingServer = signaling;
    data.relayServer = relay;
    data.autoAccept = prefs.getBool(bridge_keys::autoAccept, false);
    data.autoClipboardSync = prefs.getBool(bridge_keys::autoClipboardSync, false);
    data.rememberTrustedPeers = prefs.getBool(bridge_keys::rememberTrustedPeers, true);
    data.theme = prefs.getString(bridge_keys::theme, u"system"_s);
    // A keychain that does not answer costs only the password: the other
    // settings come from the preferences and must still load.
    try {
        data.permanentPassword = co_await m_deps.secureStore.read(bridge_keys::permanentPassword);
    } catch (...) {
        // The caller gets the short text in permanentPasswordProblem, while the fuller exception
        // text goes only to the debug log.
        data.permanentPasswordProblem = errorText(std::current_exception(), QString());
        debugPrint(tags::app, QStringLiteral("permanent password unreadable: ") +
                                  exceptionText(std::current_exception()));
    }
    co_return data;
}

QCoro::Task<> TessivoBridgeService::saveSettings(SettingsUpdate update)
{
    Preferences& prefs = m_deps.preferences;
    if (update.signalingServer) {
        prefs.setString(bridge_keys::signalingServer, *update.signalingServer);
        // A new signaling server makes the cached base and the clock offset measured against the
        // old server stale; a relay change keeps both.
        m_cachedApiBase.reset();
        m_cachedApiBaseAt = 0;
        m_hostClockOffset.reset();
    }
    if (update.relayServer) {
        prefs.setString(bridge_keys::relayServer, *update.relayServer);
    }
    if (update.autoAccept) {
        prefs.setBool(bridge_keys::autoAccept, *update.autoAccept);
    }
    if (update.autoClipboardSync) {
        prefs.setBool(bridge_keys::autoClipboardSync, *update.autoClipboardSync);
    }
    if (update.rememberTrustedPeers) {
        prefs.setBool(bridge_keys::rememberTrustedPeers, *update.rememberTrustedPeers);
    }
    if (update.theme) {
        prefs.setString(bridge_keys::theme, *update.theme);
    }
    // This co_return makes the function a coroutine even though nothing in it is awaited.
    co_return;
}

QCoro::Task<QUrl> TessivoBridgeService::getApiBaseUri()
{
    // Only the server addresses are read: a keychain that does not answer must
    // not keep the app from reaching its server.
    co_return normalizeApiBaseUri(storedSignalingServer().trimmed(), m_build.defaultServer);
}

QUrl TessivoBridgeService::freshSignalingApiBase() const
{
    // Read directly and not written back: the host loop must not rewrite settings.
    const QString stored =
        migrateServerSetting(m_deps.preferences.getString(bridge_keys::signalingServer),
                             m_build.defaultServer, m_legacySpellings);
    return normalizeApiBaseUri(stored.trimmed(), m_build.defaultServer);
}

QUrl TessivoBridgeService::signalingApiBase()
{
    const qint64 now = m_deps.clock.monotonicMs();
    // The cache is used only while it is younger than the limit. For example, with a 5000 ms
    // limit, a base cached at 1000 is reused through 5999 and read afresh at 6000.
    if (m_cachedApiBase && now - m_cachedApiBaseAt < m_limits.apiBaseCache.count()) {
        return *m_cachedApiBase;
    }
    const QUrl base = freshSignalingApiBase();
    m_cachedApiBase = base;
    m_cachedApiBaseAt = now;
    return base;
}

QCoro::Task<std::optional<QString>> TessivoBridgeService::apiBaseScope()
{
    const QUrl base = co_await getApiBaseUri();
    // An invalid base, one without a host, or one with another scheme yields no scope rather than
    // a bad origin.
    if (!base.isValid() || base.host().isEmpty() ||
        (base.scheme() != u"http"_s && base.scheme() != u"https"_s)) {
        co_return std::nullopt;
    }
    QString origin = base.scheme() + u"://"_s + base.host();
    const int defaultPort = base.scheme() == u"https"_s ? 443 : 80;
    if (base.port() != -1 && base.port() != defaultPort) {
        origin += u':' + QString::number(base.port());
    }
    co_return origin;
}

// ---- identity ---------------------------------------------------------------

QString TessivoBridgeService::deviceName()
{
    BridgeDeviceNameSource& source = m_deps.deviceName;
    // A failure or an empty result from the computer name falls through to the local host name.
    try {
        const QString name = source.computerName().trimmed();
        if (!name.isEmpty()) {
            return name;
        }
    } catch (...) {
    }
    QString host;
    try {
        host = source.localHostName().trimmed();
    } catch (...) {
    }
    // An empty or "localhost" host name is not shown; a fixed fallback label is returned instead.
    if (host.isEmpty() || host == u"localhost"_s) {
        return u"macos 设备"_s;
    }
    return host;
}

QCoro::Task<DeviceInfo> TessivoBridgeService::getLocalDeviceInfo()
{
    // Reading, generating and storing the id happen without a suspension in
    // between, so calls that overlap can never hand out two different ids.
    Preferences& prefs = m_deps.preferences;
    QString id = prefs.getString(bridge_keys::deviceId, QString());
    // Only the length is checked. A missing id (read as empty) or a stored id of any other length
    // is replaced by new digits.
    if (id.size() != 9) {
        id = generateDeviceDigits(m_deps.random);
        prefs.setString(bridge_keys::deviceId, id);
    }
    DeviceInfo info;
    info.deviceId = id;
    info.platform = PlatformCapabilities::current().platformName();
    info.hostname = deviceName();
    co_return info;
}

// ---- long-lived clients -----------------------------------------------------

HttpClient& TessivoBridgeService::frameClient()
{
    // Created on the first call and kept until the service is destroyed, so the returned reference
    // stays valid for that long.
    if (!m_frameClient) {
        m_frameClient = m_deps.http.create(clientOptions(m_limits.frameConnect, m_limits.frameIdle));
    }
    return *m_frameClient;
}

HttpClient& TessivoBridgeService::controlClient()
{
    if (!m_controlClient) {
        m_controlClient = m_deps.http.create(clientOptions(m_limits.controlConnect, m_limits.controlIdle));
    }
    return *m_controlClient;
}

std::shared_ptr<HttpClient> TessivoBridgeService::hostClient()
{
    // Unlike the other two clients, this one can be dropped by closeHostClient and then created
    // again on the next call.
    if (!m_hostClient) {
        m_hostClient = m_deps.http.create(clientOptions(m_limits.hostConnect, m_limits.hostIdle));
    }
    return m_hostClient;
}

void TessivoBridgeService::closeHostClient()
{
    // Not forced: a poll or upload in flight may finish; the calls hold their
    // own reference, so the client lives until they are done.
    if (m_hostClient) {
        // The client is closed before the service lets go of it; the reset that follows only drops
        // this reference.
        m_hostClient->close(false);
    }
    m_hostClient.reset();
    // These are the same three resets that saveSettings does on a signaling change, so the next
    // host call reads the setting again.
    m_cachedApiBase.reset();
    m_cachedApiBaseAt = 0;
    m_hostClockOffset.reset();
}

} // namespace tessivo
