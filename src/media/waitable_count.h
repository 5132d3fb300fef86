#pragma once

// The count the canvas decoder's threads hand work and rows over with.

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tessivo {

namespace canvas_waits {

/// A count other threads wait on to move. A waiting thread sleeps on a
/// condition variable; a change wakes it only when one sleeps, so the
/// publishing thread pays no system call while nobody waits.
class WaitableCount {
public:
    int load() const { return m_value.load(); }
    /// Sets the value without waking anyone: a waiter sees it at the next
    /// wake-up, or at once if it has not slept yet.
    void store(int value) { m_value.store(value); }
    /// Sets the value and wakes the threads waiting for it to move.
    void publish(int value)
    {
        m_value.store(value);
        wake();
    }
    /// Adds to the value and wakes the waiting threads; the new value.
    int add(int delta)
    {
        const int now = m_value.fetch_add(delta) + delta;
        wake();
        return now;
    }
    /// The value, once it differs from `seen`.
    int waitWhile(int seen)
    {
        if (const int now = load(); now != seen) {
            return now;
        }
        std::unique_lock lock(m_mutex);
        // The sleeper count and the value are both sequentially consistent:
        // either the publisher sees this thread counted and wakes it under
        // the mutex, or this thread sees the new value before it sleeps.
        m_sleepers.fetch_add(1);
        m_changed.wait(lock, [&] { return load() != seen; });
        m_sleepers.fetch_sub(1);
        return load();
    }

private:
    void wake()
    {
        if (m_sleepers.load() > 0) {
            { const std::lock_guard lock(m_mutex); }
            m_changed.notify_all();
        }
    }

    std::atomic<int> m_value{0};
    std::atomic<int> m_sleepers{0};
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

} // namespace canvas_waits

} // namespace tessivo
