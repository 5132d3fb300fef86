/*
 * Reads and writes one connection-log entry as a JSON object, using the json helpers for type
 * checks and time text. fromJson throws JsonFormatError for a missing required key or a value of
 * the wrong type. toJson writes times as local ISO text without a zone, and fromJson reads that
 * text back as local time.
 */
#include "models/connection_record.h"

namespace tessivo {

ConnectionRecord ConnectionRecord::fromJson(const Json& object)
{
    json::requireObject(object, "连接记录");
    ConnectionRecord record;
    record.peerId = json::requiredString(object, "peerId");
    record.endpointScope = json::optionalString(object, "endpointScope");
    record.peerHostname = json::requiredString(object, "peerHostname");
    record.peerOs = json::requiredString(object, "peerOs");
    record.connectedAt = json::requiredIsoTime(object, "connectedAt");
    record.disconnectedAt = json::optionalIsoTime(object, "disconnectedAt");
    record.connectionType = json::requiredString(object, "connectionType");
    // An absent or null status becomes success. Any other text is kept as it is, so a value other
    // than kSuccess or kFailed survives a round trip, though isSuccess is false for it.
    record.status = json::stringOr(object, "status", kSuccess);
    record.failureReason = json::optionalString(object, "failureReason");
    return record;
}

Json ConnectionRecord::toJson() const
{
    Json object = Json::object();
    object["peerId"] = json::toStd(peerId);
    if (endpointScope) {
        object["endpointScope"] = json::toStd(*endpointScope);
    }
    object["peerHostname"] = json::toStd(peerHostname);
    object["peerOs"] = json::toStd(peerOs);
    object["connectedAt"] = json::toStd(json::isoLocal(connectedAt));
    object["disconnectedAt"] =
        disconnectedAt ? Json(json::toStd(json::isoLocal(*disconnectedAt))) : Json(nullptr);
    object["connectionType"] = json::toStd(connectionType);
    object["status"] = json::toStd(status);
    object["failureReason"] = failureReason ? Json(json::toStd(*failureReason)) : Json(nullptr);
    return object;
}

} // namespace tessivo
