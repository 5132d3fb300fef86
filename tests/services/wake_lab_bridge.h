#pragma once

#include <memory>
#include <string>
#include <vector>

namespace wake::test {
class WakeLab;
}

namespace tessivo::test {

/// The wake helper tests' namespace lab (veth pair, test CA over the system
/// bundle, fake wake service), seen from the app's tests with plain types
/// only, so they need none of the helper's headers.
class WakeLabBridge {
public:
    WakeLabBridge();
    ~WakeLabBridge();

    /// Empty when the lab stands; else why it cannot (the caller skips).
    std::string problem() const;
    /// Starts the fake wake service; its origin, or empty.
    std::string startServer(const std::string& options = {});
    /// Every request the service logged, one JSON text each.
    std::vector<std::string> requestLines() const;
    /// Writes an executable script at `path` that runs the built helper
    /// inside the lab with the script's own arguments (exec all the way, so
    /// the script's pid is the helper's).
    bool writeHelperWrapper(const std::string& path) const;
    std::string directory() const;
    /// The agent token the lab's service accepts on polls.
    static std::string agentToken();

private:
    std::unique_ptr<wake::test::WakeLab> m_lab;
};

} // namespace tessivo::test
