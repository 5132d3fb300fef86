/*
 * Converts a trusted peer to and from its stored JSON object through the json helpers. Reading
 * checks "savedAt" but drops it, so toJson takes the save time from its caller rather than from
 * the peer.
 */
#include "models/trusted_peer.h"

namespace tessivo {

TrustedPeer TrustedPeer::fromJson(const Json& object)
{
    json::requireObject(object, "信任设备");
    TrustedPeer peer;
    peer.deviceId = json::requiredString(object, "deviceId");
    peer.hostname = json::requiredString(object, "hostname");
    peer.peerOs = json::requiredString(object, "peerOs");
    json::requiredIsoTime(object, "savedAt");
    peer.lastUsedAt = json::requiredIsoTime(object, "lastUsedAt");
    return peer;
}

Json TrustedPeer::toJson(const QDateTime& savedAt) const
{
    Json object = Json::object();
    object["deviceId"] = json::toStd(deviceId);
    object["hostname"] = json::toStd(hostname);
    object["peerOs"] = json::toStd(peerOs);
    object["savedAt"] = json::toStd(json::isoLocal(savedAt));
    object["lastUsedAt"] = json::toStd(json::isoLocal(lastUsedAt));
    return object;
}

} // namespace tessivo
