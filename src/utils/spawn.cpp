#include "utils/spawn.h"

#include "models/app_error.h"
#include "utils/debug_log.h"

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace tessivo::detail {

void reportSpawnFailure(const QString& label, const std::exception_ptr& error,
                        const SpawnFailureHandler& onFailure) noexcept
{
    if (onFailure) {
        try {
            onFailure(error);
            debugPrint(tags::app, label + u" failed: "_s + exceptionText(error));
            return;
        } catch (...) {
            // Telling it failed too: print it as nobody heard of it.
        }
    }
    try {
        const QString text = exceptionText(error);
        // The app's one line for an error nobody awaited, then where it
        // came from (there is no stack trace of an exception to print).
        debugPrint(u"Uncaught zone error: "_s + text);
        debugPrint(u"  in spawned task: "_s + label);
    } catch (...) {
        // Printing itself failed (out of memory); there is nothing left to tell.
    }
}

} // namespace tessivo::detail
