/*
 * Parses the helper's flags as -name value, --name value or -name=value, driven by one table that
 * ties each flag name to a Flags string member and its usage text. Every flag takes a string, and
 * a flag given twice keeps the last value. A flag error prints a message and the usage to err;
 * like a leftover word, it returns invalid_arguments.
 */
#include "flags.h"

namespace wake {

namespace {

struct FlagInfo {
    const char* name;
    std::string Flags::*member;
    const char* usage;
};

// Drives both parsing and usage output, so a new flag needs an entry here and a matching Flags
// member.
const FlagInfo kFlags[] = {
    {"cidr", &Flags::cidr, "助手本机的 IPv4 CIDR"},
    {"interface", &Flags::interface, "电脑所在 LAN 接口"},
    {"name", &Flags::name, "助手名称"},
    {"server", &Flags::server, "HTTPS 服务地址"},
    {"state", &Flags::state, "私有配置与日志目录"},
    {"target", &Flags::target, "只诊断指定电脑的 target ID（可选）"},
};

// Defaults come from a default-constructed Flags, so only a non-empty default is shown.
void printUsage(std::FILE* err)
{
    const Flags defaults;
    std::fputs("Usage of tessivo-wake-helper:\n", err);
    for (const FlagInfo& f : kFlags) {
        std::fprintf(err, "  -%s string\n    \t%s", f.name, f.usage);
        const std::string& value = defaults.*(f.member);
        if (!value.empty()) {
            std::fprintf(err, " (default \"%s\")", value.c_str());
        }
        std::fputc('\n', err);
    }
}

Status refuse(std::FILE* err, const std::string& problem)
{
    if (!problem.empty()) {
        std::fprintf(err, "%s\n", problem.c_str());
    }
    printUsage(err);
    return fault("invalid_arguments");
}

} // namespace

Status parseFlags(const std::vector<std::string>& args, Flags& flags, std::FILE* err)
{
    std::size_t i = 0;
    while (i < args.size()) {
        const std::string& arg = args[i];
        // A lone "-" or any word not starting with '-' ends flag parsing. The check after the loop
        // then rejects it, since no positional arguments are accepted.
        if (arg.size() < 2 || arg[0] != '-') {
            break; // not a flag: the flags end here
        }
        std::size_t dashes = arg[1] == '-' ? 2 : 1;
        if (dashes == 2 && arg.size() == 2) {
            ++i; // "--" ends the flags
            break;
        }
        std::string name = arg.substr(dashes);
        // Refuses forms such as "---x" and "-=x".
        if (name.empty() || name[0] == '-' || name[0] == '=') {
            return refuse(err, "bad flag syntax: " + arg);
        }
        std::optional<std::string> value;
        // After '=' the value may be empty, which sets the member to an empty string.
        if (const std::size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        ++i;
        // Asking for help prints the usage and still fails with invalid_arguments.
        if (name == "h" || name == "help") {
            return refuse(err, "");
        }
        const FlagInfo* known = nullptr;
        for (const FlagInfo& f : kFlags) {
            if (name == f.name) {
                known = &f;
            }
        }
        if (!known) {
            return refuse(err, "flag provided but not defined: -" + name);
        }
        // The next word is taken even if it starts with '-', so "-name -x" sets name to "-x".
        if (!value) {
            if (i >= args.size()) {
                return refuse(err, "flag needs an argument: -" + name);
            }
            value = args[i++];
        }
        flags.*(known->member) = *value;
    }
    // Unlike a flag error, this prints no usage.
    if (i < args.size()) {
        std::fprintf(err, "unexpected argument: %s\n", args[i].c_str());
        return fault("invalid_arguments");
    }
    return std::nullopt;
}

// Drops every trailing slash: "x//" becomes "x", and a string of only slashes becomes empty.
std::string trimSlashes(std::string origin)
{
    while (!origin.empty() && origin.back() == '/') {
        origin.pop_back();
    }
    return origin;
}

} // namespace wake
