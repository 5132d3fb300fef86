#pragma once

#include "ui/ts_icons.h"
#include "widgets/sidebar_row.h"

#include <functional>

namespace tessivo {

/// A destination of the sidebar: icon and label when expanded, the icon
/// with the label as tooltip when collapsed.
class NavItem : public SidebarRow {
    Q_OBJECT
public:
    NavItem(const QString& label, TsIcon icon, TsIcon selectedIcon, std::function<void()> onTap,
            QWidget* parent = nullptr);

    QString label() const { return m_label; }
    /// The icon drawn now (the filled form when selected).
    TsIcon currentIcon() const { return selected() ? m_selectedIcon : m_icon; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void expandedChanged() override;

private:
    QString m_label;
    TsIcon m_icon;
    TsIcon m_selectedIcon;
};

} // namespace tessivo
