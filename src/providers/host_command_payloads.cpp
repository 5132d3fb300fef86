/*
 * Turns the payloads of hosted commands into typed values. Each function reads its keys through
 * the command_payload helpers and returns nullopt when a required key is absent, which leaves each
 * host's holder to decide what to do with a malformed command.
 */
#include "providers/host_command_payloads.h"

#include "models/hosted_command_payload.h"

using namespace Qt::StringLiterals;

namespace tessivo::host_commands {

using command_payload::optionalPoint;
using command_payload::optionalText;

// Every key is read before any is checked, so a value of the wrong type
// throws whatever else is missing.

std::optional<TrustedViewer> trustPayload(const Json& payload)
{
    std::optional<QString> deviceId = optionalText(payload, "deviceId");
    std::optional<QString> hostname = optionalText(payload, "hostname");
    std::optional<QString> peerOs = optionalText(payload, "peerOs");
    if (!deviceId || !hostname || !peerOs) {
        return std::nullopt;
    }
    // The three optionals were each checked above, so dereferencing and moving from them is sound.
    return TrustedViewer{std::move(*deviceId), std::move(*hostname), std::move(*peerOs)};
}

std::optional<IncomingConnectionRequest> incomingRequestPayload(const Json& payload)
{
    std::optional<QString> deviceId = optionalText(payload, "deviceId");
    const std::optional<QString> hostname = optionalText(payload, "hostname");
    const std::optional<QString> peerOs = optionalText(payload, "peerOs");
    // Only the device id is required. A missing hostname or OS becomes a fixed placeholder label
    // instead of rejecting the request.
    if (!deviceId) {
        return std::nullopt;
    }
    return IncomingConnectionRequest{std::move(*deviceId), hostname.value_or(u"未知设备"_s),
                                     peerOs.value_or(u"未知"_s)};
}

std::optional<DragEnds> dragPayload(const Json& payload)
{
    const std::optional<QPointF> start = optionalPoint(payload, "startX", "startY");
    const std::optional<QPointF> end = optionalPoint(payload, "endX", "endY");
    // Both ends are needed, and a drag with only one point is dropped rather than completed by
    // guessing.
    if (!start || !end) {
        return std::nullopt;
    }
    return DragEnds{*start, *end};
}

std::optional<QString> actionPayload(const Json& payload)
{
    std::optional<QString> name = optionalText(payload, "action");
    // An empty action name is rejected in the same way as a missing one.
    if (!name || name->isEmpty()) {
        return std::nullopt;
    }
    return name;
}

} // namespace tessivo::host_commands
