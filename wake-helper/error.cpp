/*
 * Maps each Error alternative to the code text used in reports. A Fault gives its own code, an
 * HTTPError gives "http_" plus the status (429 gives "http_429"), and Cancelled gives "cancelled".
 * A SystemError gives "operation_failed", so its errno never reaches the text.
 */
#include "error.h"

namespace wake {

std::string safeError(const Error& error)
{
    if (const auto* f = std::get_if<Fault>(&error)) {
        return f->code;
    }
    if (const auto* h = std::get_if<HTTPError>(&error)) {
        return "http_" + std::to_string(h->status);
    }
    if (std::holds_alternative<Cancelled>(error)) {
        return "cancelled";
    }
    return "operation_failed";
}

bool isCancelled(const Error& error)
{
    return std::holds_alternative<Cancelled>(error);
}

int httpStatus(const Error& error)
{
    const auto* h = std::get_if<HTTPError>(&error);
    return h ? h->status : 0;
}

bool isSystemError(const Error& error, int errnum)
{
    const auto* s = std::get_if<SystemError>(&error);
    return s && s->errnum == errnum;
}

} // namespace wake
