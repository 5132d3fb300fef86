#pragma once

#include "models/account_session.h"
#include "widgets/main_shell_rules.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace tessivo {

class AppUpdateProvider;
class MainShellBottomBar;
class Sidebar;
class UpdateBanner;

/// What the shell reads and calls.
struct ShellSources {
    /// The router's branch switch (`initialLocation` drops the branch's stack).
    std::function<void(int branch, bool initialLocation)> goBranch;
    /// The router's "go".
    std::function<void(const QString& location)> go;
    /// The update banner's holder; none: no banner.
    AppUpdateProvider* updates = nullptr;
    /// The signed-in account, read on every refresh.
    std::function<std::optional<AccountSession>()> account;
    /// The primary entries of the device directory, in order.
    std::function<QList<SidebarDevice>()> devices;
};

/// The frame around the five main pages: the sidebar beside the page on a
/// desktop, the bottom bar under it on a phone, the update banner above it.
class MainShell : public QWidget {
    Q_OBJECT
public:
    /// `content` is the router's branch view; the shell takes it.
    MainShell(bool desktop, ShellSources sources, QWidget* content, QWidget* parent = nullptr);

    /// The current branch and the location's path without its query.
    void setNavigation(int branch, const QString& path);
    /// Reads the account and the devices again.
    void refresh();
    /// Switches to `branch`; on the branch already shown, back to its first page.
    void go(int branch);

    bool desktop() const { return m_desktop; }
    int currentBranch() const { return m_branch; }
    QString currentPath() const { return m_path; }
    Sidebar* sidebar() const { return m_sidebar; }
    MainShellBottomBar* bottomBar() const { return m_bottomBar; }
    UpdateBanner* updateBanner() const { return m_banner; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applyWidth();

    bool m_desktop;
    ShellSources m_sources;
    Sidebar* m_sidebar = nullptr;
    MainShellBottomBar* m_bottomBar = nullptr;
    UpdateBanner* m_banner = nullptr;
    int m_branch = 0;
    QString m_path = QStringLiteral("/");
};

} // namespace tessivo
