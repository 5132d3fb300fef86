#pragma once

#include "models/connection_record.h"
#include "models/device_info.h"
#include "models/session_state.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace tessivo {

class TessivoBridgeService;

/// Outgoing connections of the viewer: connects by device code or by LAN
/// address, ends a session, and keeps this device's identity, its temporary
/// access code and the connection history as last read from the bridge.
/// `state() == connecting` is the app's single-flight guard for every
/// outgoing connect. Lives on the UI thread; views rebuild on changed().
class ConnectionProvider : public QObject {
    Q_OBJECT
public:
    /// `bridge` must outlive the holder.
    explicit ConnectionProvider(TessivoBridgeService& bridge, QObject* parent = nullptr);
    ~ConnectionProvider() override;

    SessionState state() const noexcept { return m_state; }
    /// The last failure's text, without a leading "Exception: ".
    const std::optional<QString>& errorMessage() const noexcept { return m_errorMessage; }
    /// None until initialize() has read it.
    const std::optional<DeviceInfo>& localDevice() const noexcept { return m_localDevice; }
    const QString& temporaryPassword() const noexcept { return m_temporaryPassword; }
    /// Why there is no temporary access code, with what to do about it
    /// (none once a code is known).
    const std::optional<QString>& temporaryPasswordProblem() const noexcept
    {
        return m_temporaryPasswordProblem;
    }
    /// A device id waiting to be put into the connect form.
    const std::optional<QString>& quickConnectPeerId() const noexcept
    {
        return m_quickConnectPeerId;
    }
    /// A copy of the history in the bridge's order (newest first).
    QList<ConnectionRecord> recentConnections() const { return m_history; }

    /// Reads identity, temporary access code and history, in this order; a
    /// failure leaves what was read and sets state error. A code that cannot
    /// be had (no keychain answers) is kept as a problem, and the history is
    /// still read.
    QCoro::Task<> initialize();
    /// Connects by nine-digit device code; the session id, or none when it
    /// failed or another connect is running. Never throws.
    QCoro::Task<std::optional<QString>> connect(QString deviceId, QString accessCode);
    /// Connects to a LAN host "a.b.c.d[:port]"; as connect().
    QCoro::Task<std::optional<QString>> connectDirectIp(QString address, QString accessCode);
    /// Ends the session (the peer is told). State becomes idle unless another
    /// connect is still running.
    QCoro::Task<> disconnect(QString sessionId);
    /// Makes a new temporary access code; failures pass to the caller, and
    /// the code shown stays the one that works.
    QCoro::Task<> refreshPassword();
    QCoro::Task<std::optional<QString>> getTrustedPassword(QString deviceId);
    std::optional<QString> peerPlatformForSession(const QString& sessionId) const;

    void prepareQuickConnect(const QString& deviceId);
    /// The pending id, once; no notification.
    std::optional<QString> consumeQuickConnectPeerId();

Q_SIGNALS:
    void changed();

private:
    enum class Kind { byId, direct };
    QCoro::Task<std::optional<QString>> run(Kind kind, QString target, QString accessCode);
    /// Reloads the history; a failure is logged and the old history stays.
    QCoro::Task<> reloadHistoryLogged(QString context);

    TessivoBridgeService& m_bridge;
    SessionState m_state = SessionState::idle;
    std::optional<QString> m_errorMessage;
    std::optional<DeviceInfo> m_localDevice;
    QString m_temporaryPassword;
    std::optional<QString> m_temporaryPasswordProblem;
    QList<ConnectionRecord> m_history;
    std::optional<QString> m_quickConnectPeerId;
};

} // namespace tessivo
