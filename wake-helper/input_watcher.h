#pragma once

#include <cstddef>
#include <thread>

namespace wake {

class CancelToken;

/// Reads and discards the rest of an input on its own thread and trips `token` when the input
/// ends (closed, failed, or `limit` bytes used up), so a helper started by the app never
/// outlives it. Shares nothing else with the command. Stopped and joined on destruction.
class InputWatcher {
public:
    InputWatcher(int fd, std::size_t limit, CancelToken& token);
    ~InputWatcher();
    InputWatcher(const InputWatcher&) = delete;
    InputWatcher& operator=(const InputWatcher&) = delete;

private:
    void run(int fd, std::size_t limit, CancelToken& token);

    int m_stopRead = -1;
    int m_stopWrite = -1;
    std::thread m_thread;
};

} // namespace wake
