#pragma once

#include "models/json_read.h"

#include <QString>

namespace tessivo {

/// A viewer's command relayed to this host.
struct HostedRelayCommand {
    QString commandId;
    QString kind;
    /// Always an object.
    Json payload = Json::object();

    /// The poll reply: "command_id" and "kind" (texts, empty when absent),
    /// "payload" (an object; empty when absent or null).
    static HostedRelayCommand fromJson(const Json& reply);

    bool operator==(const HostedRelayCommand&) const = default;
};

} // namespace tessivo
