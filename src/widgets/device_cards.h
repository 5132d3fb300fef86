#pragma once

#include "models/device_directory_entry.h"
#include "screens/my_devices_rules.h"
#include "ui/device_actions.h"
#include "ui/ts_card.h"

#include <functional>

class QPushButton;

namespace tessivo {

/// What a device card shows, computed by its page from the holders.
struct DeviceCardModel {
    DeviceDirectoryEntry entry;
    DeviceStatus status;
    DeviceAbilities abilities;
    DevicePrimaryAction action;
};

/// The card's button for `action`, or nullptr for none.
QPushButton* devicePrimaryButton(const DevicePrimaryAction& action, std::function<void()> onPress,
                                 QWidget* parent);

/// A compact row: glyph, name and subtitle, the action or a chevron.
class DeviceListCard : public TsCard {
    Q_OBJECT
public:
    DeviceListCard(const DeviceCardModel& model, std::function<void()> onTap,
                   std::function<void()> onAction, QWidget* parent = nullptr);
};

/// A tile of fixed inner height: glyph and status, name and id, hint and action.
class DeviceGridCard : public TsCard {
    Q_OBJECT
public:
    static constexpr int innerHeight = 172;
    DeviceGridCard(const DeviceCardModel& model, std::function<void()> onTap,
                   std::function<void()> onAction, QWidget* parent = nullptr);
};

} // namespace tessivo
