/*
 * Checks that appRoutes and resolveLocation turn each location string into a page, a shell branch
 * (or -1 for pages above the shell), a final location after redirects, and decoded path parameters
 * and query values, including the defaults a route fills in. Further tests check queryValue on an
 * absent versus a defaulted key, and that the platform capabilities decide which redirects apply.
 * The last test builds its own table to check that redirect chains stop after five steps.
 */
#include "utils/app_router_table.h"

#include <QUrl>
#include <gtest/gtest.h>

namespace tessivo {
using namespace Qt::StringLiterals;
namespace {

// One expected resolution. params and query are compared whole, so a row such as "/" expecting
// filter=全部 shows that the resolver adds a route's default query value even when the location has
// none.
struct Row {
    QString location;
    RoutePage page;
    int branch; // -1: above the shell
    QString finalLocation;
    QHash<QString, QString> params;
    QHash<QString, QString> query;
};

// Linux capabilities; the /mobile-host and /unattended-setup rows below hold only for a desktop
// platform, as the platform test shows.
const PlatformCapabilities desktop(TargetPlatform::Linux);

TEST(AppRouterTable, EveryLocationReachesItsPageWithItsParameters)
{
    // The key holds ':' and '|', which percent-encoding escapes, so its row checks that the
    // parameter is decoded back to the raw key.
    const QString key = u"https://a.example:8443|123456789"_s;
    const QString encodedKey = QString::fromLatin1(QUrl::toPercentEncoding(key));
    const QList<Row> rows = {
        {u"/"_s, RoutePage::myDevices, 0, u"/"_s, {}, {{u"filter"_s, u"全部"_s}}},
        {u"/?filter=收藏"_s, RoutePage::myDevices, 0, u"/?filter=收藏"_s, {}, {{u"filter"_s, u"收藏"_s}}},
        {u"/device/"_s + encodedKey, RoutePage::deviceDetail, 0, u"/device/"_s + encodedKey,
         {{u"key"_s, key}}, {}},
        // An encoded "/" stays inside the key.
        {u"/device/a%2Fb"_s, RoutePage::deviceDetail, 0, u"/device/a%2Fb"_s, {{u"key"_s, u"a/b"_s}}, {}},
        {u"/assist"_s, RoutePage::remoteAssist, 1, u"/assist"_s, {}, {}},
        {u"/wake"_s, RoutePage::wake, 2, u"/wake"_s, {}, {}},
        {u"/settings"_s, RoutePage::settings, 3, u"/settings"_s, {}, {{u"section"_s, u"general"_s}}},
        {u"/settings?section=nope"_s, RoutePage::settings, 3, u"/settings?section=nope"_s, {},
         {{u"section"_s, u"nope"_s}}},
        {u"/me"_s, RoutePage::profile, 4, u"/me"_s, {}, {}},
        // Redirects.
        {u"/cloud"_s, RoutePage::myDevices, 0, u"/"_s, {}, {{u"filter"_s, u"全部"_s}}},
        {u"/addressbook"_s, RoutePage::myDevices, 0, u"/?filter=收藏"_s, {}, {{u"filter"_s, u"收藏"_s}}},
        {u"/connection-settings"_s, RoutePage::settings, 3, u"/settings?section=network"_s, {},
         {{u"section"_s, u"network"_s}}},
        {u"/wake/test/7"_s, RoutePage::wake, 2, u"/wake"_s, {}, {}},
        {u"/wake/scan"_s, RoutePage::wake, 2, u"/wake"_s, {}, {}},
        {u"/wake/target/abc"_s, RoutePage::wake, 2, u"/wake"_s, {}, {}},
        {u"/wake/setup"_s, RoutePage::wake, 2, u"/wake"_s, {}, {}},
        {u"/mobile-host"_s, RoutePage::settings, 3, u"/settings"_s, {}, {{u"section"_s, u"general"_s}}},
        // Above the shell.
        {u"/saved"_s, RoutePage::addressBook, -1, u"/saved"_s, {}, {}},
        {u"/remote/s-1"_s, RoutePage::remoteDesktop, -1, u"/remote/s-1"_s, {{u"sessionId"_s, u"s-1"_s}}, {}},
        {u"/files/s%202"_s, RoutePage::fileManager, -1, u"/files/s%202"_s, {{u"sessionId"_s, u"s 2"_s}}, {}},
        {u"/login"_s, RoutePage::accountLogin, -1, u"/login"_s, {}, {}},
        {u"/login?redirect=%2Fme"_s, RoutePage::accountLogin, -1, u"/login?redirect=%2Fme"_s, {},
         {{u"redirect"_s, u"/me"_s}}},
        {u"/register"_s, RoutePage::accountRegister, -1, u"/register"_s, {}, {}},
        {u"/gesture-guide"_s, RoutePage::gestureGuide, -1, u"/gesture-guide"_s, {}, {}},
        {u"/logs"_s, RoutePage::connectionLog, -1, u"/logs"_s, {}, {}},
        {u"/unattended-setup"_s, RoutePage::unattendedSetup, -1, u"/unattended-setup"_s, {}, {}},
        // Nothing matches, or a parameter is empty or no UTF-8.
        {u"/nope"_s, RoutePage::error, -1, u"/nope"_s, {}, {}},
        {u"/device/"_s, RoutePage::error, -1, u"/device/"_s, {}, {}},
        {u"/device/%E4%B8"_s, RoutePage::error, -1, u"/device/%E4%B8"_s, {}, {}},
        {u"/wake/test"_s, RoutePage::error, -1, u"/wake/test"_s, {}, {}},
        {u"relative"_s, RoutePage::error, -1, u"relative"_s, {}, {}},
    };
    // One table is built once and serves every row.
    const QList<RouteDef> table = appRoutes(desktop);
    for (const Row& row : rows) {
        // Tags each failure with the location that produced it.
        SCOPED_TRACE(row.location.toStdString());
        const RouteMatch match = resolveLocation(table, row.location);
        EXPECT_EQ(match.page, row.page);
        EXPECT_EQ(match.branch, row.branch);
        // For a redirect row such as "/cloud", the match reports the redirected location "/" and
        // not the one asked for.
        EXPECT_EQ(match.location, row.finalLocation);
        EXPECT_EQ(match.params, row.params);
        EXPECT_EQ(match.query, row.query);
    }
}

TEST(AppRouterTable, MissingRedirectQueryIsNone)
{
    // "/register" declares no default for "redirect", so the value is absent (nullopt) rather than
    // an empty string; "/settings" without a query still yields its default section.
    const RouteMatch match = resolveLocation(appRoutes(desktop), u"/register"_s);
    EXPECT_EQ(match.queryValue(u"redirect"_s), std::nullopt);
    EXPECT_EQ(resolveLocation(appRoutes(desktop), u"/settings"_s).queryValue(u"section"_s), u"general"_s);
}

TEST(AppRouterTable, PlatformRedirectsFollowThePlatform)
{
    struct Case {
        TargetPlatform platform;
        QString location;
        RoutePage page;
    };
    // /mobile-host falls back to settings on Linux and macOS but is its own page on Android, and
    // /unattended-setup is the other way round.
    const QList<Case> cases = {
        {TargetPlatform::Linux, u"/mobile-host"_s, RoutePage::settings},
        {TargetPlatform::MacOS, u"/mobile-host"_s, RoutePage::settings},
        {TargetPlatform::Android, u"/mobile-host"_s, RoutePage::mobileHost},
        {TargetPlatform::Linux, u"/unattended-setup"_s, RoutePage::unattendedSetup},
        {TargetPlatform::Android, u"/unattended-setup"_s, RoutePage::settings},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location.toStdString());
        // A new capabilities object and table for each case, because appRoutes builds its routes
        // from the platform.
        EXPECT_EQ(resolveLocation(appRoutes(PlatformCapabilities(c.platform)), c.location).page, c.page);
    }
}

TEST(AppRouterTable, RedirectChainStopsAfterFive)
{
    // "/r0" → "/r1" → …; "/r<end>" is a page. "/loop" redirects to itself.
    auto chainEndingAt = [](int end) {
        // Routes /r0 to /r9: /r<end> is a shell page and every other /r<i> redirects to /r<i+1>.
        // With end 5, resolving /r0 takes the five redirects r0→r1→…→r5.
        QList<RouteDef> table;
        for (int i = 0; i < 10; ++i) {
            const QString next = u"/r%1"_s.arg(i + 1);
            if (i == end)
                table.append(RouteDef{u"/r%1"_s.arg(i), RouteKind::shell, RoutePage::wake, 2, {}, {}});
            else
                table.append(RouteDef{u"/r%1"_s.arg(i), RouteKind::redirect, RoutePage::error, -1, {},
                                      [next]() -> std::optional<QString> { return next; }});
        }
        table.append(RouteDef{u"/loop"_s, RouteKind::redirect, RoutePage::error, -1, {},
                              []() -> std::optional<QString> { return u"/loop"_s; }});
        return table;
    };
    // Exactly five redirects are still allowed and reach the page.
    const RouteMatch five = resolveLocation(chainEndingAt(5), u"/r0"_s);
    EXPECT_EQ(five.page, RoutePage::wake);
    EXPECT_EQ(five.redirects, 5);

    // A sixth redirect would be needed, so resolution stops at the error page with five counted.
    const RouteMatch six = resolveLocation(chainEndingAt(6), u"/r0"_s);
    EXPECT_EQ(six.page, RoutePage::error);
    EXPECT_EQ(six.redirects, 5);

    // A route that redirects to itself is stopped by the same limit instead of looping forever.
    const RouteMatch loop = resolveLocation(chainEndingAt(9), u"/loop"_s);
    EXPECT_EQ(loop.page, RoutePage::error);
    EXPECT_EQ(loop.redirects, 5);
}

} // namespace
} // namespace tessivo
