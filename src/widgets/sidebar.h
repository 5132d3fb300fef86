#pragma once

#include "widgets/main_shell_rules.h"

#include <QList>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace tessivo {

class AccountItem;
class DeviceItem;
class NavItem;
class TsLabel;

/// The desktop shell's sidebar: brand, the main destinations, the user's
/// devices, settings and the account.
class Sidebar : public QWidget {
    Q_OBJECT
public:
    /// `goBranch` is the shell's branch switch, `go` the router's "go".
    Sidebar(std::function<void(int branch)> goBranch, std::function<void(const QString&)> go,
            QWidget* parent = nullptr);

    bool expanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    void setNavigation(int branch, const QString& path);
    /// The primary devices in directory order; the sidebar keeps the first 30.
    void setDevices(const QList<SidebarDevice>& primary);
    void setAccount(const AccountItemView& view);

    /// The item of branch 0 to 3 (1 "远程协助", …); nullptr for others.
    NavItem* navItem(int branch) const;
    AccountItem* accountItem() const { return m_account; }
    QList<DeviceItem*> deviceItems() const { return m_deviceItems; }
    /// Whether the "我的设备" caption and list are shown.
    bool showsDeviceList() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildDevices();
    void applySelection();

    std::function<void(int)> m_goBranch;
    std::function<void(const QString&)> m_go;
    QList<NavItem*> m_nav;
    AccountItem* m_account;
    QWidget* m_brandName;
    QWidget* m_deviceBox;
    TsLabel* m_caption;
    QScrollArea* m_scroll;
    QVBoxLayout* m_list;
    QHBoxLayout* m_brandRow;
    QList<DeviceItem*> m_deviceItems;
    QList<SidebarDevice> m_devices;
    bool m_expanded = true;
    int m_branch = 0;
    QString m_path = QStringLiteral("/");
};

} // namespace tessivo
