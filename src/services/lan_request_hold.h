#pragma once

#include <QtGlobal>

#include <coroutine>
#include <memory>
#include <optional>

namespace tessivo {

class Clock;
class ClockTimer;
class LanHttpExchange;

/// The wait of one request the LAN server holds before it answers: it ends
/// when its limit on the clock passes, when release() is called, or when
/// the request's peer hangs up, whichever comes first. Awaited once by the
/// handler (`co_await hold->wait()`), which resumes on a later turn of the
/// event loop, never inside the call that ended the wait.
class LanRequestHold final : public std::enable_shared_from_this<LanRequestHold> {
public:
    enum class End { TimedOut, Released, PeerGone };

    /// Starts the wait for `exchange`, which must outlive it.
    static std::shared_ptr<LanRequestHold> start(const Clock& clock, qint64 limitMs,
                                                 LanHttpExchange& exchange);
    ~LanRequestHold();

    /// Ends the wait early; nothing once it ended.
    void release() { finish(End::Released); }
    bool ended() const { return m_end.has_value(); }

    struct Awaiter {
        std::shared_ptr<LanRequestHold> hold;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) { hold->suspend(waiter); }
        End await_resume() const { return *hold->m_end; }
    };
    Awaiter wait() { return Awaiter{shared_from_this()}; }

    LanRequestHold(const LanRequestHold&) = delete;
    LanRequestHold& operator=(const LanRequestHold&) = delete;

private:
    LanRequestHold() = default;
    void suspend(std::coroutine_handle<> waiter);
    void finish(End end);
    void resumeLater();

    std::unique_ptr<ClockTimer> m_timer;
    std::optional<End> m_end;
    std::coroutine_handle<> m_waiter;
};

} // namespace tessivo
