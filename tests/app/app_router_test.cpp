/*
 * Drives AppRouter over the real route table, with TestPage widgets made by testPages in place of
 * the app's pages. The router keeps one page stack for each shell branch, building a branch on its
 * first visit, plus pages above the shell in a QStackedWidget root whose index 0 is the shell. The
 * tests check branch reuse and reset, covering pages and pop, in-place updates of a shown page
 * that has an update function, pushes of shell pages, the router's own error page, and shell
 * locations that close what covers the shell. Removed pages are deleted later, so tests flush
 * deferred deletes before checking QPointers.
 */
#include "app/app_router.h"
#include "screens/router_error_page.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace tessivo {
using namespace Qt::StringLiterals;
namespace {

/// A page with a field to type into and the parameters it was given.
class TestPage : public QWidget {
public:
    // Keeps the page kind and the match it was built with. Text typed into the field survives only
    // if the router keeps this same widget, so the field shows whether a page was reused or
    // rebuilt.
    TestPage(RoutePage page, const RouteMatch& match) : page(page), match(match)
    {
        auto* layout = new QVBoxLayout(this);
        field = new QLineEdit(this);
        layout->addWidget(field);
    }
    RoutePage page;
    RouteMatch match;
    QLineEdit* field;
    // Counts calls of the update function, which only settings and myDevices get.
    int updates = 0;
};

// Builds a PageMaker for every RoutePage value from 0 up to unattendedSetup, each making a
// TestPage from the request's match.
PageTable testPages()
{
    PageTable pages;
    for (int i = 0; i <= static_cast<int>(RoutePage::unattendedSetup); ++i) {
        const auto page = static_cast<RoutePage>(i);
        // The second member is left empty, so by default a page has no update and a new location
        // means a new widget.
        PageMaker maker{[page](const PageRequest& r) -> QWidget* { return new TestPage(page, r.match); },
                        {}};
        // Only these two pages take a new match in place: the update copies the match into the
        // existing page and counts the call.
        if (page == RoutePage::settings || page == RoutePage::myDevices) {
            maker.update = [](QWidget* w, const RouteMatch& m) {
                auto* p = static_cast<TestPage*>(w);
                p->match = m;
                ++p->updates;
            };
        }
        pages[page] = maker;
    }
    return pages;
}

// Returns null when the current page is not a TestPage, for example the router's RouterErrorPage.
TestPage* shown(const AppRouter& router)
{
    return dynamic_cast<TestPage*>(router.currentPage());
}

// Removed pages are released through deferred deletion, and no event loop runs in these tests, so
// this flush is what lets a QPointer to a removed page become null.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct RouterFixture : ::testing::Test {
    // The fixture's router uses the Linux table; root() relies on the root view being a
    // QStackedWidget.
    AppRouter router{appRoutes(PlatformCapabilities(TargetPlatform::Linux)), testPages()};
    QStackedWidget* root() const { return static_cast<QStackedWidget*>(router.rootView()); }
};

TEST_F(RouterFixture, BranchesAreBuiltOnFirstVisitAndKeepTheirStacks)
{
    // start() shows "/" and builds only branch 0; the other branches stay unbuilt until visited.
    router.start();
    EXPECT_EQ(router.location(), u"/"_s);
    EXPECT_TRUE(router.branchBuilt(0));
    for (int b = 1; b < kShellBranchCount; ++b)
        EXPECT_FALSE(router.branchBuilt(b)) << b;

    router.push(u"/device/k%7C1"_s);
    QPointer<QWidget> device = router.currentPage();
    ASSERT_TRUE(shown(router));
    EXPECT_EQ(shown(router)->page, RoutePage::deviceDetail);
    // The path segment %7C is decoded, so the key parameter holds "k|1".
    EXPECT_EQ(shown(router)->match.param(u"key"_s), u"k|1"_s);
    EXPECT_EQ(router.shellPath(), u"/device/k%7C1"_s);
    QPointer<QWidget> home = router.branchPages(0).front();

    // With false, switching branches keeps each branch's stack as it is.
    router.goBranch(2, false);
    EXPECT_TRUE(router.branchBuilt(2));
    EXPECT_EQ(router.location(), u"/wake"_s);
    QPointer<QWidget> wake = router.currentPage();

    router.goBranch(0, false);
    EXPECT_EQ(router.currentPage(), device.data()) << "the pushed page survives the trip";
    router.goBranch(2, false);
    EXPECT_EQ(router.currentPage(), wake.data()) << "a visited branch is reused";

    router.goBranch(0, false);
    // true on the branch already shown pops it back to its first page, which deletes the pushed
    // device page once deletes are flushed.
    router.goBranch(0, true); // "设备" again
    flushDeletes();
    EXPECT_TRUE(device.isNull());
    EXPECT_EQ(router.currentPage(), home.data());
    EXPECT_EQ(router.location(), u"/"_s);
    EXPECT_FALSE(router.canPop());
}

TEST_F(RouterFixture, PagesAboveTheShellCoverItAndBackRestoresTheBranch)
{
    router.start();
    router.goBranch(3, false);
    router.push(u"/settings?section=about"_s);
    auto* pushed = shown(router);
    ASSERT_TRUE(pushed);
    pushed->field->setText(u"typed"_s);
    // The shell's index in the root stack, to compare after the covering page is popped.
    const int shellIndex = root()->currentIndex();

    // A page above the shell becomes the root's current widget, while currentBranch still reports
    // the branch underneath.
    router.go(u"/remote/s-1"_s);
    ASSERT_TRUE(shown(router));
    EXPECT_EQ(shown(router)->page, RoutePage::remoteDesktop);
    EXPECT_EQ(shown(router)->match.param(u"sessionId"_s), u"s-1"_s);
    EXPECT_EQ(root()->currentWidget(), router.currentPage()) << "covers the shell";
    EXPECT_FALSE(router.isTopMost(pushed));
    EXPECT_EQ(router.currentBranch(), 3);
    EXPECT_TRUE(router.canPop());

    // Popping the covering page shows the same pushed widget again, with its typed text and the
    // shell's index. location() keeps the query, but shellPath() drops it.
    router.pop();
    flushDeletes();
    EXPECT_EQ(router.currentPage(), pushed);
    EXPECT_EQ(pushed->field->text(), u"typed"_s);
    EXPECT_EQ(root()->currentIndex(), shellIndex);
    EXPECT_TRUE(router.isTopMost(pushed));
    EXPECT_EQ(router.location(), u"/settings?section=about"_s);
    EXPECT_EQ(router.shellPath(), u"/settings"_s);
}

TEST_F(RouterFixture, NewParametersReachThePageAlreadyShown)
{
    router.start();
    router.go(u"/settings"_s);
    auto* settings = shown(router);
    ASSERT_TRUE(settings);
    settings->field->setText(u"kept"_s);
    EXPECT_EQ(settings->match.queryValue(u"section"_s), u"general"_s);

    // Same route with a new query: settings has an update, so the widget is kept (its text too)
    // and updated once with section=network.
    router.go(u"/settings?section=network"_s);
    EXPECT_EQ(shown(router), settings);
    EXPECT_EQ(settings->updates, 1);
    EXPECT_EQ(settings->match.queryValue(u"section"_s), u"network"_s);
    EXPECT_EQ(settings->field->text(), u"kept"_s);

    // A page without an update is built again for its new location.
    router.go(u"/remote/a"_s);
    QPointer<QWidget> first = router.currentPage();
    // /remote has no update, so the first page is replaced rather than stacked: it is deleted and
    // abovePages still holds one page.
    router.go(u"/remote/b"_s);
    flushDeletes();
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(shown(router)->match.param(u"sessionId"_s), u"b"_s);
    EXPECT_EQ(router.abovePages().size(), 1);
}

TEST_F(RouterFixture, APushedShellPageIsBuiltOnceAndShown)
{
    struct Case {
        const char* name;
        QStringList gone;   ///< locations gone to first
        QStringList pushes; ///< then pushed
        QString pushed;
        int branch;
        QList<RoutePage> stack; ///< the branch's pages after the push, bottom first
    };
    // A main page pushed onto an unvisited branch becomes that branch's only page, while /device/k
    // on branch 0 is built above myDevices. On a visited branch the push adds a second settings
    // page over the first. Pages covering the shell are closed.
    const Case cases[] = {
        {"main page into a new branch", {}, {u"/device/k"_s}, u"/wake"_s, 2, {RoutePage::wake}},
        {"main page with a query into a new branch", {u"/"_s}, {}, u"/settings?section=about"_s,
         3, {RoutePage::settings}},
        {"device page into a new branch", {u"/wake"_s}, {}, u"/device/k"_s, 0,
         {RoutePage::myDevices, RoutePage::deviceDetail}},
        {"onto a visited branch", {u"/settings"_s, u"/"_s}, {}, u"/settings?section=about"_s, 3,
         {RoutePage::settings, RoutePage::settings}},
        {"while a full-screen page covers the shell", {u"/remote/s-1"_s}, {}, u"/wake"_s, 2,
         {RoutePage::wake}},
        {"while two cover it", {u"/"_s}, {u"/logs"_s, u"/gesture-guide"_s}, u"/device/k"_s, 0,
         {RoutePage::myDevices, RoutePage::deviceDetail}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh router for each case, never started, so only the listed go and push calls shape
        // its state.
        AppRouter fresh{appRoutes(PlatformCapabilities(TargetPlatform::Linux)), testPages()};
        for (const QString& location : c.gone)
            fresh.go(location);
        for (const QString& location : c.pushes)
            fresh.push(location);
        fresh.push(c.pushed);

        QList<RoutePage> stack;
        for (QWidget* page : fresh.branchPages(c.branch))
            stack.append(static_cast<TestPage*>(page)->page);
        EXPECT_EQ(stack, c.stack);
        EXPECT_EQ(fresh.currentBranch(), c.branch);
        EXPECT_TRUE(fresh.abovePages().isEmpty());
        ASSERT_TRUE(shown(fresh));
        EXPECT_EQ(shown(fresh), fresh.branchPages(c.branch).last());
        EXPECT_EQ(shown(fresh)->match.location, c.pushed);
        auto* rootView = static_cast<QStackedWidget*>(fresh.rootView());
        // Index 0 of the root stack is the shell.
        EXPECT_EQ(rootView->currentIndex(), 0) << "the shell shows, not what covered it";
        EXPECT_EQ(fresh.location(), c.pushed);
    }
}

TEST_F(RouterFixture, UnknownLocationsShowTheErrorPageAboveTheShell)
{
    router.start();
    // An incomplete UTF-8 sequence in the key makes the route fail, so the error page shows above
    // the shell and location() keeps the raw text.
    router.go(u"/device/%E4%B8"_s);
    auto* error = dynamic_cast<RouterErrorPage*>(router.currentPage());
    ASSERT_TRUE(error) << "the error page is the router's own";
    EXPECT_EQ(router.location(), u"/device/%E4%B8"_s);
    // Popping the error page returns to the shell's location.
    router.pop();
    EXPECT_EQ(router.location(), u"/"_s);
}

TEST_F(RouterFixture, ShellLocationsCloseWhatCoversTheShell)
{
    router.start();
    router.push(u"/logs"_s);
    router.push(u"/gesture-guide"_s);
    EXPECT_EQ(router.abovePages().size(), 2);
    // /addressbook redirects to a shell location, which closes both covering pages. The home page
    // (myDevices has an update) receives the filter query.
    router.go(u"/addressbook"_s);
    EXPECT_TRUE(router.abovePages().isEmpty());
    EXPECT_EQ(router.location(), u"/?filter=收藏"_s);
    EXPECT_EQ(router.shellPath(), u"/"_s);
    EXPECT_EQ(shown(router)->match.queryValue(u"filter"_s), u"收藏"_s);
}

} // namespace
} // namespace tessivo
