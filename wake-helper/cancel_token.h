#pragma once

#include <atomic>

namespace wake {

/// The cancellation of one command. `cancel` is async-signal-safe, so a SIGINT/SIGTERM handler
/// or the input watcher thread may trip it; waits and HTTP calls poll `fd()` and so wake up
/// within milliseconds. Once cancelled it stays cancelled.
class CancelToken {
public:
    CancelToken();
    ~CancelToken();
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    /// False when the self-pipe could not be made; such a token still works as a flag.
    bool valid() const { return m_read >= 0; }
    void cancel() noexcept;
    bool cancelled() const noexcept { return m_cancelled.load(std::memory_order_acquire); }
    /// Becomes readable once cancelled (and stays readable). -1 when not valid.
    int fd() const { return m_read; }

private:
    std::atomic<bool> m_cancelled{false};
    int m_read = -1;
    int m_write = -1;
};

} // namespace wake
