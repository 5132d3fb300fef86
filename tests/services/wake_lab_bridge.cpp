/*
 * Forwards the app tests' calls to the helper tests' WakeLab, which each bridge owns for its
 * lifetime, giving back only plain strings. Problem, server start and directory pass through,
 * logged requests become JSON texts and the lab's helper command becomes a shell script. The
 * destructor is defaulted here, where WakeLab is a complete type.
 */
#include "wake_lab_bridge.h"

#include "wake_lab.h"

#include <fstream>
#include <sys/stat.h>

namespace tessivo::test {

WakeLabBridge::WakeLabBridge() : m_lab(std::make_unique<wake::test::WakeLab>()) {}

WakeLabBridge::~WakeLabBridge() = default;

std::string WakeLabBridge::problem() const
{
    return m_lab->problem();
}

std::string WakeLabBridge::startServer(const std::string& options)
{
    return m_lab->startServer(options);
}

std::vector<std::string> WakeLabBridge::requestLines() const
{
    std::vector<std::string> out;
    for (const auto& request : m_lab->requests()) {
        out.push_back(wake::jsonText(request));
    }
    return out;
}

bool WakeLabBridge::writeHelperWrapper(const std::string& path) const
{
    // Each lab argument is shell-quoted after exec, then "$@" passes on the wrapper's own
    // arguments.
    std::string script = "#!/bin/sh\nexec";
    for (const std::string& arg : m_lab->helperCommand({})) {
        script += " " + wake::test::shellQuote(arg);
    }
    script += " \"$@\"\n";
    {
        std::ofstream out(path);
        out << script;
        if (!out) {
            return false;
        }
    }
    // False when either writing or making the script owner-executable fails.
    return ::chmod(path.c_str(), 0700) == 0;
}

std::string WakeLabBridge::agentToken()
{
    return wake::test::kLabAgentToken;
}

std::string WakeLabBridge::directory() const
{
    return m_lab->dir().path();
}

} // namespace tessivo::test
