#pragma once

// The registration both host holders keep alive with the relay: what it is
// built from, read in one place.
#include "models/device_info.h"
#include "services/tessivo_bridge_service.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace tessivo {

/// The registration of `device` at `endpoint`: the access password, the
/// settings' auto-accept, the trusted viewers and the account token are read
/// from `bridge` in this order, and `gone` is asked after each read; none once
/// it answers true. The previous host token is the caller's to add.
QCoro::Task<std::optional<TessivoBridgeService::HostRegistration>> readHostRegistration(
    TessivoBridgeService& bridge, DeviceInfo device, QString endpoint, bool onDemandCapture,
    std::function<bool()> gone);

} // namespace tessivo
