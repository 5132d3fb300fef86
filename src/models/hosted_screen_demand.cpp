/*
 * Reads the relay's screen-demand reply. All three fields are required, and a missing or
 * non-number value throws JsonFormatError.
 */
#include "models/hosted_screen_demand.h"

namespace tessivo {

HostedScreenDemand HostedScreenDemand::fromJson(const Json& reply)
{
    json::requireObject(reply, "观看状态");
    HostedScreenDemand demand;
    demand.captureEpoch = json::requiredTruncatedNumber(reply, "capture_epoch");
    demand.viewers = json::requiredTruncatedNumber(reply, "viewers");
    demand.expiresInMs = json::requiredTruncatedNumber(reply, "expires_in_ms");
    return demand;
}

} // namespace tessivo
