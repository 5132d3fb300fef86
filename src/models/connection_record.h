#pragma once

#include "models/json_read.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace tessivo {

/// One entry of the connection log.
struct ConnectionRecord {
    static inline const QString kPreviewRegistry = QStringLiteral("preview-registry");
    static inline const QString kDirectIp = QStringLiteral("direct-ip");
    static inline const QString kSuccess = QStringLiteral("success");
    static inline const QString kFailed = QStringLiteral("failed");

    /// Device id or typed address.
    QString peerId;
    /// Origin of the server that was configured.
    std::optional<QString> endpointScope;
    QString peerHostname;
    QString peerOs;
    QDateTime connectedAt;
    /// Nothing in the app sets it; kept for stored logs that carry it.
    std::optional<QDateTime> disconnectedAt;
    /// kPreviewRegistry (by device id) or kDirectIp.
    QString connectionType;
    /// kSuccess or kFailed.
    QString status = kSuccess;
    /// Error text of a failed attempt.
    std::optional<QString> failureReason;

    bool isSuccess() const { return status == kSuccess; }

    /// "peerId", "peerHostname", "peerOs", "connectedAt" (ISO-8601) and
    /// "connectionType" are required; "status" reads as success when absent.
    static ConnectionRecord fromJson(const Json& object);
    /// Keys in stored order; "endpointScope" only when present,
    /// "disconnectedAt" and "failureReason" as null when absent.
    Json toJson() const;

    bool operator==(const ConnectionRecord&) const = default;
};

} // namespace tessivo
