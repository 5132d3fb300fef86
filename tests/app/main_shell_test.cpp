/*
 * Tests the pure rules behind the main shell first: which navigation, account or device item is
 * selected, the sidebar width, how branches map to the three phone destinations, the cap on the
 * device list, the account item's text and initial, and which directory entries reach the sidebar.
 * It then builds a MainShell in a window through ShellFixture, whose ShellSources lambdas record
 * the calls the shell makes instead of navigating. It checks layout by width, clicks, selection
 * and icons, the highlight fade, the phone bar and label alignment, and saves screenshots for
 * light and dark themes.
 */
#include "screens/placeholder_page.h"
#include "ui/app_theme.h"
#include "widgets/account_item.h"
#include "widgets/device_item.h"
#include "widgets/device_rules.h"
#include "widgets/main_shell.h"
#include "widgets/main_shell_bottom_bar.h"
#include "widgets/nav_item.h"
#include "widgets/sidebar.h"

#include <QDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace tessivo {
using namespace Qt::StringLiterals;
namespace {

SidebarDevice device(int i, bool online = true)
{
    // Key "key-<i>", no alias keys, a display name and an online flag.
    return {u"key-%1"_s.arg(i), {}, u"设备 %1"_s.arg(i), online};
}

QList<SidebarDevice> devices(int count)
{
    QList<SidebarDevice> list;
    // Online and offline alternate, starting online at index 0.
    for (int i = 0; i < count; ++i)
        list.append(device(i, i % 2 == 0));
    return list;
}

TEST(MainShellRules, SelectionFollowsTheBranchAndTheDevicePage)
{
    // A device whose key joins an address and an id, with the id as an alias key, so a device page
    // under either form selects it.
    const SidebarDevice merged{u"https://a.example:8443|123456789"_s, {u"123456789"_s}, u"Mac"_s, true};
    struct Row {
        int branch;
        QString path;
        int selectedNav; // -1: none
        bool account;
        bool device;
    };
    // On /me (branch 4) no navigation item is selected but the account item is. A device page
    // selects the matching device rather than item 0, and a page for another device selects
    // neither.
    const QList<Row> rows = {
        {0, u"/"_s, 0, false, false},
        {1, u"/assist"_s, 1, false, false},
        {2, u"/wake"_s, 2, false, false},
        {3, u"/settings"_s, 3, false, false},
        {4, u"/me"_s, -1, true, false},
        {0, devicePath(merged.key), -1, false, true},
        {0, u"/device/123456789"_s, -1, false, true},
        {0, u"/device/other"_s, -1, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        for (int item = 0; item < 4; ++item)
            EXPECT_EQ(navItemSelected(item, row.branch, row.path), item == row.selectedNav) << item;
        EXPECT_EQ(accountItemSelected(row.branch), row.account);
        EXPECT_EQ(deviceItemSelected(row.path, merged), row.device);
    }
    // devicePath percent-encodes the whole key, so ':', '/' and '|' all become escapes.
    EXPECT_EQ(devicePath(merged.key), u"/device/https%3A%2F%2Fa.example%3A8443%7C123456789"_s);
}

TEST(MainShellRules, WidthBranchAndAccountRules)
{
    // 900 pixels is the first width with the expanded sidebar: 244 pixels wide against 76
    // collapsed.
    EXPECT_FALSE(sidebarExpanded(899));
    EXPECT_TRUE(sidebarExpanded(900));
    EXPECT_EQ(sidebarWidth(false), 76);
    EXPECT_EQ(sidebarWidth(true), 244);

    // Branches 2, 3 and 4 all fall into phone destination 2, and destination 2 leads back to
    // branch 4, not to 2.
    const int destinations[] = {0, 1, 2, 2, 2};
    for (int branch = 0; branch < 5; ++branch)
        EXPECT_EQ(phoneDestination(branch), destinations[branch]) << branch;
    EXPECT_EQ(phoneDestinationBranch(0), 0);
    EXPECT_EQ(phoneDestinationBranch(1), 1);
    EXPECT_EQ(phoneDestinationBranch(2), 4);

    // From 31 devices the list keeps the first 30 in order, so the last is key-29.
    EXPECT_EQ(sidebarDeviceList(devices(31)).size(), 30);
    EXPECT_EQ(sidebarDeviceList(devices(31)).back().key, u"key-29"_s);

    // Makes a session from a display name and a user name, in that argument order.
    auto session = [](QString display, QString user) {
        return std::optional<AccountSession>(AccountSession{u"t"_s, u"u1"_s, user, display});
    };
    struct Row {
        const char* what;
        std::optional<AccountSession> session;
        AccountItemView view;
    };
    // The initial is the first character cluster in upper case: an emoji sequence stays whole, a
    // combining accent stays with its letter, and markup gives a literal "<". An empty display
    // name falls back to the user name; with neither, the item reads "已登录" with no initial.
    const QList<Row> rows = {
        {"signed out", std::nullopt, {u"登录账号"_s, {}, true}},
        {"display name", session(u"alice"_s, u"al"_s), {u"alice"_s, u"A"_s, false}},
        {"empty display name", session({}, u"bob"_s), {u"bob"_s, u"B"_s, false}},
        {"emoji", session(u"👩‍💻 dev"_s, u"x"_s), {u"👩‍💻 dev"_s, u"👩‍💻"_s, false}},
        {"combining", session(u"e\u0301clair"_s, u"x"_s), {u"e\u0301clair"_s, u"E\u0301"_s, false}},
        {"chinese", session(u"张三"_s, u"x"_s), {u"张三"_s, u"张"_s, false}},
        {"no name", session({}, {}), {u"已登录"_s, {}, false}},
        {"markup", session(u"<b>x</b>"_s, u"x"_s), {u"<b>x</b>"_s, u"<"_s, false}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(accountItemView(row.session), row.view) << row.what;
}

TEST(MainShellRules, PrimaryDevicesAreOwnedSavedOrWakeable)
{
    auto entry = [](QString key, bool owned, bool favorite, bool wake) {
        DeviceDirectoryEntry e;
        e.key = key;
        e.name = key;
        e.accountOwned = owned;
        e.favorite = favorite;
        if (wake)
            e.wake = WakeTarget{};
        e.aliasKeys = {key + u"-alias"_s};
        return e;
    };
    const QList<DeviceDirectoryEntry> directory = {
        entry(u"recent"_s, false, false, false), entry(u"owned"_s, true, false, false),
        entry(u"saved"_s, false, true, false), entry(u"wake"_s, false, false, true)};
    QStringList keys;
    for (const SidebarDevice& d : sidebarDevicesOf(directory))
        keys << d.key;
    // The kept entries stay in directory order, and their alias keys go with them.
    EXPECT_EQ(keys, (QStringList{u"owned"_s, u"saved"_s, u"wake"_s}));
    EXPECT_EQ(sidebarDevicesOf(directory).front().aliasKeys, QStringList{u"owned-alias"_s});
}

/// A shell in a window of the given width, with scripted sources that
/// record what the shell asked for.
struct ShellFixture {
    QWidget window;
    MainShell* shell;
    QList<SidebarDevice> entries;
    std::optional<AccountSession> account;
    // Each goBranch and go call the shell made, as text, in order.
    QStringList calls;

    // With desktop false the shell shows a bottom bar and no sidebar.
    explicit ShellFixture(int width, bool desktop = true, int deviceCount = 3)
        : entries(devices(deviceCount))
    {
        ShellSources sources;
        sources.goBranch = [this](int b, bool initial) {
            // The initial flag is recorded so a click on the current branch can be told apart from
            // a switch.
            calls << u"branch %1%2"_s.arg(b).arg(initial ? u" initial"_s : QString());
        };
        sources.go = [this](const QString& l) { calls << u"go "_s + l; };
        sources.account = [this] { return account; };
        sources.devices = [this] { return entries; };
        auto* content = new PlaceholderPage(RoutePage::myDevices, u"/"_s);
        shell = new MainShell(desktop, std::move(sources), content, &window);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(shell);
        window.resize(width, 700);
        window.show();
        // A short wait lets the layout run, so widths and visibility reflect the window size.
        QTest::qWait(10);
    }
};

TEST(MainShell, SidebarFollowsTheWindowWidth)
{
    // 899 and 900 sit on each side of the expansion threshold.
    for (const int width : {899, 900}) {
        SCOPED_TRACE(width);
        ShellFixture f(width);
        Sidebar* sidebar = f.shell->sidebar();
        ASSERT_TRUE(sidebar);
        const bool expanded = width >= 900;
        EXPECT_EQ(sidebar->width(), expanded ? 244 : 76);
        EXPECT_EQ(sidebar->showsDeviceList(), expanded);
        EXPECT_EQ(sidebar->deviceItems().size(), expanded ? 3 : 0);
        const QString labels[] = {u"设备"_s, u"远程协助"_s, u"远程开机"_s, u"设置"_s};
        for (int b = 0; b < 4; ++b) {
            EXPECT_EQ(sidebar->navItem(b)->accessibleName(), labels[b]);
            // A collapsed sidebar hides its labels, so each item's tooltip carries the label
            // instead.
            EXPECT_EQ(sidebar->navItem(b)->toolTip(), expanded ? QString() : labels[b]);
        }
        EXPECT_EQ(sidebar->accountItem()->toolTip(), expanded ? QString() : u"账号"_s);
        EXPECT_EQ(sidebar->accountItem()->accessibleName(), u"登录账号"_s);
    }
}

TEST(MainShell, DeviceListShowsThirtyAndNothingWithoutDevices)
{
    ShellFixture many(1100, true, 31);
    EXPECT_EQ(many.shell->sidebar()->deviceItems().size(), 30);
    ShellFixture none(1100, true, 0);
    // With no devices the list is hidden; refresh() reads the devices source again and shows it.
    EXPECT_FALSE(none.shell->sidebar()->showsDeviceList());
    none.entries = devices(2);
    none.shell->refresh();
    EXPECT_TRUE(none.shell->sidebar()->showsDeviceList());
}

TEST(MainShell, ClicksReachTheirBranchOrDevicePage)
{
    ShellFixture f(1100);
    // The recording sources never call setNavigation, so the shell stays on branch 0 throughout
    // the clicks. Item 0 is therefore the current branch and is reported with initial set, while
    // the account item asks for branch 4.
    f.shell->setNavigation(0, u"/"_s);
    Sidebar* sidebar = f.shell->sidebar();
    QTest::mouseClick(sidebar->navItem(1), Qt::LeftButton);
    QTest::mouseClick(sidebar->navItem(0), Qt::LeftButton);
    QTest::mouseClick(sidebar->navItem(3), Qt::LeftButton);
    QTest::mouseClick(sidebar->accountItem(), Qt::LeftButton);
    QTest::mouseClick(sidebar->deviceItems().at(1), Qt::LeftButton);
    EXPECT_EQ(f.calls, (QStringList{u"branch 1"_s, u"branch 0 initial"_s, u"branch 3"_s,
                                    u"branch 4"_s, u"go /device/key-1"_s}));

    // On a device page the device item is selected instead of item 0, which keeps its outline
    // icon; a selected item switches to its filled icon.
    f.shell->setNavigation(0, u"/device/key-1"_s);
    EXPECT_FALSE(sidebar->navItem(0)->selected());
    EXPECT_TRUE(sidebar->deviceItems().at(1)->selected());
    EXPECT_FALSE(sidebar->deviceItems().at(0)->selected());
    EXPECT_EQ(sidebar->navItem(0)->currentIcon(), TsIcon::devices);
    f.shell->setNavigation(1, u"/assist"_s);
    EXPECT_TRUE(sidebar->navItem(1)->selected());
    EXPECT_EQ(sidebar->navItem(1)->currentIcon(), TsIcon::headsetFilled);

    f.account = AccountSession{u"t"_s, u"u"_s, u"bob"_s, {}};
    // refresh() also reads the account source again, so the item takes the new user name.
    f.shell->refresh();
    EXPECT_EQ(sidebar->accountItem()->accessibleName(), u"bob"_s);
}

TEST(MainShell, HighlightFadesOverTwoHundredMilliseconds)
{
    ShellFixture f(1100);
    NavItem* wake = f.shell->sidebar()->navItem(2);
    f.shell->setNavigation(2, u"/wake"_s);
    EXPECT_TRUE(wake->selected());
    // Selection does not jump to full highlight; it rises to 1.0 within two seconds.
    EXPECT_LT(wake->highlight(), 1.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return wake->highlight() == 1.0; }, 2000));
}

TEST(MainShell, PhoneBarMapsBranchesToThreeDestinations)
{
    ShellFixture f(400, false);
    EXPECT_EQ(f.shell->sidebar(), nullptr);
    MainShellBottomBar* bar = f.shell->bottomBar();
    ASSERT_TRUE(bar);
    const QString labels[] = {u"设备"_s, u"协助"_s, u"我的"_s};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(bar->destination(i)->accessibleName(), labels[i]);
    f.shell->setNavigation(3, u"/settings"_s);
    // Branch 3 belongs to destination 2, which is selected.
    EXPECT_EQ(bar->selectedDestination(), 2);
    QTest::mouseClick(bar->destination(2), Qt::LeftButton);
    QTest::mouseClick(bar->destination(0), Qt::LeftButton);
    // Destination 2 asks for branch 4. Destination 0 is reported without the initial flag because
    // the shell is still on branch 3.
    EXPECT_EQ(f.calls, (QStringList{u"branch 4"_s, u"branch 0"_s}));
}

TEST(MainShell, ExpandedSidebarLabelsStartAtOneEdge)
{
    // Both rows are rendered on the same light application palette.
    AppTheme::lightTheme().applyTo(*qApp);
    // The first column right of the icon (or avatar) that holds ink.
    const auto textEdge = [](QWidget& row) {
        // Renders the row at expanded size. A pixel near the top-right corner is taken as
        // background, and columns from x = 44 rightward are scanned for the first pixel that
        // differs.
        row.resize(244, 44);
        const QImage image = row.grab().toImage();
        const QColor blank = image.pixelColor(image.width() - 2, 2);
        for (int x = 44; x < image.width(); ++x) {
            for (int y = 0; y < image.height(); ++y) {
                if (image.pixelColor(x, y) != blank) {
                    return x;
                }
            }
        }
        return -1;
    };
    NavItem settings(u"设置"_s, TsIcon::settings, TsIcon::settings, [] {});
    AccountItem account([] {});
    account.setView({u"登录账号"_s, QString(), true});
    const int navEdge = textEdge(settings);
    ASSERT_GT(navEdge, 0);
    // The account label must start within one pixel of the navigation label.
    EXPECT_NEAR(textEdge(account), navEdge, 1) << "\"登录账号\" starts where \"设置\" does";
}

TEST(MainShell, Screenshots)
{
    // Screenshots go to a folder under the build's binary directory, created if absent.
    const QString dir = QStringLiteral(TESSIVO_BINARY_DIR) + u"/screenshots"_s;
    ASSERT_TRUE(QDir().mkpath(dir));
    struct Shot {
        QString name;
        int width;
        bool desktop;
    };
    for (const auto& [theme, appTheme] : {std::pair{u"light"_s, AppTheme::lightTheme()},
                                          std::pair{u"dark"_s, AppTheme::darkTheme()}}) {
        for (const Shot& shot : {Shot{u"expanded"_s, 1100, true}, Shot{u"collapsed"_s, 860, true},
                                 Shot{u"phone"_s, 400, false}}) {
            ShellFixture f(shot.width, shot.desktop, 6);
            appTheme.applyTo(&f.window);
            f.window.setAutoFillBackground(true);
            // Markup in a device name must render as literal text in the screenshot.
            f.entries[0].name = u"<b>不是粗体</b>"_s;
            f.account = AccountSession{u"t"_s, u"u"_s, u"alice"_s, u"Alice 王"_s};
            f.shell->refresh();
            f.shell->setNavigation(0, u"/device/key-2"_s);
            // Longer than the 200 ms highlight fade, so each shot shows the settled selection.
            QTest::qWait(260);
            EXPECT_TRUE(f.window.grab().toImage().save(dir + u"/main_shell_"_s + shot.name + u"_"_s +
                                                       theme + u".png"_s));
        }
    }
}

} // namespace
} // namespace tessivo
