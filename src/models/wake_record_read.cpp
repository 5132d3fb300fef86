/*
 * Checks a wake record's id: an absent, null or empty-string id throws WakeFormatError, and other
 * non-text values fall through to requiredString's own type check.
 */
#include "models/wake_record_read.h"

#include "models/wake_format_error.h"

namespace tessivo::wake_read {

QString requiredId(const Json& object)
{
    json::requireObject(object, "开机数据");
    const auto it = object.find("id");
    if (it == object.end() || it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty())) {
        throw WakeFormatError();
    }
    return json::requiredString(object, "id");
}

} // namespace tessivo::wake_read
