// The home page: its list rules as tables, and the page over the real
// holders: refresh timing, filters, search, the recent list, cards, columns.
#include "screens/my_devices_screen.h"

#include "flows/device_abilities.h"
#include "screens/accessible_names.h"
#include "screens/keep_place.h"
#include "screens/pages_fixture.h"
#include "ui/ts_empty_state.h"
#include "ui/ts_label.h"
#include "ui/ts_page.h"
#include "ui/ts_palette.h"
#include "widgets/device_card_rules.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

// Builds a minimal directory entry whose key equals its device id; it is offline unless online is
// passed.
DeviceDirectoryEntry entry(const QString& id, const QString& name, bool online = false)
{
    DeviceDirectoryEntry e;
    e.deviceId = id;
    e.key = id;
    e.name = name;
    e.online = online;
    return e;
}
// account, favorite and wakeable each take the entry by value and return a changed copy, so they
// nest, as in wakeable(account(entry(...))).
DeviceDirectoryEntry account(DeviceDirectoryEntry e)
{
    e.accountOwned = true;
    return e;
}
DeviceDirectoryEntry favorite(DeviceDirectoryEntry e)
{
    e.favorite = true;
    return e;
}
// The wake target's id is t- plus the device id, and complete sets whether its setup is finished.
DeviceDirectoryEntry wakeable(DeviceDirectoryEntry e, bool complete = true)
{
    WakeTarget t;
    t.id = u"t-"_s + e.deviceId;
    t.deviceId = e.deviceId;
    t.setupComplete = complete;
    e.wake = t;
    return e;
}
// Reduces entries to their device ids so lists compare as ordered string lists.
QStringList ids(const QList<DeviceDirectoryEntry>& list)
{
    QStringList out;
    for (const DeviceDirectoryEntry& e : list) {
        out << e.deviceId;
    }
    return out;
}

TEST(MyDevicesRules, SearchFilterAndTheDerivedLists)
{
    // The merged entry carries a second id, so searching by either of its ids should find it.
    DeviceDirectoryEntry merged = wakeable(entry(u"300"_s, u"Tower"_s));
    merged.deviceIds = {u"300"_s, u"777888999"_s};
    // The entries are an online account-owned 100, a favourite 200, a wakeable 300 and a plain
    // 400; 400 is none of these, so it lands only in the recent list.
    const QList<DeviceDirectoryEntry> d{account(entry(u"100"_s, u"Office PC"_s, true)),
                                        favorite(entry(u"200"_s, u"Laptop"_s)), merged,
                                        entry(u"400"_s, u"Guest"_s)};
    struct Case {
        QString filter, search;
        QStringList visible, recent;
    };
    // An unknown filter text behaves like all. Search ignores case on names (office, LAP) and also
    // matches any merged id, so 888 finds 300 through 777888999. The search 40 matches only 400's
    // id, so 400 stays in recent and no primary entry is visible.
    const Case cases[] = {
        {kFilterAll, {}, {u"100"_s, u"200"_s, u"300"_s}, {u"400"_s}},
        {kFilterOnline, {}, {u"100"_s}, {u"400"_s}},
        {kFilterFavorite, {}, {u"200"_s}, {u"400"_s}},
        {u"别的"_s, {}, {u"100"_s, u"200"_s, u"300"_s}, {u"400"_s}},
        {kFilterAll, u"office"_s, {u"100"_s}, {}},
        {kFilterAll, u"LAP"_s, {u"200"_s}, {}},
        {kFilterAll, u"888"_s, {u"300"_s}, {}},
        {kFilterAll, u"40"_s, {}, {u"400"_s}},
    };
    for (const Case& c : cases) {
        const MyDevicesLists lists = myDevicesLists(d, c.filter, c.search);
        EXPECT_EQ(ids(lists.visible), c.visible)
            << c.filter.toStdString() << c.search.toStdString();
        EXPECT_EQ(ids(lists.recent), c.recent) << c.filter.toStdString() << c.search.toStdString();
        // primary and onlineCount ignore filter and search: three primary devices and one online
        // in every case.
        EXPECT_EQ(lists.primary.size(), 3);
        EXPECT_EQ(lists.onlineCount, 1);
    }
    // The subtitle counts primary devices and online ones; a list with only a recent entry has no
    // primary device and so gets no subtitle.
    EXPECT_EQ(myDevicesSubtitle(myDevicesLists(d, kFilterAll, {})), u"共 3 台 · 1 台在线"_s);
    EXPECT_EQ(myDevicesSubtitle(myDevicesLists({entry(u"1"_s, u"x"_s)}, kFilterAll, {})),
              std::nullopt);
}

TEST(MyDevicesRules, SearchFieldToolbarAndColumns)
{
    // The search field shows from five entries up, or at any count once text has been typed.
    EXPECT_FALSE(showDeviceSearch(4, {}));
    EXPECT_TRUE(showDeviceSearch(5, {}));
    EXPECT_TRUE(showDeviceSearch(0, u"a"_s));
    // The toolbar fits on one row from 560 pixels wide.
    EXPECT_FALSE(toolbarInOneRow(559));
    EXPECT_TRUE(toolbarInOneRow(560));
    // Columns step up at 640 and 1000. The tile widths agree with a 16-pixel gap: (640-16)/2 =
    // 312, (999-16)/2 = 491 truncated, (1000-32)/3 = 322 truncated, and a single column is the
    // full 639.
    const std::tuple<int, int, int> widths[] = {
        {639, 1, 639}, {640, 2, 312}, {999, 2, 491}, {1000, 3, 322}};
    for (const auto& [w, n, tile] : widths) {
        EXPECT_EQ(deviceColumns(w), n) << w;
        EXPECT_EQ(deviceTileWidth(w, n), tile) << w;
    }
}

TEST(MyDevicesRules, EmptyStateAndRecentCard)
{
    const QList<DeviceDirectoryEntry> onlyRecent{entry(u"400"_s, u"Guest"_s)};
    // none is the default value, expected wherever something is listed.
    const MyDevicesEmpty none;
    struct Case {
        QList<DeviceDirectoryEntry> d;
        QString filter, search;
        MyDevicesEmpty empty;
    };
    const QString hint = u"在另一台设备上登录同一账号即可自动出现，也可以输入设备码添加。"_s;
    // With no devices at all, the empty state carries the add-device hint and its last flag set. A
    // missed search and a missed filter get their own titles with no hint, and an unknown filter's
    // text goes into the title as it is, markup included. A search matching only a recent entry
    // shows no empty state under all, but does under favourite.
    const Case cases[] = {
        {{}, kFilterAll, {}, {true, u"还没有设备"_s, hint, true}},
        {{}, kFilterAll, u"x"_s, {true, u"没有匹配的设备"_s, {}, false}},
        {{}, kFilterOnline, {}, {true, u"没有在线设备"_s, {}, false}},
        {{}, u"<b>x</b>"_s, {}, {true, u"没有<b>x</b>设备"_s, {}, false}},
        {onlyRecent, kFilterAll, u"gu"_s, none},
        {onlyRecent, kFilterFavorite, u"gu"_s, {true, u"没有匹配的设备"_s, {}, false}},
        {{account(entry(u"1"_s, u"a"_s))}, kFilterAll, {}, none},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(myDevicesEmpty(myDevicesLists(c.d, c.filter, c.search), c.filter, c.search),
                  c.empty)
            << c.filter.toStdString() << " / " << c.search.toStdString();
    }
    // The recent card shows under all when there is a recent entry, but not under online and not
    // when nothing is recent.
    EXPECT_TRUE(showRecentCard(myDevicesLists(onlyRecent, kFilterAll, {}), kFilterAll));
    EXPECT_FALSE(showRecentCard(myDevicesLists(onlyRecent, kFilterOnline, {}), kFilterOnline));
    EXPECT_FALSE(showRecentCard(myDevicesLists({}, kFilterAll, {}), kFilterAll));
    // The recent list is open when it was opened by hand or whenever search text is present.
    EXPECT_FALSE(recentListOpen(false, {}));
    EXPECT_TRUE(recentListOpen(true, {}));
    EXPECT_TRUE(recentListOpen(false, u"a"_s));
}

TEST(MyDevicesRules, SubtitleAndHint)
{
    DeviceAbilities ok;
    // Designated initializers set only the fields that differ from the default abilities, which
    // let the device be controlled.
    DeviceAbilities self{
        .isSelf = true, .canControl = false, .controlBlockedReason = DeviceAbilities::kSelfReason};
    DeviceAbilities windows{.canControl = false,
                            .controlBlockedReason = DeviceAbilities::kWindowsReason};
    DeviceDirectoryEntry mac = entry(u"1"_s, u"Mac"_s, true);
    mac.platform = u"macos"_s;
    DeviceDirectoryEntry sleeping = wakeable(account(entry(u"2"_s, u"PC"_s)));
    sleeping.platform = u"windows"_s;
    struct Case {
        DeviceDirectoryEntry e;
        DeviceAbilities a;
        QString subtitle, hint;
    };
    // Each subtitle starts with the given status, then adds the platform name, the self marker, or
    // the blocked text, plus a wake note for a wake target whose setup is complete. The hint for a
    // complete wake target is the wake hint even though control is blocked, and for an incomplete
    // one it is the blocked reason. A non-account guest gets the code hint, and an offline account
    // device the waiting hint.
    const Case cases[] = {
        {mac, ok, u"在线 · macOS"_s, u"可以连接"_s},
        {entry(u"3"_s, u"?"_s, true), self, u"在线 · 本机"_s, DeviceAbilities::kSelfReason},
        {sleeping, windows, u"在线 · Windows · 可远程开机"_s, u"已开启远程开机"_s},
        {wakeable(account(entry(u"4"_s, u"PC"_s)), false), windows, u"在线 · 暂不支持被远程控制"_s,
         DeviceAbilities::kWindowsReason},
        {entry(u"5"_s, u"Guest"_s), ok, u"在线"_s, u"输入对方验证码即可连接"_s},
        {account(entry(u"6"_s, u"Old"_s)), ok, u"在线"_s, u"等待设备上线"_s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(deviceSubtitle(c.e, u"在线"_s, c.a), c.subtitle) << c.e.deviceId.toStdString();
        EXPECT_EQ(deviceGridHint(c.e, c.a), c.hint) << c.e.deviceId.toStdString();
    }
    EXPECT_EQ(tsPlatformName(TsPlatform::unknown), u"未知系统"_s);
    // iPadOS maps to the iOS name, and the unknown platform has its own text.
    EXPECT_EQ(tsPlatformName(tsPlatformOf(u"iPadOS"_s)), u"iOS"_s);
}

TEST(MyDevicesRules, PrimaryAction)
{
    using Kind = DevicePrimaryAction::Kind;
    DeviceAbilities wakes;
    wakes.canWake = true;
    DeviceAbilities plain;
    DeviceAbilities blocked{.canControl = false,
                            .controlBlockedReason = DeviceAbilities::kIosReason};
    const DeviceDirectoryEntry sleeping = wakeable(account(entry(u"1"_s, u"PC"_s)));
    const DeviceDirectoryEntry up = account(entry(u"2"_s, u"Mac"_s, true));
    // noOne means no connection is in progress on any device.
    const std::optional<QString> noOne;
    struct Case {
        DeviceDirectoryEntry e;
        DeviceAbilities a;
        bool waking, busy;
        std::optional<QString> connecting;
        bool compact;
        DevicePrimaryAction want;
    };
    // compact picks 64×36 and the full size 88×36. Waking shows the in-progress power label,
    // disabled; busy alone keeps the plain label but disables. Any connection in progress disables
    // connect, yet only the device whose id matches (2, not 9) shows the connecting label. Blocked
    // control, or an offline device that cannot wake, gives an empty action.
    const Case cases[] = {
        {sleeping, wakes, false, false, noOne, true, {Kind::power, u"开机"_s, true, {64, 36}}},
        {sleeping, wakes, true, false, noOne, false, {Kind::power, u"开机中"_s, false, {88, 36}}},
        {sleeping, wakes, false, true, noOne, false, {Kind::power, u"开机"_s, false, {88, 36}}},
        {up, plain, false, false, noOne, true, {Kind::connect, u"连接"_s, true, {64, 36}}},
        {up, plain, false, false, u"2"_s, true, {Kind::connect, u"连接中…"_s, false, {64, 36}}},
        {up, plain, false, false, u"9"_s, false, {Kind::connect, u"连接"_s, false, {88, 36}}},
        {up, blocked, false, false, noOne, true, {}},
        {account(entry(u"3"_s, u"Off"_s)), plain, false, false, noOne, true, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(devicePrimaryAction(c.e, c.a, c.waking, c.busy, c.connecting, c.compact), c.want)
            << c.e.deviceId.toStdString() << c.waking << c.busy;
    }
}

// Setting one model after a full row must give a card as wide as each card of that row, not one
// stretched over the whole width.
TEST(DeviceAreaLayout, ALoneCardIsAsWideAsOneOfAFullRow)
{
    DeviceArea area([](const DeviceCardModel&, bool, QWidget* parent) {
        auto* card = new QWidget(parent);
        card->setObjectName(u"card"_s);
        card->setMinimumHeight(100);
        return card;
    });
    const auto cardWidths = [&area] {
        QCoreApplication::processEvents(); // the layout shows its new cards later
        // Activating the layout places the cards now, so the widths read are current.
        area.layout()->activate();
        QList<int> widths;
        for (QWidget* card : area.findChildren<QWidget*>(u"card"_s)) {
            if (card->isVisible())
                widths << card->width();
        }
        return widths;
    };
    for (const int columns : {2, 3}) {
        SCOPED_TRACE(columns);
        // 700 wide holds two columns and 1100 three, following the column steps checked above.
        area.resize(columns == 2 ? 700 : 1100, 400);
        area.show();
        area.setModels(QList<DeviceCardModel>(columns));
        const QList<int> full = cardWidths();
        ASSERT_EQ(full.size(), columns);
        area.setModels(QList<DeviceCardModel>(1));
        EXPECT_EQ(cardWidths(), QList<int>{full.first()});
    }
}

// A fixture that puts the devices page into the shared test window; its pageClock drives the
// page's own refresh timer, apart from the clock the holders poll on.
class MyDevicesScreenTest : public PagesTest {
protected:
    // Opens the page under the chosen filter and waits for its first refresh to end, so tests
    // start from a loaded page.
    MyDevicesScreen* open(const QString& filter = kFilterAll)
    {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* screen = new MyDevicesScreen(filter, &window, &pageClock);
        layout->addWidget(screen);
        window.show();
        settle();
        // The first showing refreshes; let it finish before the test reads the page.
        (void)QTest::qWaitFor([&] { return !screen->isRefreshing(); }, 5000);
        settle();
        return screen;
    }
    static QWidget* content(MyDevicesScreen* screen)
    {
        // The page body is the widget inside the scroll area of the page's TsPage.
        return screen->findChild<TsPage*>()->scrollArea()->widget();
    }
    // Visible list and grid cards are named by their accessible name, which the tests compare with
    // device display names.
    static QStringList cardNames(QWidget* root)
    {
        QStringList names;
        for (QWidget* w : root->findChildren<QWidget*>()) {
            if ((w->objectName() == u"deviceListCard"_s ||
                 w->objectName() == u"deviceGridCard"_s) &&
                w->isVisible()) {
                names << w->accessibleName();
            }
        }
        return names;
    }
    void addFavorites(int count)
    {
        for (int i = 0; i < count; ++i) {
            // Favourite i gets device id 600000000 + i and a name ending in i, which the tests
            // below rely on to find cards.
            runTask(book->addEntry(u"收藏 %1"_s.arg(i), QString::number(600000000 + i), scope));
        }
    }
    void addRecent(const QString& id)
    {
        // A device only connected to before: a saved record would make it a
        // favourite, so it comes from the connection log.
        runTask(bridge->recordConnectionFailure(u"x"_s, id));
        // The connections holder is initialized again after the failure record so that the logged
        // device reaches the page.
        runTask(connections->initialize());
    }
    /// A wake target on the account with an online helper.
    void addWakeableTower()
    {
        // The agent is added online and enabled, and the target is tied to it through agent_id.
        const QString agent = wakeRig.service.addAgent({{"online", true}, {"enabled", true}});
        wakeRig.service.addTarget({{"id", "t-1"},
                                   {"name", "Tower"},
                                   {"device_id", "333333333"},
                                   {"mac", "AA:BB:CC:DD:EE:FF"},
                                   {"agent_id", agent.toStdString()}});
    }
    // Counts the requests to the account device-list path, the measure of how many refreshes
    // reached the server.
    int accountListRequests() const { return requestsTo(u"/api/account/devices"_s); }

    /// The page's own timer; the holders poll on `clock`.
    FakeClock pageClock;
};

TEST_F(MyDevicesScreenTest, SignedOutRefreshesNothingAndShowsTheBannerFirst)
{
    MyDevicesScreen* screen = open();
    QWidget* banner = screen->findChild<QWidget*>(u"myDevicesLoginBanner"_s);
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->isVisible());
    // The request count after opening is the baseline; the ticks below must add nothing to it.
    const int before = int(server->requests().size());
    for (int i = 0; i < 3; ++i) {
        pageClock.advance(MyDevicesScreen::refreshIntervalMs);
        settle();
    }
    EXPECT_EQ(int(server->requests().size()), before);
    EXPECT_EQ(int(wakeRig.server.requests().size()), 0);
    QTest::mouseClick(button(screen, u"登录"_s), Qt::LeftButton);
    EXPECT_EQ(navigator.calls(), QStringList{u"push /login"_s});
}

TEST_F(MyDevicesScreenTest, TicksRefreshOnlyWhileShownAndActive)
{
    signIn();
    runTask(wake->bindAccount(u"u-1"_s, u"https://wake.example"_s));
    MyDevicesScreen* screen = open();
    EXPECT_EQ(screen->findChild<QWidget*>(u"myDevicesLoginBanner"_s), nullptr);
    (void)QTest::qWaitFor([&] { return !screen->isRefreshing(); }, 5000);
    const auto waitIdle = [&] {
        settle();
        (void)QTest::qWaitFor([&] { return !screen->isRefreshing(); }, 5000);
    };
    waitIdle();
    int list = accountListRequests();
    int wakes = int(wakeRig.server.requests().size());
    EXPECT_GE(list, 2) << "the sign-in's load and the first show's refresh";

    // One interval on the page clock brings exactly one more list request and at least one wake
    // request.
    pageClock.advance(MyDevicesScreen::refreshIntervalMs);
    waitIdle();
    EXPECT_EQ(accountListRequests(), list + 1);
    EXPECT_GT(int(wakeRig.server.requests().size()), wakes) << "the wake state too";
    list = accountListRequests();
    wakes = int(wakeRig.server.requests().size());

    // The page refreshes nothing while hidden, nor while shown but inactive.
    screen->hide();
    pageClock.advance(MyDevicesScreen::refreshIntervalMs);
    waitIdle();
    screen->show();
    screen->applicationStateChanged(Qt::ApplicationInactive);
    pageClock.advance(MyDevicesScreen::refreshIntervalMs);
    waitIdle();
    EXPECT_EQ(accountListRequests(), list) << "hidden, then inactive";
    EXPECT_EQ(int(wakeRig.server.requests().size()), wakes);

    // Becoming active refreshes at once, without waiting for a tick.
    screen->applicationStateChanged(Qt::ApplicationActive);
    waitIdle();
    EXPECT_EQ(accountListRequests(), list + 1) << "back in front: at once";

    // A stalled list: button, pull and tick share one refresh.
    accounts->hold(u"/api/account/devices"_s);
    QTest::mouseClick(button(screen, u"刷新"_s), Qt::LeftButton);
    ASSERT_TRUE(screen->isRefreshing());
    screen->findChild<TsPage*>()->refresh();
    pageClock.advance(MyDevicesScreen::refreshIntervalMs);
    (void)QTest::qWaitFor([&] { return accounts->heldCount() == 1; }, 3000);
    settle();
    // Only one list request is held, so the pull and the tick joined the refresh already running.
    EXPECT_EQ(accounts->heldCount(), 1);
    accounts->releaseHeld();
    waitIdle();
    EXPECT_FALSE(screen->isRefreshing());
}

TEST_F(MyDevicesScreenTest, APeriodicRefreshKeepsFocusAndASelection)
{
    signIn();
    addFavorites(6);
    accounts->addDevice(
        u"lin"_s, {{"device_id", "555555555"}, {"hostname", "Office PC"}, {"platform", "windows"}});
    MyDevicesScreen* screen = open();
    activate(&window);
    // refreshOnce waits for a new list request, then for the page to finish refreshing, then lets
    // the widgets settle.
    const auto refreshOnce = [&] {
        const int before = accountListRequests();
        pageClock.advance(MyDevicesScreen::refreshIntervalMs);
        ASSERT_TRUE(QTest::qWaitFor([&] { return accountListRequests() > before; }, 5000));
        (void)QTest::qWaitFor([&] { return !screen->isRefreshing(); }, 5000);
        settle();
    };

    // Typed text selected in the search field, and a refresh that brings a
    // new device along.
    const QPointer<QLineEdit> search = screen->findChild<QLineEdit*>(u"myDevicesSearch"_s);
    ASSERT_NE(search, nullptr);
    search->setFocus(Qt::TabFocusReason);
    // Typed text is selected entirely; after the refresh the field must still have focus and the
    // same selection.
    QTest::keyClicks(search, u"e"_s);
    search->selectAll();
    // A device added before the refresh changes the list, so the page rebuilds while the field is
    // in use.
    accounts->addDevice(
        u"lin"_s, {{"device_id", "666666666"}, {"hostname", "Home PC"}, {"platform", "windows"}});
    refreshOnce();
    // The QPointer turns null if the refresh deleted the field, so this catches a rebuilt search
    // box.
    ASSERT_TRUE(search);
    EXPECT_EQ(QApplication::focusWidget(), search.data());
    EXPECT_EQ(search->selectedText(), u"e"_s);

    // The focus on a card's button through the next refresh.
    search->clear();
    settle();
    QAbstractButton* connect = button(screen, u"连接"_s);
    ASSERT_NE(connect, nullptr);
    // keepsFocus focuses the connect button now and returns the check that is run after the next
    // refresh.
    const std::function<void()> kept = keepsFocus(connect);
    refreshOnce();
    kept();
}

TEST_F(MyDevicesScreenTest, LoadsWakeTargetsOnceTheLoginReachesTheWakeHolder)
{
    // At launch the page's first refresh comes before the saved login is bound.
    signIn();
    addWakeableTower();
    MyDevicesScreen* screen = open();
    // Before the binding, the wake holder has no targets.
    ASSERT_TRUE(wake->targets().isEmpty());
    runTask(wake->bindAccount(u"u-1"_s, u"https://wake.example"_s));
    // Binding loads the targets, and the power button appears without a page tick.
    EXPECT_TRUE(QTest::qWaitFor([&] { return button(screen, u"开机"_s) != nullptr; }, 5000))
        << "the target shows without waiting for the next tick";

    // Hidden, a new binding loads nothing.
    screen->hide();
    // Unbinding and binding again while the page is hidden must not load targets.
    runTask(wake->bindAccount(std::nullopt, u"https://wake.example"_s));
    const auto targetLoads = [&] { return wakeRig.server.requestsTo(u"/api/wake/targets"_s).size(); };
    const auto before = targetLoads();
    runTask(wake->bindAccount(u"u-1"_s, u"https://wake.example"_s));
    settle();
    EXPECT_EQ(targetLoads(), before);
}

TEST_F(MyDevicesScreenTest, FiltersSearchRecentListAndCards)
{
    signIn();
    accounts->addDevice(
        u"lin"_s, {{"device_id", "555555555"}, {"hostname", "Office"}, {"platform", "linux"}});
    runTask(auth->refreshDevices());
    addFavorites(4);
    addRecent(u"987654321"_s);
    window.resize(600, 800);
    MyDevicesScreen* screen = open();
    // One account device and four favourites make five cards; the recent device is not shown until
    // its list opens.
    EXPECT_EQ(cardNames(screen),
              (QStringList{u"Office"_s, u"收藏 0"_s, u"收藏 1"_s, u"收藏 2"_s, u"收藏 3"_s}));
    // Five primary devices, one of them online.
    EXPECT_EQ(screen->findChild<TsPage*>()->subtitleLabel()->text(), u"共 5 台 · 1 台在线"_s);

    screen->setFilter(kFilterOnline);
    settle();
    EXPECT_EQ(cardNames(screen), QStringList{u"Office"_s});
    // Under the online filter the recent card is not built at all.
    EXPECT_EQ(screen->findChild<QWidget*>(u"myDevicesRecentCard"_s), nullptr);
    screen->setFilter(kFilterFavorite);
    settle();
    EXPECT_EQ(cardNames(screen).size(), 4);
    QTest::mouseClick(button(screen, kFilterAll), Qt::LeftButton);
    settle();
    EXPECT_EQ(cardNames(screen).size(), 5);
    EXPECT_TRUE(button(screen, kFilterAll)->isChecked());
    EXPECT_FALSE(button(screen, kFilterFavorite)->isChecked()) << "one chip shows as chosen";

    // A search that only the recent device matches opens its list.
    auto* search = screen->findChild<QLineEdit*>(u"myDevicesSearch"_s);
    // Five cards plus one recent device make six entries, over the five-entry threshold for the
    // search field.
    ASSERT_TRUE(search->isVisible()) << "six entries";
    search->setFocus();
    QTest::keyClicks(search, u"9876"_s);
    settle();
    // Only the recent device matches 9876, so its list opens and it appears under a generated name
    // that contains its id.
    EXPECT_EQ(cardNames(screen), QStringList{u"远程设备 987654321"_s});
    EXPECT_EQ(screen->findChild<TsEmptyState*>(u"myDevicesEmpty"_s), nullptr);

    // A holder notification keeps the typing and its focus.
    runTask(book->addEntry(u"后来"_s, u"611111111"_s, scope));
    settle();
    EXPECT_EQ(search->text(), u"9876"_s);
    EXPECT_TRUE(search->hasFocus());

    search->clear();
    settle();
    // With the search cleared the recent list closes, and four favourites plus the new one plus
    // Office make six cards.
    EXPECT_EQ(cardNames(screen).size(), 6) << "the recent list closes again";
    QWidget* recent = screen->findChild<QWidget*>(u"myDevicesRecentCard"_s);
    ASSERT_NE(recent, nullptr);
    EXPECT_EQ(recent->accessibleName(), u"最近连接（1）"_s);
    // Clicking the recent card opens its list, adding the recent device as the seventh card.
    QTest::mouseClick(recent, Qt::LeftButton);
    settle();
    EXPECT_EQ(cardNames(screen).size(), 7);

    QWidget* office = nullptr;
    for (QWidget* w : screen->findChildren<QWidget*>(u"deviceListCard"_s)) {
        if (w->accessibleName() == u"Office"_s) {
            office = w;
        }
    }
    ASSERT_NE(office, nullptr);
    // A click 30,20 inside the Office card pushes a device route.
    QTest::mouseClick(office, Qt::LeftButton, {}, QPoint(30, 20));
    ASSERT_FALSE(navigator.calls().isEmpty());
    EXPECT_TRUE(navigator.calls().last().startsWith(u"push /device/"_s))
        << navigator.calls().last().toStdString();

    // The columns follow the width.
    auto* area = screen->findChild<DeviceArea*>();
    // The area is narrower than the window, so a 1000-wide window gives two columns even though
    // deviceColumns(1000) is three.
    EXPECT_EQ(area->columns(), 1);
    window.resize(1000, 800);
    settle();
    EXPECT_EQ(area->columns(), 2);
    window.resize(1400, 800);
    settle();
    EXPECT_EQ(area->columns(), 3);
    EXPECT_FALSE(screen->findChildren<QWidget*>(u"deviceGridCard"_s).isEmpty());
}

TEST_F(MyDevicesScreenTest, PowerPressSendsOneWake)
{
    signIn();
    runTask(wake->bindAccount(u"u-1"_s, u"https://wake.example"_s));
    addWakeableTower();
    runTask(wake->refresh());
    ASSERT_EQ(wake->targets().size(), 1);
    MyDevicesScreen* screen = open();
    (void)QTest::qWaitFor([&] { return !screen->isRefreshing(); }, 5000);
    settle();
    QAbstractButton* power = button(screen, u"开机"_s);
    ASSERT_NE(power, nullptr);
    // The first click turns the button into its disabled waking state, so the click on it below
    // sends nothing.
    QTest::mouseClick(power, Qt::LeftButton);
    (void)QTest::qWaitFor([&] { return button(screen, u"开机中"_s) != nullptr; }, 3000);
    QAbstractButton* waking = button(screen, u"开机中"_s);
    ASSERT_NE(waking, nullptr);
    EXPECT_FALSE(waking->isEnabled());
    QTest::mouseClick(waking, Qt::LeftButton);
    settle();
    // Only POSTs to the wake-request path count, so exactly one wake was sent.
    int posts = 0;
    for (const LoopbackRequest& r : wakeRig.server.requestsTo(u"/api/wake/requests"_s)) {
        posts += r.method == "POST" ? 1 : 0;
    }
    EXPECT_EQ(posts, 1);
    (void)QTest::qWaitFor([&] { return !wake->busy(); }, 5000);
}

TEST_F(MyDevicesScreenTest, AScreenReaderReadsEveryStatusOfTheTiles)
{
    signIn();
    accounts->addDevice(
        u"lin"_s, {{"device_id", "555555555"}, {"hostname", "Office PC"}, {"platform", "windows"}});
    runTask(auth->refreshDevices());
    runTask(wake->bindAccount(u"u-1"_s, u"https://wake.example"_s));
    addWakeableTower();
    runTask(wake->refresh());
    addRecent(u"987654321"_s);
    MyDevicesScreen* screen = open();
    // Every status text of the tiles must be readable on the page: online, offline, platform with
    // status, the totals and the recent count.
    expectReadable(screen, {u"在线"_s, u"离线"_s, u"Windows · 在线"_s, u"共 2 台 · 1 台在线"_s,
                            u"最近连接（1）"_s});

    QAbstractButton* power = button(screen, u"开机"_s);
    ASSERT_NE(power, nullptr);
    QTest::mouseClick(power, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return button(screen, u"开机中"_s) != nullptr; }, 3000));
    // After the power press, the waking status is readable along with online.
    expectReadable(screen, {u"正在开机"_s, u"在线"_s});
    (void)QTest::qWaitFor([&] { return !wake->busy(); }, 5000);
}

TEST_F(MyDevicesScreenTest, NotificationsKeepThePersonsPlace)
{
    // Favourites have ids 600000000 + i, so idOf(8) is the worked card's id.
    const auto idOf = [](int i) { return QString::number(600000000 + i); };
    const QString worked = u"收藏 8"_s;
    // Each change lists the names it takes away: renaming the worked card removes its old name,
    // and removing entry 2 removes that card. Every other card must stay the same object.
    const QList<PlaceChange> changes{
        {"unchanged", [&] { Q_EMIT book->changed(); }, {}},
        {"the item in use changed",
         [&] { runTask(book->updateEntry(idOf(8), scope, {.alias = u"收藏 8 · 书房"_s})); },
         {worked}},
        {"an item added above", [&] { runTask(book->addEntry(u"新设备"_s, u"500000000"_s, scope)); }, {}},
        {"another item removed", [&] { runTask(book->removeEntry(idOf(2), scope)); }, {u"收藏 2"_s}},
    };
    struct State {
        const char* name;
        /// Sets the state on the worked card's button and returns its check.
        std::function<std::function<void()>(QScrollArea*, QAbstractButton*)> set;
    };
    const QList<State> states{
        {"scrolled half way",
         [](QScrollArea* scroll, QAbstractButton*) -> std::function<void()> {
             // The scroll position after scrolling half way must survive the change.
             const int at = scrollHalfWay(scroll);
             return [scroll, at] { EXPECT_EQ(scroll->verticalScrollBar()->value(), at); };
         }},
        {"focus on a card's button",
         [](QScrollArea* scroll, QAbstractButton* b) -> std::function<void()> {
             // The button is focused after the worked card was scrolled into view; both the focus
             // and that scroll position must survive.
             b->setFocus(Qt::TabFocusReason);
             const int at = scroll->verticalScrollBar()->value();
             return [scroll, b, at] {
                 EXPECT_EQ(QApplication::focusWidget(), b);
                 EXPECT_EQ(scroll->verticalScrollBar()->value(), at);
             };
         }},
        {"a pressed button",
         [](QScrollArea*, QAbstractButton* b) -> std::function<void()> {
             // The button is pressed but not released, so the check can see whether it is still
             // down after the change.
             QTest::mousePress(b, Qt::LeftButton);
             return [b] {
                 EXPECT_TRUE(b->isDown());
                 // Let go outside: no click, no connect.
                 QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(-20, -20));
             };
         }},
    };
    // Every state is crossed with every change, 3 × 4 runs, each on a fresh frame holding sixteen
    // favourites.
    for (const State& state : states) {
        for (const PlaceChange& change : changes) {
            SCOPED_TRACE(std::string(state.name) + " × " + change.name);
            // All entries are removed first so each run starts from the same sixteen favourites.
            for (const AddressBookEntry& e : book->allEntries()) {
                runTask(book->removeEntry(e.deviceId, e.endpointScope));
            }
            addFavorites(16);
            QWidget frame;
            context.attachTo(&frame);
            frame.resize(420, 640);
            auto* layout = new QVBoxLayout(&frame);
            layout->setContentsMargins(0, 0, 0, 0);
            auto* screen = new MyDevicesScreen(kFilterAll, &frame, &pageClock);
            layout->addWidget(screen);
            frame.show();
            activate(&frame);
            settle();
            QScrollArea* scroll = screen->findChild<TsPage*>()->scrollArea();
            // Cards are captured by accessible name before the change so that object identity can
            // be compared after it.
            const auto before = itemsByName(screen, u"deviceListCard"_s);
            ASSERT_EQ(before.size(), 16);
            QWidget* card = before.value(worked);
            // The worked card is scrolled into view so its button can be focused and pressed.
            scroll->ensureWidgetVisible(card);
            auto* press = card->findChild<QAbstractButton*>(u"deviceConnectButton"_s);
            ASSERT_NE(press, nullptr);
            const std::function<void()> check = state.set(scroll, press);
            change.apply();
            settle();
            check();
            expectSameItems(before, itemsByName(screen, u"deviceListCard"_s), change.gone);
            // Even when renamed, the worked card must not have been deleted.
            EXPECT_TRUE(QPointer<QWidget>(card)) << "the card in use was recreated";
        }
    }
}

TEST_F(MyDevicesScreenTest, PowerPressLowInTheListKeepsFocusAndScroll)
{
    signIn();
    runTask(wake->bindAccount(u"u-1"_s, u"https://wake.example"_s));
    addWakeableTower();
    runTask(wake->refresh());
    addFavorites(12);
    window.resize(420, 640);
    MyDevicesScreen* screen = open();
    activate(&window);
    QScrollArea* scroll = screen->findChild<TsPage*>()->scrollArea();
    QAbstractButton* power = button(screen, u"开机"_s);
    ASSERT_NE(power, nullptr);
    // Twelve favourites push the tower card low, so making its button visible scrolls down.
    scroll->ensureWidgetVisible(power);
    const int at = scroll->verticalScrollBar()->value();
    ASSERT_GT(at, 0) << "the card sits low in the list";
    // The power button sits two levels below its card.
    QWidget* card = power->parentWidget()->parentWidget();
    ASSERT_EQ(card->objectName(), u"deviceListCard"_s);
    power->setFocus(Qt::TabFocusReason);
    // Space on the focused button presses it the way a keyboard user would.
    QTest::keyClick(power, Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return button(screen, u"开机中"_s) != nullptr; }, 3000));
    settle();
    // The page must update the existing button in place, since a new button would lose the focus
    // and the scroll position.
    EXPECT_EQ(button(screen, u"开机中"_s), power) << "the same button shows the new state";
    QWidget* focus = QApplication::focusWidget();
    // Focus may move within the card but must not leave it.
    EXPECT_TRUE(focus == card || card->isAncestorOf(focus)) << "focus left the card";
    EXPECT_EQ(scroll->verticalScrollBar()->value(), at);
    (void)QTest::qWaitFor([&] { return !wake->busy(); }, 5000);
}

TEST_F(MyDevicesScreenTest, Screenshots)
{
    signIn();
    accounts->addDevice(
        u"lin"_s, {{"device_id", "555555555"}, {"hostname", "Office PC"}, {"platform", "windows"}});
    accounts->addDevice(
        u"lin"_s, {{"device_id", "444444444"}, {"hostname", "MacBook"}, {"platform", "macos"}});
    runTask(auth->refreshDevices());
    addFavorites(2);
    addRecent(u"987654321"_s);
    // Light and dark themes, each at a desktop and a phone width, every combination on a new
    // frame.
    for (const auto& [name, theme] : {std::pair{u"light"_s, AppTheme::lightTheme()},
                                      std::pair{u"dark"_s, AppTheme::darkTheme()}}) {
        for (int w : {1180, 390}) {
            // Application-wide, as the app does: icons take their colour
            // from the application's theme.
            theme.applyTo(*qApp);
            QWidget frame;
            context.attachTo(&frame);
            theme.applyTo(&frame);
            frame.setAutoFillBackground(true);
            frame.resize(w, 860);
            auto* layout = new QVBoxLayout(&frame);
            layout->setContentsMargins(0, 0, 0, 0);
            // This page runs on the holders' clock, since no ticks are driven here.
            auto* screen = new MyDevicesScreen(kFilterAll, &frame, &clock);
            layout->addWidget(screen);
            frame.show();
            settle();
            (void)QTest::qWaitFor([&] { return !screen->isRefreshing(); }, 5000);
            settle();
            // The recent list is opened so it shows in the shot.
            QTest::mouseClick(screen->findChild<QWidget*>(u"myDevicesRecentCard"_s),
                              Qt::LeftButton);
            settle();
            const QImage shot = frame.grab().toImage();
            EXPECT_TRUE(shot.save(screenshotDir() + u"/home_%1_%2.png"_s.arg(name).arg(w)));
            QAbstractButton* connect = button(screen, u"连接"_s);
            ASSERT_NE(connect, nullptr);
            // The pixel 4 in from the connect button's left edge, at mid height, must be the brand
            // colour.
            const QPoint at = connect->mapTo(&frame, QPoint(4, connect->height() / 2));
            EXPECT_EQ(shot.pixelColor(at), TsPalette::of(screen).brand)
                << "a filled connect button";
        }
    }
    // After logout, one light signed-out page is shot as well.
    runTask(auth->logout());
    AppTheme::lightTheme().applyTo(*qApp);
    QWidget frame;
    context.attachTo(&frame);
    AppTheme::lightTheme().applyTo(&frame);
    frame.setAutoFillBackground(true);
    frame.resize(1180, 700);
    auto* layout = new QVBoxLayout(&frame);
    layout->addWidget(new MyDevicesScreen(kFilterAll, &frame, &clock));
    frame.show();
    settle();
    EXPECT_TRUE(frame.grab().save(screenshotDir() + u"/home_signed_out_light.png"_s));
}

} // namespace
} // namespace tessivo::test
