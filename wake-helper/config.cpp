/*
 * Maps the agent configuration to and from JSON, using the same six member names both ways, and
 * checks it before use. validate returns at the first failing rule, checking origin, then
 * credentials, then interface, then LAN CIDR.
 */
#include "config.h"

#include "api.h"
#include "id_pattern.h"
#include "ipv4_cidr.h"
#include "json_reader.h"

namespace wake {

std::optional<Config> decodeConfig(const Json& value)
{
    Config c;
    if (!JsonReader(value)
             .text("server", c.server)
             .text("agent_id", c.agentId)
             .text("token", c.token)
             .text("interface", c.interface)
             .text("ipv4_cidr", c.ipv4Cidr)
             .text("interface_hardware", c.interfaceHardware)
             .ok()) {
        return std::nullopt;
    }
    return c;
}

Json configJson(const Config& c)
{
    Json j;
    j["server"] = c.server;
    j["agent_id"] = c.agentId;
    j["token"] = c.token;
    j["interface"] = c.interface;
    j["ipv4_cidr"] = c.ipv4Cidr;
    j["interface_hardware"] = c.interfaceHardware;
    return j;
}

Status validate(const Config& c)
{
    if (Status refused = validOrigin(c.server)) {
        return refused;
    }
    // The token must be exactly 64 characters and match the id pattern; the agent id only has to
    // match the pattern.
    if (!matchesIdPattern(c.agentId) || c.token.size() != 64 || !matchesIdPattern(c.token)) {
        return fault("invalid_credentials");
    }
    // An interface name of 1 to 64 bytes passes.
    if (c.interface.empty() || c.interface.size() > 64) {
        return fault("invalid_interface");
    }
    // The broadcast address is computed only to prove that the CIDR parses; its value is
    // discarded.
    if (Result<Ipv4> b = broadcastFor(c.ipv4Cidr); !b) {
        return b.error();
    }
    return std::nullopt;
}

} // namespace wake
