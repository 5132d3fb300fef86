/*
 * Reads wake requests from service replies. Only id, phase and creation time are kept; the other
 * fields are read only so that a wrongly typed one fails the record. A phase that is missing, not
 * text or an unknown name becomes unknown instead of an error.
 */
#include "models/wake_request.h"

#include "models/wake_record_read.h"

namespace tessivo {

WakeRequest WakeRequest::fromJson(const Json& object)
{
    WakeRequest request;
    request.id = wake_read::requiredId(object);
    json::requiredString(object, "target_id");
    const auto phase = object.find("phase");
    request.phase = phase != object.end() && phase->is_string()
                        ? wakePhaseFromName(json::toQString(phase->get_ref<const std::string&>()))
                        : WakePhase::unknown;
    request.createdAtMs = json::requiredTruncatedNumber(object, "created_at_ms");
    for (const char* key : {"claimed_at_ms", "sent_at_ms", "online_at_ms"}) {
        json::optionalTruncatedNumber(object, key);
    }
    json::optionalString(object, "error_code");
    return request;
}

QList<WakeRequest> WakeRequest::listFromJson(const Json& reply)
{
    return wake_read::list<WakeRequest>(reply, "requests", &WakeRequest::fromJson);
}

} // namespace tessivo
