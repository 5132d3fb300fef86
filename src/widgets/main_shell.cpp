/*
 * Frames the app's pages. A page column holds an optional update banner above the router's
 * content; on a desktop a sidebar and a vertical divider sit to its left, on a phone the bottom
 * bar sits below it. Taps on either bar reach go(), which asks ShellSources::goBranch to switch
 * and says whether the branch is already current, while sidebar links go straight to
 * ShellSources::go. setNavigation records the branch and path and forwards them to whichever bar
 * exists. refresh pulls the account and devices into the sidebar, and resize and show events set
 * the sidebar's expanded state from the window's width.
 */
#include "widgets/main_shell.h"

#include "ui/ts_divider.h"
#include "widgets/main_shell_bottom_bar.h"
#include "widgets/sidebar.h"
#include "widgets/update_banner.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

MainShell::MainShell(bool desktop, ShellSources sources, QWidget* content, QWidget* parent)
    : QWidget(parent), m_desktop(desktop), m_sources(std::move(sources))
{
    setObjectName(u"mainShell"_s);
    auto* page = new QWidget(this);
    auto* pageColumn = new QVBoxLayout(page);
    pageColumn->setContentsMargins(0, 0, 0, 0);
    pageColumn->setSpacing(0);
    // The banner exists only when the sources give an update provider; otherwise m_banner stays
    // null and updateBanner() returns nullptr.
    if (m_sources.updates) {
        m_banner = new UpdateBanner(
            *m_sources.updates,
            [this](const QString& route) {
                // The callback is read through `this` when the banner fires, not copied at
                // construction, so an empty `go` is checked each time.
                if (m_sources.go)
                    m_sources.go(route);
            },
            page);
        pageColumn->addWidget(m_banner);
    }
    // A null content leaves the page holding only the banner, if any.
    if (content)
        pageColumn->addWidget(content, 1);

    // Exactly one of m_sidebar and m_bottomBar is created, and the other stays null.
    // setNavigation, refresh and applyWidth test for null rather than the desktop flag.
    if (m_desktop) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        m_sidebar = new Sidebar([this](int branch) { go(branch); },
                                [this](const QString& location) {
                                    if (m_sources.go)
                                        m_sources.go(location);
                                },
                                this);
        row->addWidget(m_sidebar);
        row->addWidget(new TsDivider(0, Qt::Vertical, this));
        row->addWidget(page, 1);
    } else {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(page, 1);
        m_bottomBar = new MainShellBottomBar([this](int branch) { go(branch); }, this);
        column->addWidget(m_bottomBar);
    }
    // Fills the sidebar before the first show. On a phone, refresh returns at once because there
    // is no sidebar.
    refresh();
}

void MainShell::setNavigation(int branch, const QString& path)
{
    m_branch = branch;
    m_path = path;
    if (m_sidebar)
        m_sidebar->setNavigation(branch, path);
    // The bottom bar takes only the branch, since it has no device entries to highlight by path.
    if (m_bottomBar)
        m_bottomBar->setBranch(branch);
}

void MainShell::refresh()
{
    if (!m_sidebar)
        return;
    // A missing account source counts as signed out: accountItemView(nullopt) gives the sign-in
    // label.
    m_sidebar->setAccount(accountItemView(m_sources.account ? m_sources.account() : std::nullopt));
    m_sidebar->setDevices(m_sources.devices ? m_sources.devices() : QList<SidebarDevice>{});
}

void MainShell::go(int branch)
{
    // The second argument is true on a repeat tap. For example, with m_branch 2, go(2) calls
    // goBranch(2, true), while go(1) calls goBranch(1, false).
    if (m_sources.goBranch)
        m_sources.goBranch(branch, branch == m_branch);
}

void MainShell::applyWidth()
{
    // Uses the window's width, not the shell's own: a window 1000 wide expands the sidebar (at
    // least 900), one 899 wide collapses it.
    if (m_sidebar)
        m_sidebar->setExpanded(sidebarExpanded(window()->width()));
}

void MainShell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    applyWidth();
}

void MainShell::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Also applied on show, so the sidebar matches the window when it first appears and not only
    // after a resize.
    applyWidth();
}

} // namespace tessivo
