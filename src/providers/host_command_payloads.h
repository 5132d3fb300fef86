#pragma once

// The payloads of the relay's hosted commands as both host holders read
// them; what each host then does with them stays with its holder.
#include "models/incoming_connection_request.h"
#include "models/json_read.h"

#include <QPointF>
#include <QString>

#include <optional>

namespace tessivo::host_commands {

/// The viewer a "trust" command names.
struct TrustedViewer {
    QString deviceId;
    QString hostname;
    QString peerOs;
};

/// The two ends of a "drag".
struct DragEnds {
    QPointF start;
    QPointF end;
};

/// None unless the device id, host name and peer OS are all given.
std::optional<TrustedViewer> trustPayload(const Json& payload);

/// None without a device id; a missing name or OS is shown as unknown.
std::optional<IncomingConnectionRequest> incomingRequestPayload(const Json& payload);

/// None when either end is missing.
std::optional<DragEnds> dragPayload(const Json& payload);

/// The action's name; none when it is missing or empty.
std::optional<QString> actionPayload(const Json& payload);

} // namespace tessivo::host_commands
