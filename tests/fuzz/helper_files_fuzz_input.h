#pragma once

// One input for the fuzzer of what the helper reads from a person and from
// its state folder (no Qt, as the helper): its flags, config.json, and the
// event logs that inspect prints. The first byte picks the reader, the rest
// is what it reads. A broken promise aborts.

#include "fuzz_promise.h"

#include "config.h"
#include "error.h"
#include "flags.h"
#include "reports.h"
#include "state_dir.h"
#include "wake-helper/fake_network.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace wake::fuzz {

using tessivo::fuzz::promise;

/// One private state folder for the whole run; each input rewrites its
/// files. Removed at exit, so runs leave nothing behind in /tmp.
inline const std::string& fuzzStateFolder()
{
    struct Folder {
        std::string path = "/tmp/wake-fuzz-XXXXXX";
        Folder() { promise(::mkdtemp(path.data()) != nullptr, "a state folder"); }
        ~Folder()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder folder;
    return folder.path;
}

inline void putPrivate(const std::string& name, std::string_view text)
{
    const std::string path = fuzzStateFolder() + "/" + name;
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    promise(fd >= 0, "a state file");
    promise(::write(fd, text.data(), text.size()) == ssize_t(text.size()), "the file written");
    ::close(fd);
}

inline std::vector<std::string> splitAt(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

/// The arguments after the command word, one a line: flags that parse read
/// back the same when written in the joined form.
inline void exerciseFlags(std::string_view text)
{
    std::FILE* sink = std::fopen("/dev/null", "w");
    promise(sink != nullptr, "a sink for the flag problems");
    Flags flags;
    const Status parsed = parseFlags(splitAt(text, '\n'), flags, sink);
    if (!parsed) {
        const std::vector<std::string> again = {
            "-state=" + flags.state,   "--server=" + flags.server, "-name=" + flags.name,
            "-interface=" + flags.interface, "-cidr=" + flags.cidr, "-target=" + flags.target};
        Flags read;
        promise(!parseFlags(again, read, sink), "flags read back");
        promise(read.state == flags.state && read.server == flags.server &&
                    read.name == flags.name && read.interface == flags.interface &&
                    read.cidr == flags.cidr && read.target == flags.target,
                "flags read back the same");
    } else {
        promise(safeError(*parsed) == "invalid_arguments", "a bad flag is invalid_arguments");
    }
    std::fclose(sink);
}

/// config.json as enroll left it or someone edited it: a config that reads
/// reads back the same from its own form.
inline void exerciseConfigFile(std::string_view text)
{
    putPrivate("config.json", text);
    Result<StateDir> dir = StateDir::open(fuzzStateFolder());
    promise(dir.ok(), "the state folder opens");
    Result<Config> config = readConfigFile(*dir);
    if (!config) {
        const std::string code = safeError(config.error());
        promise(code == "config_unreadable" || code == "invalid_config",
                "config.json refused as unreadable or invalid");
        return;
    }
    (void)validate(*config);
    const std::optional<Config> again = decodeConfig(configJson(*config));
    promise(again && configJson(*again) == configJson(*config), "a config reads back the same");
}

/// Both event logs as inspect finds them (the older one before the first
/// NUL, the newer one after it): inspect prints at most the last 100 lines
/// of each, cleaned, after its three header lines.
inline void exerciseEventLogs(std::string_view text)
{
    const std::size_t nul = text.find('\0');
    putPrivate("config.json", R"({"server":"https://wake.example.invalid","agent_id":"agent1",)"
                              R"("token":"tok","interface":"en0","ipv4_cidr":"192.168.1.20/24",)"
                              R"("interface_hardware":"02:00:5e:10:aa:bb"})");
    putPrivate("events.previous.jsonl", nul == std::string_view::npos ? "" : text.substr(0, nul));
    putPrivate("events.jsonl", nul == std::string_view::npos ? text : text.substr(nul + 1));
    Result<StateDir> dir = StateDir::open(fuzzStateFolder());
    promise(dir.ok(), "the state folder opens");
    test::FakeNetwork network;
    network.list.push_back(test::FakeNetwork::ethernet("en0", Ipv4{192, 168, 1, 20}, 24));
    char* printed = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&printed, &size);
    promise(out != nullptr, "a report buffer");
    const Status status = inspect(*dir, network, out);
    std::fclose(out);
    const std::string report(printed, size);
    std::free(printed);
    promise(!status || safeError(*status) == "unsafe_private_file",
            "only a log above its cap stops the report");
    const std::vector<std::string> lines = splitAt(report, '\n');
    promise(lines.size() <= 3 + 2 * 100 + 1, "at most the last 100 events of each log");
    for (const std::string& line : lines) {
        for (const unsigned char c : line) {
            promise(c >= 0x20 && c != 0x7f, "no control character reaches the terminal");
        }
    }
}

inline void exerciseHelperFiles(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return;
    }
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        exerciseFlags(rest);
        break;
    case 1:
        exerciseConfigFile(rest);
        break;
    default:
        exerciseEventLogs(rest);
    }
}

} // namespace wake::fuzz
