#pragma once

#include <cstdint>
#include <string>

namespace wake {

/// One wake job as the agent's poll hands it over. Missing members read as empty, 0 or false.
struct Job {
    std::string id;
    std::string mac;
    std::int64_t remainingMs = 0;
    bool setupComplete = false;
};

} // namespace wake
