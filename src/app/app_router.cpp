/*
 * Keeps the app's navigation as lists of entries, each a matched location and a guarded pointer to
 * its page, and mirrors them into nested QStackedWidgets. The root stack holds the shell (or,
 * before setShell, the branch container) at index 0 and the pages above the shell after it; the
 * branch container holds one stack per visited branch. go, push, pop and goBranch edit the lists
 * through place, dropEntry, setBranchStack and clearAbove, then refreshView selects each stack's
 * top page and emits changed. Pages come from the page table, are kept when the same route can
 * take new parameters, and are deleted later once dropped.
 */
#include "app/app_router.h"

#include "screens/placeholder_page.h"
#include "screens/router_error_page.h"

#include <QStackedWidget>

using namespace Qt::StringLiterals;

namespace tessivo {

// The branch container is added to the root at once, so the root always has an index 0 for
// refreshView to fall back to.
AppRouter::AppRouter(QList<RouteDef> table, PageTable pages, HolderContext* holders,
                     QObject* parent)
    : QObject(parent), m_table(std::move(table)), m_pages(std::move(pages)), m_holders(holders),
      m_root(new QStackedWidget), m_branches(new QStackedWidget)
{
    m_root->setObjectName(u"rootNavigator"_s);
    m_branches->setObjectName(u"shellBranches"_s);
    // Until a shell is set, the branches sit at the root's base themselves.
    m_root->addWidget(m_branches);
}

// m_root is a QPointer, so a root already deleted elsewhere reads as null here and is not deleted
// twice.
AppRouter::~AppRouter()
{
    // The views belong to whoever placed them; an unplaced root goes with us.
    if (m_root && !m_root->parent())
        delete m_root.data();
}

QWidget* AppRouter::rootView() const
{
    return m_root;
}

QWidget* AppRouter::branchView() const
{
    return m_branches;
}

// Only the first shell is taken; later calls return without effect. Inserting at 0 makes index 0
// show the shell, and refreshView then selects it unless pages sit above.
void AppRouter::setShell(QWidget* shell)
{
    if (m_shell)
        return;
    m_shell = shell;
    m_root->insertWidget(0, shell);
    // Leaving the root's stack hid the branches; inside the shell they show.
    if (m_branches->parentWidget() != m_root)
        m_branches->show();
    refreshView();
}

// go and goBranch set m_started, so once either has run this does nothing.
void AppRouter::start()
{
    if (!m_started)
        go(u"/"_s);
}

// Fallbacks in order: the table's maker, then for the error route a built-in error page that goes
// to "/", then a placeholder naming the page and location, so even an empty table shows something
// for every route.
QWidget* AppRouter::makePage(const RouteMatch& match, QWidget* parent)
{
    const auto found = m_pages.find(match.page);
    if (found != m_pages.end() && found->second.make)
        return found->second.make(PageRequest{match, *this, m_holders, parent});
    if (match.page == RoutePage::error)
        return new RouterErrorPage(match.location, [this] { go(u"/"_s); }, parent);
    return new PlaceholderPage(match.page, match.location, parent);
}

// E.g. an entry showing the settings page, reached again with another section, keeps its page
// because settings has an update; the device detail page with another key is dropped and built
// again at index, as is any different route.
void AppRouter::place(Entry& entry, const RouteMatch& match, QStackedWidget* stack, int index)
{
    if (entry.page && entry.match.page == match.page) {
        if (entry.match.location == match.location) {
            entry.match = match;
            return;
        }
        const auto found = m_pages.find(match.page);
        if (found != m_pages.end() && found->second.update) {
            entry.match = match;
            found->second.update(entry.page, match);
            return;
        }
    }
    dropEntry(entry, stack);
    entry.match = match;
    // The stack is the parent, so the page is built already below the window and can find what it
    // needs from there.
    entry.page = makePage(match, stack);
    stack->insertWidget(index, entry.page);
}

void AppRouter::dropEntry(Entry& entry, QStackedWidget* stack)
{
    if (!entry.page)
        return;
    // Removed and hidden first, so the stack stops showing it even before the deferred delete
    // runs.
    stack->removeWidget(entry.page);
    entry.page->hide();
    // Later: the page may be the one whose handler asked to leave it.
    entry.page->deleteLater();
    entry.page = nullptr;
}

AppRouter::Branch& AppRouter::ensureBranch(int branch)
{
    // Stacks are made on first use and appended, so their indexes in the container follow visit
    // order rather than branch numbers; refreshView selects them by widget for that reason.
    Branch& b = m_branch[static_cast<std::size_t>(branch)];
    if (!b.stack) {
        b.stack = new QStackedWidget;
        b.stack->setObjectName(u"branch%1"_s.arg(branch));
        m_branches->addWidget(b.stack);
    }
    return b;
}

// Makes the branch show exactly chain: surplus entries go from the top down, then each position is
// placed. E.g. entries [A, B, C] and chain [A, D] drop C, keep A as it is, and update or replace B
// with D.
void AppRouter::setBranchStack(int branch, const std::vector<RouteMatch>& chain)
{
    Branch& b = ensureBranch(branch);
    while (b.entries.size() > chain.size()) {
        dropEntry(b.entries.back(), b.stack);
        b.entries.pop_back();
    }
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (i == b.entries.size())
            b.entries.push_back(Entry{});
        place(b.entries[i], chain[i], b.stack, static_cast<int>(i));
    }
}

// Drops the pages above the shell from the top down until keep remain; the default 0 uncovers the
// shell.
void AppRouter::clearAbove(std::size_t keep)
{
    while (m_above.size() > keep) {
        dropEntry(m_above.back(), m_root);
        m_above.pop_back();
    }
}

// With replace (from go), a target of the current top's route keeps that page: it is lifted out,
// the rest cleared, and it is placed back, where it may be updated. Without replace (from push), a
// new entry always goes on top, so one route can appear twice.
void AppRouter::showAbove(const RouteMatch& match, bool replace)
{
    if (replace) {
        // The page already on top keeps its instance; the rest goes.
        if (!m_above.empty() && m_above.back().page && m_above.back().match.page == match.page) {
            Entry top = std::move(m_above.back());
            m_above.pop_back();
            clearAbove();
            m_above.push_back(std::move(top));
            // The index matters only when the page is rebuilt; dropEntry has then removed the old
            // one, so count() is the top.
            place(m_above.back(), match, m_root, m_root->count());
            return;
        }
        clearAbove();
    }
    m_above.push_back(Entry{});
    place(m_above.back(), match, m_root, m_root->count());
}

// Replaces rather than stacks: an above-shell target clears the other pages above; a shell target
// clears everything above and resets its branch to one page, or two for a device detail.
void AppRouter::go(const QString& location)
{
    m_started = true;
    const RouteMatch match = resolveLocation(m_table, location);
    if (match.aboveShell()) {
        showAbove(match, true);
    } else {
        clearAbove();
        std::vector<RouteMatch> chain;
        if (match.page == RoutePage::deviceDetail) {
            // A device page stands on the branch's first page; that page keeps
            // the parameters it has.
            const Branch& b = m_branch[0];
            chain.push_back(!b.entries.empty() ? b.entries.front().match
                                               : resolveLocation(m_table, shellBranchLocation(0)));
        }
        chain.push_back(match);
        // Entries in the chain that match what the branch already shows keep their pages.
        setBranchStack(match.branch, chain);
        m_current = match.branch;
    }
    refreshView();
}

// Before any navigation, start shows "/" first so the push lands on a base page.
void AppRouter::push(const QString& location)
{
    if (!m_started)
        start();
    const RouteMatch match = resolveLocation(m_table, location);
    if (match.aboveShell()) {
        showAbove(match, false);
    } else {
        // A shell page shows in the shell, so what covers the shell goes, as
        // when going to a shell location.
        clearAbove();
        Branch& b = ensureBranch(match.branch);
        if (b.entries.empty()) {
            // A branch's first visit: the pushed page is its first page, or
            // stands on it; never a second copy of it.
            const RouteMatch first = resolveLocation(m_table, shellBranchLocation(match.branch));
            std::vector<RouteMatch> chain;
            // E.g. pushing the branch's own first location gives a one-entry stack, not two copies
            // of that page.
            if (first.page != match.page)
                chain.push_back(first);
            chain.push_back(match);
            setBranchStack(match.branch, chain);
        } else {
            // A later push always adds an entry, even for a route already on the stack.
            b.entries.push_back(Entry{});
            place(b.entries.back(), match, b.stack, static_cast<int>(b.entries.size() - 1));
        }
        m_current = match.branch;
    }
    refreshView();
}

// Pages above the shell can always be popped; a branch keeps at least its first page.
bool AppRouter::canPop() const
{
    return !m_above.empty() || m_branch[static_cast<std::size_t>(m_current)].entries.size() > 1;
}

void AppRouter::pop()
{
    if (!m_above.empty()) {
        // Above the shell, only the top page is dropped; the branch is popped only when nothing
        // covers the shell.
        clearAbove(m_above.size() - 1);
    } else {
        Branch& b = m_branch[static_cast<std::size_t>(m_current)];
        if (b.entries.size() <= 1)
            return;
        dropEntry(b.entries.back(), b.stack);
        b.entries.pop_back();
    }
    refreshView();
}

// Out-of-range branches are ignored. A branch already visited keeps its stack and its pages' state
// unless initialLocation resets it to its first page.
void AppRouter::goBranch(int branch, bool initialLocation)
{
    if (branch < 0 || branch >= kShellBranchCount)
        return;
    m_started = true;
    clearAbove();
    const Branch& b = m_branch[static_cast<std::size_t>(branch)];
    if (b.entries.empty() || initialLocation)
        setBranchStack(branch, {resolveLocation(m_table, shellBranchLocation(branch))});
    m_current = branch;
    refreshView();
}

bool AppRouter::isTopMost(const QWidget* page) const
{
    return page && page == currentPage();
}

// Pages above the shell come before the current branch's top page.
QWidget* AppRouter::currentPage() const
{
    if (!m_above.empty())
        return m_above.back().page;
    const Branch& b = m_branch[static_cast<std::size_t>(m_current)];
    return b.entries.empty() ? nullptr : b.entries.back().page.data();
}

RouteMatch AppRouter::currentMatch() const
{
    if (!m_above.empty())
        return m_above.back().match;
    const Branch& b = m_branch[static_cast<std::size_t>(m_current)];
    // Before the branch has any entry, the match of "/" is returned.
    if (b.entries.empty())
        return resolveLocation(m_table, u"/"_s);
    return b.entries.back().match;
}

QString AppRouter::location() const
{
    return currentMatch().location;
}

// Pages above the shell are ignored: it reports the current branch's top path, or the branch's
// first location when it has no entries.
QString AppRouter::shellPath() const
{
    const Branch& b = m_branch[static_cast<std::size_t>(m_current)];
    return b.entries.empty() ? shellBranchLocation(m_current) : b.entries.back().match.path;
}

bool AppRouter::branchBuilt(int branch) const
{
    return branch >= 0 && branch < kShellBranchCount &&
           m_branch[static_cast<std::size_t>(branch)].stack != nullptr;
}

QList<QWidget*> AppRouter::branchPages(int branch) const
{
    QList<QWidget*> pages;
    if (branch < 0 || branch >= kShellBranchCount)
        return pages;
    for (const Entry& e : m_branch[static_cast<std::size_t>(branch)].entries)
        pages.append(e.page);
    return pages;
}

QList<QWidget*> AppRouter::abovePages() const
{
    QList<QWidget*> pages;
    for (const Entry& e : m_above)
        pages.append(e.page);
    return pages;
}

// Branch selection is skipped for a branch never built; root index 0 is the shell, or the branch
// container before a shell is set. changed fires after every call, even when nothing visible
// changed.
void AppRouter::refreshView()
{
    Branch& b = m_branch[static_cast<std::size_t>(m_current)];
    if (b.stack) {
        m_branches->setCurrentWidget(b.stack);
        if (!b.entries.empty() && b.entries.back().page)
            b.stack->setCurrentWidget(b.entries.back().page);
    }
    if (!m_above.empty() && m_above.back().page)
        m_root->setCurrentWidget(m_above.back().page);
    else
        m_root->setCurrentIndex(0);
    Q_EMIT changed();
}

} // namespace tessivo
