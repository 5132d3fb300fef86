/*
 * Asks the user about an incoming viewer through a replaceable prompt and declines when none is
 * set.
 */
#include "providers/incoming_request_prompt.h"

#include <utility>

namespace tessivo {

QCoro::Task<bool> askIncomingRequest(IncomingRequestPrompt prompt, QWidget* context,
                                     IncomingConnectionRequest request)
{
    if (!prompt) {
        co_return false;
    }
    // The prompt is this coroutine's own copy, so it stays alive while the returned task runs.
    QCoro::Task<bool> asking = prompt(context, std::move(request));
    co_return co_await std::move(asking);
}

} // namespace tessivo
