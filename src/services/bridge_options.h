#pragma once

#include "services/session_frame_stream.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace tessivo {

/// Values of TessivoBridgeService fixed when the app is configured.
struct BridgeBuildSettings {
    QString defaultServer;
    /// Subdomain of the default host, two IPv4 addresses, second domain.
    QStringList legacyServerHosts;
    /// The values of this build (build_config.h).
    static BridgeBuildSettings current();
};

/// Time limits of TessivoBridgeService; the defaults are the system's.
struct BridgeLimits {
    std::chrono::milliseconds apiConnect{5000};
    /// The whole exchange of a JSON call to the server.
    std::chrono::milliseconds apiReply{20000};
    std::chrono::milliseconds frameConnect{3000};
    std::chrono::milliseconds frameIdle{15000};
    std::chrono::milliseconds controlConnect{2000};
    std::chrono::milliseconds controlIdle{15000};
    std::chrono::milliseconds hostConnect{3000};
    std::chrono::milliseconds hostIdle{30000};
    std::chrono::milliseconds apiBaseCache{30000};

    // A viewer's session.
    /// Resolving a peer: with a password the server answers at once;
    /// without one the host's user is asked first.
    std::chrono::milliseconds resolveWithPassword{3000};
    std::chrono::milliseconds resolveWithoutPassword{65000};
    /// Connecting to a LAN host's "/health", and again waiting for its answer.
    std::chrono::milliseconds directProbe{3000};
    /// The whole exchange of a trust request.
    std::chrono::milliseconds trustReply{15000};
    /// The whole exchange of a control request.
    std::chrono::milliseconds controlReply{5000};
    /// The whole exchange of telling an endpoint a viewer left.
    std::chrono::milliseconds viewerEndNotice{2000};
    SessionFrameStreamLimits frameStream{};
    /// Waiting for a host call's reply, and again for its body.
    std::chrono::milliseconds hostReply{3000};
    /// Answering a hosted command.
    std::chrono::milliseconds hostResult{10000};
    /// The relay holds a command poll open until a command arrives.
    std::chrono::milliseconds hostCommandPoll{12000};
    /// Connecting for a demand query, and its whole exchange.
    std::chrono::milliseconds hostDemand{2000};
};

/// Settings to write; only the given ones are written.
struct BridgeSettingsUpdate {
    std::optional<bool> autoAccept = std::nullopt;
    std::optional<bool> autoClipboardSync = std::nullopt;
    std::optional<QString> relayServer = std::nullopt;
    std::optional<bool> rememberTrustedPeers = std::nullopt;
    std::optional<QString> signalingServer = std::nullopt;
    std::optional<QString> theme = std::nullopt;
};

} // namespace tessivo
