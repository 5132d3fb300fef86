#pragma once

#include "utils/app_router_table.h"
#include "utils/navigator.h"

#include <QObject>
#include <QPointer>

#include <array>
#include <functional>
#include <map>
#include <vector>

class QStackedWidget;
class QWidget;

namespace tessivo {

class HolderContext;

/// What a page is built from.
struct PageRequest {
    const RouteMatch& match;
    Navigator& navigator;
    /// The app's holders (null in tests that build pages without them).
    HolderContext* holders;
    /// Where the page will show: already below the window, so a page finds
    /// the holder context while it is built.
    QWidget* parent;
};

/// How the router builds one page and hands a shown page new parameters.
struct PageMaker {
    std::function<QWidget*(const PageRequest&)> make;
    /// Gives the page already shown the parameters of a new location; when
    /// none is set, a page whose location changed is built again.
    std::function<void(QWidget* page, const RouteMatch& match)> update;
};

using PageTable = std::map<RoutePage, PageMaker>;

/// The app's router: resolves locations through its table, keeps the five
/// shell branches (each with its own stack, built on its first visit) and
/// stacks the pages above the shell on the root view, which covers the shell
/// while keeping it beneath. Pages are owned by the router's views.
class AppRouter : public QObject, public Navigator {
    Q_OBJECT
public:
    AppRouter(QList<RouteDef> table, PageTable pages, HolderContext* holders = nullptr,
              QObject* parent = nullptr);
    ~AppRouter() override;

    /// The root view: the shell at its base, the pages above the shell on top.
    /// Whoever places it owns it.
    QWidget* rootView() const;
    /// Where the branches show; the shell places it in its content area.
    QWidget* branchView() const;
    /// Puts the shell at the base of the root view (it takes branchView()).
    void setShell(QWidget* shell);

    /// Navigates to "/" unless a location was already shown.
    void start();

    // Navigator.
    void go(const QString& location) override;
    void push(const QString& location) override;
    bool canPop() const override;
    void pop() override;
    bool isTopMost(const QWidget* page) const override;
    QString location() const override;

    /// Switches to a branch; `initialLocation` also drops its stack back to
    /// the branch's first page.
    void goBranch(int branch, bool initialLocation);

    int currentBranch() const { return m_current; }
    /// The shell's location without its query, as navigated.
    QString shellPath() const;
    /// The page the user sees.
    QWidget* currentPage() const;
    /// The matched location of the page the user sees.
    RouteMatch currentMatch() const;
    bool branchBuilt(int branch) const;
    /// The pages of a branch's stack, bottom first.
    QList<QWidget*> branchPages(int branch) const;
    /// The pages above the shell, bottom first.
    QList<QWidget*> abovePages() const;

Q_SIGNALS:
    /// After every change of location, branch or stack.
    void changed();

private:
    struct Entry {
        RouteMatch match;
        QPointer<QWidget> page;
    };
    struct Branch {
        QStackedWidget* stack = nullptr;
        std::vector<Entry> entries;
    };

    QWidget* makePage(const RouteMatch& match, QWidget* parent);
    /// Puts `match` into `entry`, keeping the page when it shows the same
    /// route and can take the new parameters.
    void place(Entry& entry, const RouteMatch& match, QStackedWidget* stack, int index);
    void dropEntry(Entry& entry, QStackedWidget* stack);
    Branch& ensureBranch(int branch);
    void setBranchStack(int branch, const std::vector<RouteMatch>& chain);
    void clearAbove(std::size_t keep = 0);
    void showAbove(const RouteMatch& match, bool replace);
    void refreshView();

    QList<RouteDef> m_table;
    PageTable m_pages;
    HolderContext* m_holders;
    QPointer<QStackedWidget> m_root;
    QPointer<QStackedWidget> m_branches;
    QPointer<QWidget> m_shell;
    std::array<Branch, kShellBranchCount> m_branch;
    std::vector<Entry> m_above;
    int m_current = 0;
    bool m_started = false;
};

} // namespace tessivo
