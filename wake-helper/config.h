#pragma once

#include "json_text.h"
#include "result.h"

#include <optional>
#include <string>

namespace wake {

/// The agent's configuration: config.json, or the app's one input line.
struct Config {
    std::string server;
    std::string agentId;
    std::string token;
    std::string interface;
    std::string ipv4Cidr;
    std::string interfaceHardware;
};

/// Reads a Config from decoded JSON: six texts, unknown members ignored; nullopt when the value
/// is not an object or a member is not a text.
std::optional<Config> decodeConfig(const Json& value);

/// The record with its members in their fixed order.
Json configJson(const Config& config);

/// The first failing rule: "invalid_https_origin", "invalid_credentials", "invalid_interface"
/// or "invalid_lan_cidr".
Status validate(const Config& config);

} // namespace wake
