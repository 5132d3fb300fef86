#include "utils/spawn.h"

#include "utils/app_error.h"
#include "utils/debug_log.h"

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace tessivo::detail {

void reportSpawnFailure(const QString& label, const std::exception_ptr& error) noexcept
{
    try {
        QString text;
        try {
            std::rethrow_exception(error);
        } catch (const AppError& e) {
            text = e.message();
        } catch (const std::exception& e) {
            text = QString::fromUtf8(e.what());
        } catch (...) {
            text = u"unknown error"_s;
        }
        // The app's one line for an error nobody awaited, then where it
        // came from (there is no stack trace of an exception to print).
        debugPrint(u"Uncaught zone error: "_s + text);
        debugPrint(u"  in spawned task: "_s + label);
    } catch (...) {
        // Printing itself failed (out of memory); there is nothing left to tell.
    }
}

} // namespace tessivo::detail
