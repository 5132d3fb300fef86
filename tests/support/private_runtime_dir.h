#pragma once

#include <string>

namespace tessivo::test {

/// A private XDG_RUNTIME_DIR (0700, as Qt wants it) for one run of a test
/// program, set before the application object exists and removed at its
/// end, so no run warns about a missing or shared runtime folder.
class PrivateRuntimeDir {
public:
    PrivateRuntimeDir();
    ~PrivateRuntimeDir();
    PrivateRuntimeDir(const PrivateRuntimeDir&) = delete;
    PrivateRuntimeDir& operator=(const PrivateRuntimeDir&) = delete;

private:
    std::string m_path;
    bool m_made = false;
};

} // namespace tessivo::test
