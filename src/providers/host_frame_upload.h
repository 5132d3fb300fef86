#pragma once

#include "models/android_host_frame.h"
#include "services/tessivo_bridge_service.h"

namespace tessivo {

/// The relay upload of `frame` for the registered host `deviceId`; no
/// capture epoch and no slot yet.
inline TessivoBridgeService::HostFrameUpload
hostFrameUpload(const AndroidHostFrame& frame, const QString& deviceId, const QString& hostToken)
{
    TessivoBridgeService::HostFrameUpload upload;
    upload.jpeg = frame.bytes;
    upload.deviceId = deviceId;
    upload.height = frame.height;
    upload.hostToken = hostToken;
    upload.capturedAtMs = frame.timestampMs;
    upload.width = frame.width;
    return upload;
}

} // namespace tessivo
