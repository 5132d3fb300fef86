#pragma once

#include "result.h"

#include <cstdio>
#include <string>
#include <vector>

namespace wake {

/// The server used when -server is not given.
// A build setting, like the app's default server.
inline constexpr const char* kDefaultServer = TESSIVO_DEFAULT_SERVER;

/// The values of every command's flags; each command reads the ones it uses.
struct Flags {
    std::string state = "./tessivo-wake-state";
    std::string server = kDefaultServer;
    std::string name = "家中局域网助手";
    std::string interface;
    std::string cidr;
    std::string target;
};

/// Parses `args` as flags: "-name value", "-name=value", also with two dashes; "--" or the
/// first word that is not a flag ends them. A malformed or unknown flag and "-h"/"-help" print
/// the problem and the flag list on `err` and give "invalid_arguments", as does anything left
/// after the flags.
Status parseFlags(const std::vector<std::string>& args, Flags& flags, std::FILE* err);

/// `origin` without its trailing "/" characters.
std::string trimSlashes(std::string origin);

} // namespace wake
