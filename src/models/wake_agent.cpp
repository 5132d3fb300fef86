/*
 * Reads wake agents from service replies through the shared json helpers, so a flag counts only
 * when it is exactly true. listFromJson applies the shared list reader to the reply's "agents".
 */
#include "models/wake_agent.h"

#include "models/wake_record_read.h"

namespace tessivo {

WakeAgent WakeAgent::fromJson(const Json& object)
{
    WakeAgent agent;
    agent.id = wake_read::requiredId(object);
    agent.name = json::requiredString(object, "name");
    agent.online = json::isExactlyTrue(object, "online");
    agent.enabled = json::isExactlyTrue(object, "enabled");
    agent.lastSeenMs = json::optionalTruncatedNumber(object, "last_seen_ms");
    return agent;
}

QList<WakeAgent> WakeAgent::listFromJson(const Json& reply)
{
    return wake_read::list<WakeAgent>(reply, "agents", &WakeAgent::fromJson);
}

} // namespace tessivo
