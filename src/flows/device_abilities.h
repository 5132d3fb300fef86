// The abilities of a directory row as the window it is shown in sees them.
#pragma once

#include "models/device_directory_entry.h"
#include "widgets/device_abilities.h"

class QWidget;

namespace tessivo {

/// `DeviceAbilities::evaluate` with this device's id read once from the
/// connection holder of `context`'s window.
DeviceAbilities deviceAbilitiesOf(const QWidget* context, const DeviceDirectoryEntry& entry);

} // namespace tessivo
