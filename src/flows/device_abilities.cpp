#include "flows/device_abilities.h"

#include "providers/connection_provider.h"
#include "providers/holder_context.h"

namespace tessivo {

DeviceAbilities deviceAbilitiesOf(const QWidget* context, const DeviceDirectoryEntry& entry)
{
    std::optional<QString> localId;
    if (HolderContext* holders = HolderContext::of(context)) {
        if (auto* connections = holders->read<ConnectionProvider>();
            connections && connections->localDevice()) {
            localId = connections->localDevice()->deviceId;
        }
    }
    return DeviceAbilities::evaluate(entry, localId);
}

} // namespace tessivo
