#pragma once

#include "flows/device_actions.h"
#include "models/device_directory_entry.h"
#include "screens/my_devices_rules.h"
#include "ui/ts_card.h"

#include <functional>

class QBoxLayout;
class QPushButton;

namespace tessivo {

class TsDeviceGlyph;
class TsIconView;
class TsLabel;
class TsStatusPill;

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
/// Brings a button made by `devicePrimaryButton` to `action` (of a kind).
void updateDevicePrimaryButton(QPushButton* button, const DevicePrimaryAction& action,
                               QWidget* focusKeeper);

/// The parts both card shapes share; `setModel` updates them in place.
class DeviceCard : public TsCard {
    Q_OBJECT
public:
    using Handler = std::function<void(const DeviceCardModel&)>;

    const DeviceCardModel& model() const noexcept { return m_model; }
    /// Shows `model` (of the same device) without recreating the card.
    void setModel(const DeviceCardModel& model);

protected:
    DeviceCard(QWidget* content, QMargins padding, const DeviceCardModel& model, Handler onTap,
               Handler onAction, QWidget* parent);
    /// Makes the shared parts inside `content`; the shape places them.
    void makeParts(QWidget* content, int glyphSize);
    virtual void showModel() = 0;
    void showShared();
    /// The action's button in `slot`, made, updated or removed as the action asks.
    void showAction(QBoxLayout* slot, int index);

    DeviceCardModel m_model;
    Handler m_onAction;
    TsDeviceGlyph* m_glyph = nullptr;
    TsLabel* m_name = nullptr;
    TsIconView* m_star = nullptr;
    QPushButton* m_button = nullptr;
};

/// A compact row: glyph, name and subtitle, the action or a chevron.
class DeviceListCard : public DeviceCard {
    Q_OBJECT
public:
    DeviceListCard(const DeviceCardModel& model, Handler onTap, Handler onAction,
                   QWidget* parent = nullptr);

private:
    void showModel() override;

    TsLabel* m_subtitle;
    TsIconView* m_chevron;
    QBoxLayout* m_row;
};

/// A tile of fixed inner height: glyph and status, name and id, hint and action.
class DeviceGridCard : public DeviceCard {
    Q_OBJECT
public:
    static constexpr int innerHeight = 172;
    DeviceGridCard(const DeviceCardModel& model, Handler onTap, Handler onAction,
                   QWidget* parent = nullptr);

private:
    void showModel() override;

    TsStatusPill* m_pill;
    TsLabel* m_idLine;
    TsLabel* m_hint;
    QBoxLayout* m_bottom;
};

} // namespace tessivo
