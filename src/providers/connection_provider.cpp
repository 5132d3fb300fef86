/*
 * Drives outgoing connections through the bridge service and caches what views show: this device's
 * identity, the temporary access code, the connection history, the session state and the last
 * error. Every coroutine holds a QPointer to itself and checks it after each await, returning
 * without touching members once the provider is destroyed. connect() and connectDirectIp() both go
 * through run(), where the connecting state turns away overlapping attempts. Changes to the cached
 * state are followed by changed(), from which views rebuild.
 */
#include "providers/connection_provider.h"

#include "models/app_error.h"
#include "platform/secure_store.h"
#include "services/tessivo_bridge_service.h"
#include "utils/debug_log.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {
// Fallback passed to errorText for connect and initialize failures.
const QString kFallbackFailure = u"连接失败"_s;

// An unavailable secure store gets its own text with the shared advice appended; any other failure
// goes through errorText with a generic fallback.
QString temporaryPasswordProblemText(const std::exception_ptr& error)
{
    if (isSecureStoreUnavailable(error)) {
        return u"系统钥匙串不可用，无法保存临时验证码。"_s + kSecureStoreAdvice;
    }
    return errorText(error, u"临时验证码暂不可用"_s);
}
} // namespace

ConnectionProvider::ConnectionProvider(TessivoBridgeService& bridge, QObject* parent)
    : QObject(parent), m_bridge(bridge)
{
}

ConnectionProvider::~ConnectionProvider() = default;

QCoro::Task<> ConnectionProvider::initialize()
{
    QPointer<ConnectionProvider> self(this);
    try {
        DeviceInfo device = co_await m_bridge.getLocalDeviceInfo();
        if (!self) {
            co_return;
        }
        m_localDevice = device;
        std::optional<QString> problem;
        QString code;
        // The nested try keeps a failed code read from aborting initialize, so the history is
        // still read below.
        try {
            code = co_await m_bridge.getTemporaryPassword();
        } catch (...) {
            problem = temporaryPasswordProblemText(std::current_exception());
        }
        if (!self) {
            co_return;
        }
        // The code stays empty when the read failed, and the problem text explains why.
        m_temporaryPassword = code;
        m_temporaryPasswordProblem = problem;
        QList<ConnectionRecord> history = co_await m_bridge.listConnectionHistory();
        if (!self) {
            co_return;
        }
        m_history = history;
        // A missing code still sets state error and shows the problem as the error message, even
        // though identity and history loaded.
        if (m_temporaryPasswordProblem) {
            m_state = SessionState::error;
            m_errorMessage = m_temporaryPasswordProblem;
        } else {
            m_errorMessage.reset();
        }
    } catch (...) {
        // Identity or history failures land here; fields already assigned keep their values.
        if (!self) {
            co_return;
        }
        m_state = SessionState::error;
        m_errorMessage = errorText(std::current_exception(), kFallbackFailure);
    }
    // Reached on success and failure alike, but not when the provider was destroyed.
    Q_EMIT changed();
}

QCoro::Task<std::optional<QString>> ConnectionProvider::connect(QString deviceId,
                                                                QString accessCode)
{
    return run(Kind::byId, std::move(deviceId), std::move(accessCode));
}

QCoro::Task<std::optional<QString>> ConnectionProvider::connectDirectIp(QString address,
                                                                        QString accessCode)
{
    return run(Kind::direct, std::move(address), std::move(accessCode));
}

QCoro::Task<std::optional<QString>> ConnectionProvider::run(Kind kind, QString target,
                                                            QString accessCode)
{
    // Single-flight guard: a second attempt while one is pending returns none without changing
    // state or emitting.
    if (m_state == SessionState::connecting) {
        co_return std::nullopt;
    }
    QPointer<ConnectionProvider> self(this);
    m_state = SessionState::connecting;
    m_errorMessage.reset();
    Q_EMIT changed();

    QString sessionId;
    std::optional<QString> failure;
    try {
        // Not a conditional expression: g++ 12 evaluates both co_awaits of one.
        if (kind == Kind::byId) {
            sessionId = co_await m_bridge.connectToPeer(target, accessCode);
        } else {
            sessionId = co_await m_bridge.connectDirectIp(target, accessCode);
        }
    } catch (...) {
        failure = errorText(std::current_exception(), kFallbackFailure);
    }
    if (!self) {
        // With the provider gone, the session id is still returned so the caller can end the open
        // session.
        co_return failure ? std::nullopt : std::optional<QString>(sessionId);
    }

    if (!failure) {
        // The session is open: nothing after this point may report it failed,
        // or it would stay open with nobody to end it.
        m_state = SessionState::active;
        // Only device-code connects update the trusted-peer record; a failure there is logged, not
        // reported.
        if (kind == Kind::byId) {
            try {
                co_await m_bridge.touchTrustedPeer(target);
            } catch (...) {
                debugPrint(tags::app, u"connect: trusted peer not updated: "_s +
                                          exceptionText(std::current_exception()));
            }
            if (!self) {
                co_return sessionId;
            }
        }
        co_await reloadHistoryLogged(u"connect"_s);
        if (!self) {
            co_return sessionId;
        }
        Q_EMIT changed();
        co_return sessionId;
    }

    // The failure is set before it is recorded; recording it and reloading the history are
    // best-effort and only logged.
    m_state = SessionState::error;
    m_errorMessage = failure;
    try {
        co_await m_bridge.recordConnectionFailure(*failure, target);
    } catch (...) {
        debugPrint(tags::app, u"connect: failure not logged: "_s +
                                  exceptionText(std::current_exception()));
    }
    if (!self) {
        co_return std::nullopt;
    }
    co_await reloadHistoryLogged(u"connect failure"_s);
    if (!self) {
        co_return std::nullopt;
    }
    Q_EMIT changed();
    co_return std::nullopt;
}

QCoro::Task<> ConnectionProvider::reloadHistoryLogged(QString context)
{
    QPointer<ConnectionProvider> self(this);
    try {
        QList<ConnectionRecord> history = co_await m_bridge.listConnectionHistory();
        // The provider may be destroyed while the history loads, so it is checked before the
        // assignment.
        if (self) {
            m_history = history;
        }
    } catch (...) {
        debugPrint(tags::app, context + u": history not reloaded: "_s +
                                  exceptionText(std::current_exception()));
    }
}

QCoro::Task<> ConnectionProvider::disconnect(QString sessionId)
{
    QPointer<ConnectionProvider> self(this);
    // A bridge failure propagates before state changes, so the state stays as it was.
    co_await m_bridge.disconnect(sessionId);
    if (!self) {
        co_return;
    }
    // A connect still running keeps its guard.
    if (m_state != SessionState::connecting) {
        m_state = SessionState::idle;
    }
    Q_EMIT changed();
}

QCoro::Task<> ConnectionProvider::refreshPassword()
{
    QPointer<ConnectionProvider> self(this);
    // On failure the exception leaves before the assignment, so the current code and any problem
    // text stay.
    QString code = co_await m_bridge.generateTemporaryPassword();
    if (!self) {
        co_return;
    }
    m_temporaryPassword = code;
    m_temporaryPasswordProblem.reset();
    Q_EMIT changed();
}

QCoro::Task<std::optional<QString>> ConnectionProvider::getTrustedPassword(QString deviceId)
{
    co_return co_await m_bridge.getTrustedPeerPassword(deviceId);
}

std::optional<QString> ConnectionProvider::peerPlatformForSession(const QString& sessionId) const
{
    return m_bridge.peerPlatformForSession(sessionId);
}

void ConnectionProvider::prepareQuickConnect(const QString& deviceId)
{
    m_quickConnectPeerId = deviceId;
    Q_EMIT changed();
}

std::optional<QString> ConnectionProvider::consumeQuickConnectPeerId()
{
    // std::exchange hands back the pending id and leaves none, so a second call returns none.
    return std::exchange(m_quickConnectPeerId, std::nullopt);
}

} // namespace tessivo
