#include "signal_cancel.h"

#include "cancel_token.h"

#include <atomic>
#include <csignal>

namespace wake {

namespace {

std::atomic<CancelToken*> g_token{nullptr};

extern "C" void onCancelSignal(int)
{
    // Async-signal-safe: an atomic load and the token's pipe write.
    if (CancelToken* token = g_token.load()) {
        token->cancel();
    }
}

bool install(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking read or poll returns at once and sees the cancellation.
    action.sa_flags = 0;
    return ::sigaction(SIGINT, &action, nullptr) == 0 &&
           ::sigaction(SIGTERM, &action, nullptr) == 0;
}

} // namespace

bool cancelOnSignals(CancelToken& token)
{
    g_token.store(&token);
    return install(onCancelSignal);
}

void restoreSignals()
{
    install(SIG_DFL);
    g_token.store(nullptr);
}

} // namespace wake
