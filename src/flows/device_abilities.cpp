/*
 * Decides for one directory row whether this device may control or wake it. evaluate applies the
 * rules to a given local id; of looks that id up through the widget's holder context, then calls
 * evaluate.
 */
#include "flows/device_abilities.h"

#include "providers/connection_provider.h"
#include "providers/holder_context.h"
#include "ui/ts_platform.h"

namespace tessivo {

DeviceAbilities DeviceAbilities::evaluate(const DeviceDirectoryEntry& entry,
                                          const std::optional<QString>& localDeviceId)
{
    DeviceAbilities abilities;
    abilities.isSelf = localDeviceId.has_value() && entry.deviceId == *localDeviceId;
    const TsPlatform platform = tsPlatformOf(entry.platform);
    // Reasons are checked in order, so a row that is this device gets the self reason even when
    // its platform is Windows or iOS.
    if (abilities.isSelf) {
        abilities.controlBlockedReason = kSelfReason;
    } else if (platform == TsPlatform::windows) {
        abilities.controlBlockedReason = kWindowsReason;
    } else if (platform == TsPlatform::ios) {
        abilities.controlBlockedReason = kIosReason;
    }
    abilities.canControl = !abilities.controlBlockedReason.has_value();
    abilities.canWake = entry.wake.has_value() && entry.wake->setupComplete;
    return abilities;
}

DeviceAbilities DeviceAbilities::of(const QWidget* context, const DeviceDirectoryEntry& entry)
{
    std::optional<QString> localId;
    // With no holders, no connection holder or no loaded local device, the id stays empty and
    // isSelf is false.
    if (HolderContext* holders = HolderContext::of(context)) {
        if (auto* connections = holders->read<ConnectionProvider>();
            connections && connections->localDevice()) {
            localId = connections->localDevice()->deviceId;
        }
    }
    return evaluate(entry, localId);
}

} // namespace tessivo
