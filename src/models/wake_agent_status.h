#pragma once

#include <QString>

#include <optional>

namespace tessivo {

/// A snapshot of this computer's helper process.
struct WakeAgentStatus {
    /// A process exists and has printed its ready line.
    bool running = false;
    bool ready = false;
    /// The values it was started with.
    QString agentId;
    QString server;
    QString userId;
    /// Set when the process ended by itself.
    std::optional<QString> error;

    bool operator==(const WakeAgentStatus&) const = default;
};

} // namespace tessivo
