#pragma once

#include "widgets/main_shell_rules.h"
#include "widgets/sidebar_row.h"

#include <functional>

namespace tessivo {

/// One of the user's devices in the sidebar: status dot and name.
class DeviceItem : public SidebarRow {
    Q_OBJECT
public:
    DeviceItem(const SidebarDevice& device, std::function<void()> onTap, QWidget* parent = nullptr);

    const SidebarDevice& device() const { return m_device; }
    QColor dotColor() const;
    QColor nameColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SidebarDevice m_device;
};

} // namespace tessivo
