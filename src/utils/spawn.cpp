#include "utils/spawn.h"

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
        } catch (const std::exception& e) {
            text = QString::fromUtf8(e.what());
        } catch (...) {
            text = u"unknown error"_s;
        }
        debugPrint(tags::app, u"%1 failed: %2"_s.arg(label, text));
    } catch (...) {
        // Printing itself failed (out of memory); there is nothing left to tell.
    }
}

} // namespace tessivo::detail
