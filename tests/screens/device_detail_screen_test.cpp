// The device page: its view rules as tables, then the page over the real
// holders of the account and device pages.
#include "screens/device_detail_screen.h"

#include "flows/device_actions.h"
#include "keep_place.h"
#include "accessible_names.h"
#include "pages_fixture.h"
#include "ui/ts_label.h"
#include "ui/ts_status_pill.h"
#include "utils/endpoint_scope.h"

#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

// Builds a directory entry for the tables. Its key comes from deviceDirectoryKey over the same
// scope that fills endpointScope, so two entries made here differ in key only by their id. The
// platform defaults to "linux", which the tables treat as a platform that can be controlled.
DeviceDirectoryEntry device(const QString& id, const QString& platform = u"linux"_s)
{
    DeviceDirectoryEntry e;
    e.key = deviceDirectoryKey(u"https://a.example"_s, id);
    e.deviceId = id;
    e.name = u"Tower"_s;
    e.platform = platform;
    e.endpointScope = u"https://a.example"_s;
    return e;
}

// Wake target for device 333333333, served by agent a-1. The helper-line checks below find that
// agent by this id in their agent list, so changing agentId changes what they expect.
WakeTarget target(bool agentOnline = true)
{
    WakeTarget t;
    t.id = u"t-1"_s;
    t.deviceId = u"333333333"_s;
    t.agentId = u"a-1"_s;
    t.agentOnline = agentOnline;
    return t;
}

// Default-constructed abilities with only canWake set. The tables use this as the controllable
// case, to set against the results that DeviceAbilities::evaluate gives for Windows, iOS and this
// device.
DeviceAbilities controllable(bool canWake = false)
{
    DeviceAbilities a;
    a.canWake = canWake;
    return a;
}

// findDeviceEntry matches an entry by its own key or by any of its aliasKeys. A key with another
// prefix finds nothing even when the id matches, so lookup goes by the whole key and never by
// deviceId alone.
TEST(DeviceDetailRules, LookupSourceAndLastSeen)
{
    DeviceDirectoryEntry merged = device(u"111111111"_s);
    merged.aliasKeys = {deviceDirectoryKey(u"https://a.example"_s, u"999999999"_s)};
    const QList<DeviceDirectoryEntry> all{device(u"222222222"_s), merged};
    EXPECT_EQ(findDeviceEntry(all, merged.key)->deviceId, u"111111111"_s);
    EXPECT_EQ(findDeviceEntry(all, merged.aliasKeys.first())->deviceId, u"111111111"_s);
    EXPECT_FALSE(findDeviceEntry(all, u"legacy|111111111"_s).has_value());

    // Toggles each input that deviceSourceText reads. The table rows then show its order of
    // precedence: a missing endpoint scope beats everything, then account ownership, then
    // favourite, then a wake target, and the connection-history text is the fallback.
    const auto with = [](bool scope, bool account, bool favourite, bool wake) {
        DeviceDirectoryEntry e = device(u"1"_s);
        if (!scope) {
            e.endpointScope.reset();
        }
        e.accountOwned = account;
        e.favorite = favourite;
        if (wake) {
            e.wake = target();
        }
        return e;
    };
    const struct {
        DeviceDirectoryEntry entry;
        QString source;
    } sources[] = {
        {with(false, true, true, true), u"来源未记录，连接前会确认服务器"_s},
        {with(true, true, true, true), u"同一账号"_s},
        {with(true, false, true, true), u"已收藏"_s},
        {with(true, false, false, true), u"远程开机"_s},
        {with(true, false, false, false), u"连接记录"_s},
    };
    for (const auto& c : sources) {
        EXPECT_EQ(deviceSourceText(c.entry), c.source);
    }
    // The label of the last-seen fact depends only on the flag passed in.
    EXPECT_EQ(deviceSeenLabel(true), u"最近更新"_s);
    EXPECT_EQ(deviceSeenLabel(false), u"最近在线"_s);
    // Month and day are not zero-padded, while hour and minute are. The year is dropped, so
    // 2024-03-05 09:07 reads "3月5日 09:07".
    EXPECT_EQ(deviceSeenText(QDateTime(QDate(2024, 3, 5), QTime(9, 7))), u"3月5日 09:07"_s);
    EXPECT_EQ(deviceSeenText(QDateTime(QDate(2024, 12, 25), QTime(23, 0))), u"12月25日 23:00"_s);
}

TEST(DeviceDetailRules, WakePillHelperLineAndNote)
{
    // Wraps a request whose only set field is its phase, since wakeCardPill is checked here only
    // against the phase.
    const auto request = [](WakePhase phase) {
        WakeRequest r;
        r.phase = phase;
        return std::optional<WakeRequest>(r);
    };
    // The first row shows that an online computer overrides even a failed request. Queued and
    // claimed share one text, and expired, failed and interrupted share the danger tone. An
    // unknown phase and a missing request both give no pill at all.
    const struct {
        bool online;
        std::optional<WakeRequest> request;
        std::optional<DeviceStatus> pill;
    } pills[] = {
        {true, request(WakePhase::failed), DeviceStatus{u"电脑已上线"_s, TsTone::online}},
        {false, request(WakePhase::queued), DeviceStatus{u"正在发送开机信号"_s, TsTone::power}},
        {false, request(WakePhase::claimed), DeviceStatus{u"正在发送开机信号"_s, TsTone::power}},
        {false, request(WakePhase::sent), DeviceStatus{u"已发出，等待电脑上线"_s, TsTone::power}},
        {false, request(WakePhase::online), DeviceStatus{u"上次开机成功"_s, TsTone::online}},
        {false, request(WakePhase::unconfirmed),
         DeviceStatus{u"已发出，但未等到电脑上线"_s, TsTone::warning}},
        {false, request(WakePhase::expired), DeviceStatus{u"上次开机没有成功"_s, TsTone::danger}},
        {false, request(WakePhase::failed), DeviceStatus{u"上次开机没有成功"_s, TsTone::danger}},
        {false, request(WakePhase::interrupted),
         DeviceStatus{u"上次开机没有成功"_s, TsTone::danger}},
        {false, request(WakePhase::cancelled), DeviceStatus{u"上次开机已取消"_s, TsTone::neutral}},
        {false, request(WakePhase::unknown), std::nullopt},
        {false, std::nullopt, std::nullopt},
    };
    for (const auto& c : pills) {
        // The streamed phase name tells which row failed. Rows without a request print "none".
        EXPECT_EQ(wakeCardPill(c.online, c.request), c.pill)
            << (c.request ? wakePhaseName(c.request->phase).toStdString() : "none");
    }

    // Only the second agent matches the target's agent a-1. Its name holds markup, and the
    // expected line keeps that markup verbatim. The bool in DeviceWakeHelperLine is false for an
    // online helper and true for an offline one.
    const QList<WakeAgent> agents{WakeAgent{.id = u"a-0"_s, .name = u"别的"_s},
                                  WakeAgent{.id = u"a-1"_s, .name = u"客厅 <b>Mac</b>"_s}};
    EXPECT_EQ(deviceWakeHelperLine(target(true), agents),
              (DeviceWakeHelperLine{u"家中助手：客厅 <b>Mac</b> · 在线"_s, false}));
    EXPECT_EQ(deviceWakeHelperLine(target(false), agents),
              (DeviceWakeHelperLine{u"家中助手：客厅 <b>Mac</b> · 离线"_s, true}));
    // With no agents listed, the target's agent cannot be found, and the line reports the helper
    // as removed.
    EXPECT_EQ(deviceWakeHelperLine(target(true), {}).text, u"家中助手已被移除"_s);
    // The three rows show that the no-helper note appears only when the target's agent is offline
    // and the second argument is false.
    EXPECT_TRUE(wakeShowsNoHelperNote(target(false), false));
    EXPECT_FALSE(wakeShowsNoHelperNote(target(false), true));
    EXPECT_FALSE(wakeShowsNoHelperNote(target(true), false));
}

// Across the rows, an offline entry disables remote control and file transfer, except the
// favourite that is neither online nor account-owned. The wake action appears only for an entry
// with a wake target, and busy or waking disables it. The favourite label switches once the entry
// is a favourite. The Windows, iOS and this-device abilities leave only favourite and copy.
TEST(DeviceDetailRules, ActionsHeroAndMenu)
{
    using V = DeviceActionView;
    DeviceDirectoryEntry online = device(u"111111111"_s);
    online.online = true;
    online.accountOwned = true;
    DeviceDirectoryEntry offline = device(u"333333333"_s);
    offline.wake = target();
    DeviceDirectoryEntry bare = device(u"444444444"_s);
    bare.favorite = true;
    DeviceDirectoryEntry ownedOffline = device(u"777777777"_s);
    ownedOffline.accountOwned = true;
    // The second argument to evaluate names the current device. Passing the online entry's own id
    // below is what makes the "this device" row.
    const DeviceAbilities windows =
        DeviceAbilities::evaluate(device(u"5"_s, u"Windows 11"_s), std::nullopt);
    const DeviceAbilities ios = DeviceAbilities::evaluate(device(u"6"_s, u"iOS"_s), std::nullopt);
    const DeviceAbilities self = DeviceAbilities::evaluate(online, online.deviceId);
    const struct {
        const char* name;
        DeviceDirectoryEntry entry;
        DeviceAbilities abilities;
        bool busy;
        bool waking;
        QList<V> actions;
    } cases[] = {
        {"online peer",
         online,
         controllable(),
         false,
         false,
         {{u"远程控制"_s, true},
          {u"文件传输"_s, true},
          {u"收藏"_s, true},
          {u"复制设备码"_s, true}}},
        {"offline wakeable",
         offline,
         controllable(true),
         false,
         false,
         {{u"远程控制"_s, false},
          {u"文件传输"_s, false},
          {u"远程开机"_s, true},
          {u"收藏"_s, true},
          {u"复制设备码"_s, true}}},
        {"busy",
         offline,
         controllable(true),
         true,
         false,
         {{u"远程控制"_s, false},
          {u"文件传输"_s, false},
          {u"远程开机"_s, false},
          {u"收藏"_s, true},
          {u"复制设备码"_s, true}}},
        {"waking",
         offline,
         controllable(true),
         false,
         true,
         {{u"远程控制"_s, false},
          {u"文件传输"_s, false},
          {u"远程开机"_s, false},
          {u"收藏"_s, true},
          {u"复制设备码"_s, true}}},
        {"known only by its code",
         bare,
         controllable(),
         false,
         false,
         {{u"远程控制"_s, true},
          {u"文件传输"_s, true},
          {u"已收藏"_s, true},
          {u"复制设备码"_s, true}}},
        {"offline account device",
         ownedOffline,
         controllable(),
         false,
         false,
         {{u"远程控制"_s, false},
          {u"文件传输"_s, false},
          {u"收藏"_s, true},
          {u"复制设备码"_s, true}}},
        {"windows", online, windows, false, false, {{u"收藏"_s, true}, {u"复制设备码"_s, true}}},
        {"ios", online, ios, false, false, {{u"收藏"_s, true}, {u"复制设备码"_s, true}}},
        {"this device", online, self, false, false, {{u"收藏"_s, true}, {u"复制设备码"_s, true}}},
    };
    for (const auto& c : cases) {
        // The row name shows in any failure from this iteration.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(deviceActionViews(c.entry, c.abilities, c.busy, c.waking), c.actions);
    }

    using C = DeviceHeroView::Control;
    // deviceHeroView takes waking before busy, the reverse of deviceActionViews, so the struct
    // fields follow that order. Keep them aligned when adding rows.
    const struct {
        const char* name;
        DeviceDirectoryEntry entry;
        DeviceAbilities abilities;
        bool waking;
        bool busy;
        std::optional<QString> connecting;
        DeviceHeroView view;
    } heroes[] = {
        {"online",
         online,
         controllable(),
         false,
         false,
         std::nullopt,
         {C::connect, u"进入桌面"_s, true, false, u"点击进入远程桌面"_s, true}},
        {"connecting this",
         online,
         controllable(),
         false,
         false,
         online.key,
         {C::connect, u"正在连接"_s, false, true, u"点击进入远程桌面"_s, true}},
        {"connecting another",
         online,
         controllable(),
         false,
         false,
         u"x|1"_s,
         {C::connect, u"进入桌面"_s, false, false, u"点击进入远程桌面"_s, true}},
        {"windows",
         online,
         windows,
         false,
         false,
         std::nullopt,
         {C::none, {}, false, false, DeviceAbilities::kWindowsReason, false}},
        {"known only by its code",
         bare,
         controllable(),
         false,
         false,
         std::nullopt,
         {C::connect, u"进入桌面"_s, true, false, u"对方打开Tessivo后即可连接"_s, true}},
        {"offline, no target",
         ownedOffline,
         controllable(),
         false,
         false,
         std::nullopt,
         {C::none, {}, false, false, u"设备离线，上线后即可连接"_s, false}},
        {"online, not controllable",
         online,
         ios,
         false,
         false,
         std::nullopt,
         {C::none, {}, false, false, DeviceAbilities::kIosReason, false}},
        {"offline wakeable",
         offline,
         controllable(true),
         false,
         false,
         std::nullopt,
         {C::wake, u"远程开机"_s, true, false, u"电脑已关机或休眠"_s, false}},
        {"waking",
         offline,
         controllable(true),
         true,
         false,
         std::nullopt,
         {C::wake, u"正在开机"_s, false, true, u"已发出开机信号，等待电脑启动…"_s, false}},
        {"wake busy",
         offline,
         controllable(true),
         false,
         true,
         std::nullopt,
         {C::wake, u"远程开机"_s, false, false, u"电脑已关机或休眠"_s, false}},
    };
    for (const auto& c : heroes) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(deviceHeroView(c.entry, c.abilities, c.waking, c.busy, c.connecting), c.view);
    }

    // The forget item appears for the favourite that is not account-owned, and the wake item for
    // an entry with a wake target. An account-owned favourite offers only the favourite toggle.
    EXPECT_EQ(deviceMenuValues(bare), (QStringList{u"favorite"_s, u"forget"_s}));
    EXPECT_EQ(deviceMenuValues(offline), (QStringList{u"favorite"_s, u"wake"_s}));
    DeviceDirectoryEntry ownedFavourite = online;
    ownedFavourite.favorite = true;
    EXPECT_EQ(deviceMenuValues(ownedFavourite), QStringList{u"favorite"_s});
}

// Pages fixture that opens a real DeviceDetailScreen inside the fixture window, plus lookups by
// object name and accessible name that the page tests rely on.
class DeviceDetailScreenTest : public PagesTest {
protected:
    // The screen is parented to the fixture window, so Qt deletes it along with the window unless
    // a test deletes it first. It is sized to the window and shown, and pending events are settled
    // before returning.
    DeviceDetailScreen* open(const QString& key, int width = 1100)
    {
        window.resize(width, 820);
        auto* screen = new DeviceDetailScreen(key, &window);
        screen->resize(window.size());
        window.show();
        screen->show();
        settle();
        return screen;
    }
    /// The directory's entry for a device id, as the home page lists it.
    std::optional<DeviceDirectoryEntry> entryFor(const QString& deviceId)
    {
        // Returns the first entry with this device id, in the order deviceDirectory gives, or
        // nullopt when none matches.
        for (const DeviceDirectoryEntry& e : deviceDirectory(context)) {
            if (e.deviceId == deviceId) {
                return e;
            }
        }
        return std::nullopt;
    }
    static QString info(QWidget* root, const QString& label)
    {
        auto* value = root->findChild<QLabel*>(u"info:"_s + label);
        return value != nullptr ? value->text() : u"<none>"_s;
    }
    static QStringList actionNames(QWidget* root)
    {
        QStringList names;
        for (QWidget* b : root->findChildren<QWidget*>(u"deviceAction"_s)) {
            // Disabled buttons carry an "(off)" suffix, so one string list checks both the order
            // of the actions and their enabled state.
            names << b->accessibleName() + (b->isEnabled() ? QString() : u"(off)"_s);
        }
        return names;
    }
    static QWidget* action(QWidget* root, const QString& name)
    {
        for (QWidget* b : root->findChildren<QWidget*>(u"deviceAction"_s)) {
            if (b->accessibleName() == name) {
                return b;
            }
        }
        return nullptr;
    }
    // Fires the QAction in the "more" menu whose data equals value, as a menu click would. If no
    // item has that value, the test fails and names the value.
    void trigger(QWidget* root, const QString& value)
    {
        for (QAction* action :
             root->findChild<QWidget*>(u"deviceMore"_s)->findChildren<QAction*>()) {
            if (action->data().toString() == value) {
                action->trigger();
                return;
            }
        }
        FAIL() << "no item " << value.toStdString();
    }
};

TEST_F(DeviceDetailScreenTest, FavouriteCopyForgetAndNotFound)
{
    // The name holds markup on purpose. The title check below expects the raw text, markup
    // included.
    runTask(book->addEntry(u"书房 <i>PC</i>"_s, u"123456789"_s, scope,
                           AddressBookEntry::kDefaultGroup, u"linux"_s));
    const QString key = deviceDirectoryKey(scope, u"123456789"_s);
    DeviceDetailScreen* screen = open(key);
    ASSERT_TRUE(screen->entry().has_value());
    EXPECT_EQ(screen->findChild<TsLabel*>(u"deviceTitle"_s)->text(), u"书房 <i>PC</i>"_s);
    // The code is shown in groups of three digits, while the copy below places the ungrouped code
    // on the clipboard. The platform "linux" is displayed capitalised.
    EXPECT_EQ(info(screen, u"设备码"_s), u"123 456 789"_s);
    EXPECT_EQ(info(screen, u"系统"_s), u"Linux"_s);
    EXPECT_EQ(info(screen, u"来源"_s), u"已收藏"_s);
    // A favourite with no account or online state keeps remote control and file transfer enabled,
    // and its hero hint asks the other side to open the app.
    EXPECT_EQ(actionNames(screen),
              (QStringList{u"远程控制"_s, u"文件传输"_s, u"已收藏"_s, u"复制设备码"_s}))
        << "known only by its code: the user may try it";
    EXPECT_EQ(screen->findChild<TsLabel*>(u"deviceHeroHint"_s)->text(),
              u"对方打开Tessivo后即可连接"_s);

    QWidget* copy = action(screen, u"复制设备码"_s);
    ASSERT_NE(copy, nullptr);
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"123456789"_s);
    EXPECT_EQ(snackTexts, QStringList{u"设备码已复制"_s});

    // The removal is asynchronous, so the test waits up to three seconds for navigation before it
    // checks the book and the page.
    trigger(screen, u"forget"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !navigator.calls().isEmpty(); }, 3000));
    settle();
    EXPECT_TRUE(book->allEntries().isEmpty());
    EXPECT_EQ(navigator.calls(), QStringList{u"go /"_s});
    // The entry left the directory: the page turns into the not-found view.
    ASSERT_NE(screen->findChild<QWidget*>(u"deviceNotFound"_s), nullptr);
    // The not-found view has its own back button, which navigates to the root a second time.
    QAbstractButton* back = button(screen, u"返回设备列表"_s);
    ASSERT_NE(back, nullptr);
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(navigator.calls(), (QStringList{u"go /"_s, u"go /"_s}));
}

// Checks every pair of a user state and a book change. After each change, the state must survive
// and the hero, actions, facts and scroll area must be the very same widgets, not rebuilt ones.
TEST_F(DeviceDetailScreenTest, NotificationsKeepThePersonsPlace)
{
    const QString id = u"123456789"_s;
    const QList<PlaceChange> changes{
        {"unchanged", [&] { Q_EMIT book->changed(); }},
        {"this device changed",
         [&] { runTask(book->updateEntry(id, scope, {.alias = u"书房 · 新"_s})); }},
        {"an item added above", [&] { runTask(book->addEntry(u"阿"_s, u"100000000"_s, scope)); }},
        {"another item removed", [&] { runTask(book->removeEntry(u"987654321"_s, scope)); }},
    };
    struct State {
        const char* name;
        std::function<std::function<void()>(DeviceDetailScreen*)> set;
    };
    const QList<State> states{
        {"scrolled half way",
         [](DeviceDetailScreen* screen) -> std::function<void()> {
             auto* scroll = screen->findChild<QScrollArea*>(u"deviceScroll"_s);
             const int at = scrollHalfWay(scroll);
             return [scroll, at] { EXPECT_EQ(scroll->verticalScrollBar()->value(), at); };
         }},
        {"focus on an action",
         [](DeviceDetailScreen* screen) -> std::function<void()> {
             QWidget* copy = action(screen, u"复制设备码"_s);
             copy->setFocus(Qt::TabFocusReason);
             return [copy] { EXPECT_EQ(QApplication::focusWidget(), copy); };
         }},
        {"the open more menu",
         [](DeviceDetailScreen* screen) -> std::function<void()> {
             return openMenuOf(screen->findChild<QPushButton*>(u"deviceMore"_s));
         }},
        {"a selection in the facts",
         [](DeviceDetailScreen* screen) -> std::function<void()> {
             auto* value = screen->findChild<QLabel*>(u"info:设备码"_s);
             value->setSelection(0, 3);
             EXPECT_EQ(value->selectedText(), u"123"_s);
             return [value] { EXPECT_EQ(value->selectedText(), u"123"_s); };
         }},
    };
    for (const State& state : states) {
        for (const PlaceChange& change : changes) {
            SCOPED_TRACE(std::string(state.name) + " × " + change.name);
            // Empties the book before each combination, so each pair starts from the same two
            // entries whatever the previous change added or removed.
            for (const AddressBookEntry& e : book->allEntries()) {
                runTask(book->removeEntry(e.deviceId, e.endpointScope));
            }
            runTask(book->addEntry(u"书房"_s, id, scope, AddressBookEntry::kDefaultGroup,
                                   u"linux"_s));
            runTask(book->addEntry(u"客厅"_s, u"987654321"_s, scope));
            DeviceDetailScreen* screen = open(deviceDirectoryKey(scope, id), 390);
            // open sized the window 820 high. Shrinking it to 420 makes the page taller than its
            // viewport, so the half-way scroll state has room to move.
            window.resize(390, 420);
            screen->resize(window.size());
            activate(&window);
            settle();
            // The parts are captured before the change, so the loop below can compare pointers,
            // not just names.
            const QList<QWidget*> parts{
                screen->findChild<QWidget*>(u"deviceHero"_s),
                screen->findChild<QWidget*>(u"deviceActions"_s),
                screen->findChild<QWidget*>(u"deviceInfo"_s),
                screen->findChild<QWidget*>(u"deviceScroll"_s),
            };
            const auto actions = itemsByName(screen, u"deviceAction"_s);
            // set applies the state now and returns the check that must still hold after the
            // change and a settle.
            const std::function<void()> check = state.set(screen);
            change.apply();
            settle();
            check();
            for (QWidget* part : parts) {
                EXPECT_EQ(screen->findChild<QWidget*>(part->objectName()), part)
                    << part->objectName().toStdString() << " was recreated";
            }
            expectSameItems(actions, itemsByName(screen, u"deviceAction"_s));
            delete screen;
        }
    }
}

TEST_F(DeviceDetailScreenTest, TogglingTheFavouriteKeepsTheButtonAndItsFocus)
{
    signIn();
    accounts->addDevice(
        u"lin"_s, {{"device_id", "555555555"}, {"hostname", "Office PC"}, {"platform", "linux"}});
    runTask(auth->refreshDevices());
    DeviceDetailScreen* screen = open(deviceDirectoryKey(scope, u"555555555"_s));
    activate(&window);
    QWidget* star = action(screen, u"收藏"_s);
    ASSERT_NE(star, nullptr);
    star->setFocus(Qt::TabFocusReason);
    // Space activates the focused button from the keyboard. The wait ends once a button with the
    // favourite-on label exists.
    QTest::keyClick(star, Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return action(screen, u"已收藏"_s) != nullptr; }, 3000));
    settle();
    // Comparing pointers shows the button was relabelled in place. A rebuilt button would also
    // have lost the focus checked next.
    EXPECT_EQ(action(screen, u"已收藏"_s), star) << "the same button shows the new state";
    EXPECT_EQ(QApplication::focusWidget(), star);
    delete screen;
}

TEST_F(DeviceDetailScreenTest, OnlineAccountDeviceAndScreenshots)
{
    signIn();
    accounts->addDevice(
        u"lin"_s, {{"device_id", "555555555"}, {"hostname", "Office PC"}, {"platform", "linux"}});
    runTask(auth->refreshDevices());
    const QString key = deviceDirectoryKey(scope, u"555555555"_s);
    // Each theme and width pair is opened, checked and saved as a screenshot. The light theme is
    // restored after the loop, so later tests start from light.
    for (const auto& [name, theme] : {std::pair{u"light"_s, AppTheme::lightTheme()},
                                      std::pair{u"dark"_s, AppTheme::darkTheme()}}) {
        theme.applyTo(*qApp);
        for (const int width : {1100, 390}) {
            DeviceDetailScreen* screen = open(key, width);
            ASSERT_TRUE(screen->entry().has_value());
            EXPECT_EQ(info(screen, u"来源"_s), u"同一账号"_s);
            EXPECT_EQ(actionNames(screen),
                      (QStringList{u"远程控制"_s, u"文件传输"_s, u"收藏"_s, u"复制设备码"_s}));
            // Widths above 720 get the wide layout and narrower ones the narrow layout, so 1100
            // and 390 cover one of each.
            EXPECT_NE(
                screen->findChild<QWidget*>(width > 720 ? u"deviceWide"_s : u"deviceNarrow"_s),
                nullptr);
            QWidget* hero = screen->findChild<QWidget*>(u"deviceHero"_s);
            ASSERT_NE(hero, nullptr);
            EXPECT_EQ(button(screen, u"进入桌面"_s) != nullptr, true);
            const QImage shot = window.grab().toImage();
            EXPECT_TRUE(
                shot.save(screenshotDir() + u"/device_online_%1_%2.png"_s.arg(name).arg(width)));
            // grab returns device pixels, so the hero's logical point is scaled by the image's
            // device pixel ratio before sampling. A strong blue with a low red stands for the hero
            // colour in both themes.
            const QPoint corner = hero->mapTo(&window, QPoint(24, 12));
            const QColor pixel = shot.pixelColor(corner * shot.devicePixelRatio());
            EXPECT_GT(pixel.blue(), 200) << "the hero card is blue: " << pixel.name().toStdString();
            EXPECT_LT(pixel.red(), 120);
            delete screen;
        }
    }
    AppTheme::lightTheme().applyTo(*qApp);
}

TEST_F(DeviceDetailScreenTest, ABlockedDeviceShowsItsNameAndReasonInTheHero)
{
    signIn();
    // A Windows account device that the abilities rules do not allow to be controlled.
    accounts->addDevice(
        u"lin"_s, {{"device_id", "444444444"}, {"hostname", "书房电脑"}, {"platform", "windows"}});
    runTask(auth->refreshDevices());
    DeviceDetailScreen* screen = open(deviceDirectoryKey(scope, u"444444444"_s), 936);
    QWidget* hero = screen->findChild<QWidget*>(u"deviceHero"_s);
    ASSERT_NE(hero, nullptr);
    auto* hint = screen->findChild<TsLabel*>(u"deviceHeroHint"_s);
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text(), u"Windows 电脑暂不支持被远程控制"_s);
    QStringList shown;
    // Counts only labels that are visible, have a size and lie wholly inside the hero. Labels that
    // are hidden or clipped out of the card do not satisfy the expected list.
    for (TsLabel* label : hero->findChildren<TsLabel*>()) {
        if (label->isVisible() && !label->geometry().isEmpty() &&
            hero->rect().contains(label->geometry()))
            shown << label->text();
    }
    EXPECT_EQ(shown, (QStringList{u"Windows"_s, u"书房电脑"_s, u"Windows 电脑暂不支持被远程控制"_s}));
    window.grab().toImage().save(screenshotDir() + u"/device_blocked_light_936.png"_s);
    delete screen;
}

TEST_F(DeviceDetailScreenTest, AScreenReaderReadsTheStatusOfAComputerAndItsWake)
{
    signIn();
    // Binds the wake service and registers an online agent and a target for 333333333, so the
    // directory entry gains the wake target that the hero reads.
    runTask(wake->bindAccount(u"u-1"_s, u"https://wake.example"_s));
    const QString agent =
        wakeRig.service.addAgent({{"name", "客厅 Mac"}, {"online", true}, {"enabled", true}});
    wakeRig.service.addTarget({{"id", "t-1"},
                               {"name", "Tower"},
                               {"device_id", "333333333"},
                               {"mac", "AA:BB:CC:DD:EE:FF"},
                               {"agent_id", agent.toStdString()},
                               {"agent_online", true}});
    runTask(wake->refresh());
    const std::optional<DeviceDirectoryEntry> entry = entryFor(u"333333333"_s);
    ASSERT_TRUE(entry);
    DeviceDetailScreen* screen = open(entry->key);
    expectReadable(screen, {u"离线"_s, u"电脑已关机或休眠"_s, u"已开启远程开机"_s,
                            u"家中助手：客厅 Mac · 在线"_s});
    // After the click, the hero label changes to the waking text. Its hint and the wake pill must
    // then be exposed to accessibility as well.
    QTest::mouseClick(button(screen, u"远程开机"_s), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return button(screen, u"正在开机"_s) != nullptr; }, 5000));
    expectReadable(screen, {u"正在开机"_s, u"已发出开机信号，等待电脑启动…"_s,
                            u"正在发送开机信号"_s});
    const QList<AccessibleNode> nodes = accessibleNodes(screen);
    // The spinning ring must appear as a progress-bar node in the accessibility tree.
    EXPECT_TRUE(std::any_of(nodes.cbegin(), nodes.cend(), [](const AccessibleNode& n) {
        return n.role == QAccessible::ProgressBar;
    })) << "the spinning ring is a progress";
    (void)QTest::qWaitFor([&] { return !wake->busy(); }, 5000);
}

// A timed refresh of the account devices that adds a second device must keep the selected code
// text and the focus on the favourite button.
TEST_F(DeviceDetailScreenTest, TheAccountsPeriodicRefreshKeepsFocusAndASelection)
{
    signIn();
    accounts->addDevice(
        u"lin"_s, {{"device_id", "555555555"}, {"hostname", "Office PC"}, {"platform", "windows"}});
    runTask(auth->refreshDevices());
    const std::optional<DeviceDirectoryEntry> entry = entryFor(u"555555555"_s);
    ASSERT_TRUE(entry);
    DeviceDetailScreen* screen = open(entry->key);
    activate(&window);

    // The device code selected for copying, the focus on an action, and a
    // refresh of the account's devices that brings another one along.
    const QPointer<QLabel> code = screen->findChild<QLabel*>(u"info:设备码"_s);
    ASSERT_NE(code, nullptr);
    // The value reads "555 555 555", so selecting the first three characters gives "555", which is
    // what must remain selected.
    code->setSelection(0, 3);
    QWidget* favourite = action(screen, u"收藏"_s);
    ASSERT_NE(favourite, nullptr);
    const std::function<void()> kept = keepsFocus(favourite);
    accounts->addDevice(
        u"lin"_s, {{"device_id", "666666666"}, {"hostname", "Home PC"}, {"platform", "windows"}});
    // Advancing the fake clock by one refresh interval should trigger the refresh. The test waits
    // for the request count to rise instead of sleeping.
    const int before = requestsTo(u"/api/account/devices"_s);
    clock.advance(AuthProvider::refreshIntervalMs);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return requestsTo(u"/api/account/devices"_s) > before; }, 5000));
    settle();
    kept();
    ASSERT_TRUE(code);
    EXPECT_EQ(screen->findChild<QLabel*>(u"info:设备码"_s), code.data());
    EXPECT_EQ(code->selectedText(), u"555"_s);
}

TEST_F(DeviceDetailScreenTest, OfflineComputerWakesFromTheHeroCard)
{
    signIn();
    runTask(wake->bindAccount(u"u-1"_s, u"https://wake.example"_s));
    const QString agent =
        wakeRig.service.addAgent({{"name", "客厅 Mac"}, {"online", true}, {"enabled", true}});
    const QString targetId = wakeRig.service.addTarget({{"id", "t-1"},
                                                        {"name", "Tower"},
                                                        {"device_id", "333333333"},
                                                        {"mac", "AA:BB:CC:DD:EE:FF"},
                                                        {"agent_id", agent.toStdString()},
                                                        {"agent_online", true}});
    runTask(wake->refresh());
    const std::optional<DeviceDirectoryEntry> entry = entryFor(u"333333333"_s);
    ASSERT_TRUE(entry && entry->wake);
    for (const auto& [name, theme] : {std::pair{u"light"_s, AppTheme::lightTheme()},
                                      std::pair{u"dark"_s, AppTheme::darkTheme()}}) {
        theme.applyTo(*qApp);
        for (const int width : {1100, 390}) {
            DeviceDetailScreen* screen = open(entry->key, width);
            ASSERT_NE(button(screen, u"远程开机"_s), nullptr);
            EXPECT_EQ(screen->findChild<TsLabel*>(u"deviceHeroHint"_s)->text(),
                      u"电脑已关机或休眠"_s);
            EXPECT_EQ(screen->findChild<TsLabel*>(u"deviceWakeHelperLine"_s)->text(),
                      u"家中助手：客厅 Mac · 在线"_s);
            const QImage shot = window.grab().toImage();
            EXPECT_TRUE(
                shot.save(screenshotDir() + u"/device_wake_%1_%2.png"_s.arg(name).arg(width)));
            // Samples six pixels in from the hero button's left edge, at half its height, scaled
            // to device pixels. It must equal the palette's power colour in both themes.
            QWidget* power = screen->findChild<QWidget*>(u"deviceHeroButton"_s);
            const QColor pixel = shot.pixelColor(
                power->mapTo(&window, QPoint(6, power->height() / 2)) * shot.devicePixelRatio());
            EXPECT_EQ(pixel.rgb(), TsPalette::of(screen).power.rgb()) << pixel.name().toStdString();
            delete screen;
        }
    }
    AppTheme::lightTheme().applyTo(*qApp);

    DeviceDetailScreen* screen = open(entry->key);
    // The wake menu item navigates to the wake page. The hero button itself sends the request.
    trigger(screen, u"wake"_s);
    EXPECT_EQ(navigator.calls(), QStringList{u"push /wake"_s});
    QTest::mouseClick(button(screen, u"远程开机"_s), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return button(screen, u"正在开机"_s) != nullptr; }, 5000));
    // While waking, the hero button and the wake action are both disabled and the ring is shown,
    // so the user cannot send a second request.
    EXPECT_FALSE(button(screen, u"正在开机"_s)->isEnabled());
    EXPECT_NE(screen->findChild<QWidget*>(u"deviceHeroRing"_s), nullptr);
    EXPECT_FALSE(action(screen, u"远程开机"_s)->isEnabled());
    const auto pill = [&] {
        auto* view = screen->findChild<TsStatusPill*>(u"wakePill"_s);
        return view != nullptr ? view->label() : QString();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pill().isEmpty(); }, 5000));
    EXPECT_EQ(pill(), u"正在发送开机信号"_s);
    const QList<FakeWakeService::Json> requests = wakeRig.service.requestsOf(targetId);
    // Exactly one request must have reached the fake service. Its id is used to move it on to
    // "sent".
    ASSERT_EQ(requests.size(), 1);
    wakeRig.service.setRequestPhase(
        QString::fromStdString(requests.first()["id"].get<std::string>()), u"sent"_s);
    // Polls at most 40 times, advancing the fake clock a second each time and waiting 20 real
    // milliseconds so status polling can run, until the pill shows the sent text.
    for (int i = 0; i < 40 && pill() != u"已发出，等待电脑上线"_s; ++i) {
        clock.advance(1000);
        QTest::qWait(20);
        settle();
    }
    EXPECT_EQ(pill(), u"已发出，等待电脑上线"_s);
    delete screen;
    (void)QTest::qWaitFor([&] { return !wake->busy(); }, 5000);
}

} // namespace
} // namespace tessivo::test
