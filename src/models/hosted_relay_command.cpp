/*
 * Builds a HostedRelayCommand from a poll reply. Absent texts become empty, and a present payload
 * must be an object or JsonFormatError is thrown.
 */
#include "models/hosted_relay_command.h"

using namespace Qt::StringLiterals;

namespace tessivo {

HostedRelayCommand HostedRelayCommand::fromJson(const Json& reply)
{
    json::requireObject(reply, "中继命令");
    HostedRelayCommand command;
    command.commandId = json::stringOr(reply, "command_id", {});
    command.kind = json::stringOr(reply, "kind", {});
    if (!json::isAbsent(reply, "payload")) {
        command.payload = json::requireObject(reply.at("payload"), "\"payload\"");
    }
    return command;
}

} // namespace tessivo
