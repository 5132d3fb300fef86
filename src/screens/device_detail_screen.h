#pragma once

#include "models/device_directory_entry.h"
#include "screens/device_detail_rules.h"
#include "utils/coalesced_call.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QMenu;
class QVBoxLayout;

namespace tessivo {

class DeviceActionsCard;
class DeviceHeroCard;
class DeviceInfoCard;
class DeviceWakeCard;
class TsLabel;
class TsStatusPill;
class WakeProvider;

/// The page at "/device/:key": one device of the directory with its main
/// action, the action buttons, its facts and the state of remote power-on.
class DeviceDetailScreen : public QWidget {
    Q_OBJECT
public:
    explicit DeviceDetailScreen(QString deviceKey, QWidget* parent = nullptr);
    ~DeviceDetailScreen() override;

    static inline const QColor kHeroTop{0x3A, 0x7B, 0xFF};
    static inline const QColor kHeroBottom{0x1D, 0x3F, 0xC0};

    const QString& deviceKey() const noexcept { return m_key; }
    /// The entry shown, or nothing on the not-found view.
    const std::optional<DeviceDirectoryEntry>& entry() const noexcept { return m_entry; }

protected:
    bool event(QEvent* event) override;

private:
    void bind();
    /// Brings the page to the holders' state; the device's view is made
    /// once and updated in place, so scroll, focus, the open menu and a
    /// selection in the facts stay.
    void rebuild();
    void showNotFound();
    void buildDevice(bool wide);
    void showDevice(const DeviceDirectoryEntry& entry);
    QWidget* buildMenu();
    void updateMenu(const DeviceDirectoryEntry& entry);
    void runAction(const QString& role);
    void runHero(bool wake);
    void forget(const DeviceDirectoryEntry& entry);

    QString m_key;
    QPointer<WakeProvider> m_wake;
    std::optional<DeviceDirectoryEntry> m_entry;
    QList<DeviceDirectoryEntry> m_directory;
    bool m_bound = false;
    CoalescedCall m_rebuild{this, [this] { rebuild(); }};
    QWidget* m_view = nullptr;
    QVBoxLayout* m_layout;
    /// The device view's parts; null on the not-found view.
    TsLabel* m_title = nullptr;
    TsStatusPill* m_pill = nullptr;
    QMenu* m_menu = nullptr;
    DeviceHeroCard* m_hero = nullptr;
    DeviceActionsCard* m_actions = nullptr;
    DeviceInfoCard* m_info = nullptr;
    QWidget* m_wakeSection = nullptr;
    DeviceWakeCard* m_wakeCard = nullptr;
    TsLabel* m_reason = nullptr;
};

} // namespace tessivo
