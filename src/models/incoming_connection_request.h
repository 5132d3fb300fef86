#pragma once

#include <QString>

namespace tessivo {

/// A viewer asking to connect to this host, as the relay relayed it. Every
/// field comes from outside and is shown only as plain text.
struct IncomingConnectionRequest {
    QString deviceId;
    QString hostname;
    QString peerOs;

    bool operator==(const IncomingConnectionRequest&) const = default;
};

} // namespace tessivo
