/*
 * Reads wake targets from service replies, checking each record field by field through the json
 * helpers; listFromJson fails the whole list on one bad element.
 */
#include "models/wake_target.h"

#include "models/wake_record_read.h"

namespace tessivo {

WakeTarget WakeTarget::fromJson(const Json& object)
{
    WakeTarget target;
    target.id = wake_read::requiredId(object);
    target.name = json::requiredString(object, "name");
    target.deviceId = json::requiredString(object, "device_id");
    target.mac = json::requiredString(object, "mac");
    target.agentId = json::requiredString(object, "agent_id");
    target.online = json::isExactlyTrue(object, "online");
    target.agentOnline = json::isExactlyTrue(object, "agent_online");
    const auto setup = object.find("setup_complete");
    // setupComplete is false only for an explicit boolean false; a missing key, null or
    // non-boolean value leaves it true.
    target.setupComplete = !(setup != object.end() && setup->is_boolean() && !setup->get<bool>());
    // Not kept, but a target without a numeric revision is not one the
    // service gave out.
    json::requiredTruncatedNumber(object, "revision");
    target.lastSeenMs = json::optionalTruncatedNumber(object, "last_seen_ms");
    return target;
}

QList<WakeTarget> WakeTarget::listFromJson(const Json& reply)
{
    return wake_read::list<WakeTarget>(reply, "targets", &WakeTarget::fromJson);
}

} // namespace tessivo
