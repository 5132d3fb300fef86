/*
 * Checks that the app's custom widgets expose themselves through Qt's QAccessible interfaces. Each
 * widget is tested for its role, its name, its selected or checked state, and a press action that
 * does what a click does. Small helpers fetch an interface, list its action names, fire the press
 * action and read the selected flag. Table-driven cases set a navigation state on the sidebar or
 * the phone bar and check that exactly the expected entry reads as selected. Painted status
 * widgets are checked for their spoken name and role, and the progress ring for a value interface.
 */
#include "support/fake_clock.h"
#include "ui/ts_action_button.h"
#include "ui/ts_card.h"
#include "ui/ts_device_glyph.h"
#include "ui/ts_progress_ring.h"
#include "ui/ts_status_pill.h"
#include "ui/ts_segmented_button.h"
#include "ui/ts_switch.h"
#include "ui/ts_tile.h"
#include "widgets/account_item.h"
#include "widgets/canvas_badge.h"
#include "widgets/connection_timer.h"
#include "widgets/device_item.h"
#include "widgets/main_shell_bottom_bar.h"
#include "widgets/nav_item.h"
#include "widgets/sidebar.h"

#include <QAccessible>
#include <QLabel>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tessivo;

namespace {

// The standard press action name; action lists are compared against it as strings.
const QString kPress = QAccessibleActionInterface::pressAction();

QAccessibleInterface* accessible(QObject* object)
{
    // Qt returns null when no interface can be made for the object, which is why the callers
    // assert on the result before using it.
    return QAccessible::queryAccessibleInterface(object);
}

QStringList actionsOf(QAccessibleInterface* iface)
{
    // A null interface, or one without actions, yields an empty list, so the checks read "no
    // press" instead of crashing.
    return iface && iface->actionInterface() ? iface->actionInterface()->actionNames()
                                             : QStringList();
}

// gtest ASSERT macros return only from this void helper, so a failure is recorded but the calling
// test goes on.
void press(QAccessibleInterface* iface)
{
    ASSERT_NE(iface, nullptr);
    ASSERT_NE(iface->actionInterface(), nullptr);
    iface->actionInterface()->doAction(kPress);
}

bool selectedOf(QAccessibleInterface* iface)
{
    // The caller must pass a non-null interface; there is no check here.
    return iface->state().selected;
}

} // namespace

TEST(TsAccessibility, SidebarItemsAreTabsWithPressAndTheCurrentOneSelected)
{
    QList<int> wentTo;
    QStringList opened;
    // The first callback records each branch navigated to and the second each path opened. The
    // press checks at the end read these lists.
    Sidebar sidebar([&](int branch) { wentTo << branch; }, [&](const QString& p) { opened << p; });
    sidebar.setDevices({{u"dev-1"_s, {}, u"书房电脑"_s, true}, {u"dev-2"_s, {}, u"客厅"_s, false}});
    sidebar.setAccount({u"小王"_s, u"小"_s, false});

    struct Case {
        int branch;
        QString path;
        int selectedNav; // -1: none
        bool accountSelected;
        int selectedDevice; // -1: none
    };
    // Each row sets a branch and path, then names the single nav item, account entry or device
    // that should read as selected. "/me" on branch 4 selects the account and no nav item.
    const Case cases[] = {
        {0, u"/"_s, 0, false, -1},
        {1, u"/assist"_s, 1, false, -1},
        {3, u"/settings"_s, 3, false, -1},
        {4, u"/me"_s, -1, true, -1},
        // On a device page the device entry is the current one, not "设备".
        {0, u"/device/dev-2"_s, -1, false, 1},
    };
    for (const Case& c : cases) {
        sidebar.setNavigation(c.branch, c.path);
        // Nav items exist for branches 0 to 3; branch 4 is represented by the account entry.
        for (int b = 0; b < 4; ++b) {
            QAccessibleInterface* nav = accessible(sidebar.navItem(b));
            ASSERT_NE(nav, nullptr);
            EXPECT_EQ(nav->role(), QAccessible::PageTab) << b;
            EXPECT_EQ(nav->text(QAccessible::Name), sidebar.navItem(b)->label());
            EXPECT_TRUE(actionsOf(nav).contains(kPress)) << b;
            EXPECT_TRUE(nav->state().selectable);
            // -1 matches no index, so in that case every nav item must read as unselected.
            EXPECT_EQ(selectedOf(nav), b == c.selectedNav) << c.path.toStdString() << " item " << b;
        }
        QAccessibleInterface* account = accessible(sidebar.accountItem());
        EXPECT_EQ(account->role(), QAccessible::PageTab);
        EXPECT_EQ(account->text(QAccessible::Name), u"小王"_s);
        EXPECT_EQ(selectedOf(account), c.accountSelected) << c.path.toStdString();
        // Device rows are list items, not tabs, but they are selectable the same way.
        const QList<DeviceItem*> devices = sidebar.deviceItems();
        ASSERT_EQ(devices.size(), 2);
        for (int i = 0; i < devices.size(); ++i) {
            QAccessibleInterface* device = accessible(devices[i]);
            EXPECT_EQ(device->role(), QAccessible::ListItem);
            EXPECT_TRUE(actionsOf(device).contains(kPress));
            EXPECT_EQ(selectedOf(device), i == c.selectedDevice) << c.path.toStdString();
        }
    }

    // The press action does what a click does.
    press(accessible(sidebar.navItem(2)));
    // Pressing the account entry reports branch 4.
    press(accessible(sidebar.accountItem()));
    // Pressing a device opens its path instead of reporting a branch.
    press(accessible(sidebar.deviceItems().at(0)));
    // Only nav item 2 and the account entry reported branches, so the list holds exactly 2 and 4.
    EXPECT_EQ(wentTo, (QList<int>{2, 4}));
    EXPECT_EQ(opened, QStringList{u"/device/dev-1"_s});
}

TEST(TsAccessibility, KitControlsTakeTheirRoleStateAndPressAction)
{
    int taps = 0;
    const auto tap = [&] { ++taps; };

    TsTile tile(TsIcon::history, u"连接记录"_s, std::nullopt, nullptr, tap);
    TsCard inertCard(new QLabel(u"说明"_s));
    // The empty action leaves this button disabled.
    TsActionButton disabledAction(TsIcon::power, u"开机"_s, {}, TsTone::power);
    TsSwitch on(true);

    QAccessibleInterface* tileIface = accessible(&tile);
    EXPECT_EQ(tileIface->role(), QAccessible::Button);
    EXPECT_TRUE(actionsOf(tileIface).contains(kPress));
    press(tileIface);
    EXPECT_EQ(taps, 1);

    // Without an action (or disabled) there is nothing to press.
    EXPECT_FALSE(actionsOf(accessible(&inertCard)).contains(kPress));
    QAccessibleInterface* dimmed = accessible(&disabledAction);
    EXPECT_FALSE(actionsOf(dimmed).contains(kPress));
    // This interface lists no press, so firing it changes nothing; taps still shows only the
    // tile's press.
    press(dimmed);
    EXPECT_EQ(taps, 1);

    QAccessibleInterface* switchIface = accessible(&on);
    EXPECT_EQ(switchIface->role(), QAccessible::CheckBox);
    EXPECT_TRUE(switchIface->state().checkable);
    EXPECT_TRUE(switchIface->state().checked);
    // The same interface pointer reports the new unchecked state right after the press.
    press(switchIface);
    EXPECT_FALSE(on.isChecked());
    EXPECT_FALSE(switchIface->state().checked);
    // Once the switch is disabled, a press leaves it unchecked.
    on.setEnabled(false);
    press(switchIface);
    EXPECT_FALSE(on.isChecked());
}

TEST(TsAccessibility, PhoneBarDestinationsAreTabsSelectedByBranch)
{
    QList<int> wentTo;
    MainShellBottomBar bar([&](int branch) { wentTo << branch; });
    // Branches 2, 3 and 4 all live under "我的".
    const struct {
        int branch;
        int selected;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 2}};
    for (const auto& c : cases) {
        bar.setBranch(c.branch);
        for (int i = 0; i < 3; ++i) {
            QAccessibleInterface* destination = accessible(bar.destination(i));
            EXPECT_EQ(destination->role(), QAccessible::PageTab);
            EXPECT_EQ(selectedOf(destination), i == c.selected) << c.branch << " " << i;
        }
    }
    EXPECT_EQ(accessible(bar.destination(2))->text(QAccessible::Name), u"我的"_s);
    // Pressing destination 2 reports branch 4, not 2; destination indices are not branch numbers.
    press(accessible(bar.destination(2)));
    EXPECT_EQ(wentTo, QList<int>{4});
}

TEST(TsAccessibility, PaintedStatusesAreReadByNameInTheirRole)
{
    TsStatusPill pill(u"在线"_s, TsTone::online);
    TsDeviceGlyph glyph(u"darwin"_s, false);
    TsDeviceGlyph unknownState(u"Windows 11"_s, std::nullopt);
    CanvasBadge badge;
    badge.setContent(CanvasBadge::Indicator::progressRing, u"正在连接…"_s);
    test::FakeClock clock;
    // The timer starts 65 s before the fake clock's now, and 65 s reads as 00:01:05.
    ConnectionTimer timer(clock.now().addSecs(-65), clock);
    // The glyph name joins a platform name and a status word with " · ". "darwin" is read as macOS
    // and "Windows 11" as Windows; with no online value, only the platform is spoken.
    const struct {
        QWidget* widget;
        QString name;
        QAccessible::Role role;
    } cases[] = {
        {&pill, u"在线"_s, QAccessible::StaticText},
        {&glyph, u"macOS · 离线"_s, QAccessible::Graphic},
        {&unknownState, u"Windows"_s, QAccessible::Graphic},
        {&badge, u"正在连接…"_s, QAccessible::StaticText},
        {&timer, u"00:01:05"_s, QAccessible::StaticText},
    };
    for (const auto& c : cases) {
        QAccessibleInterface* iface = accessible(c.widget);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->text(QAccessible::Name), c.name);
        EXPECT_EQ(iface->role(), c.role) << c.name.toStdString();
    }
    // A new state is read as soon as it shows.
    pill.setStatus(u"正在开机"_s, TsTone::power);
    glyph.setDevice(u"darwin"_s, true);
    // The names follow the new state without re-querying the widgets' setup.
    EXPECT_EQ(accessible(&pill)->text(QAccessible::Name), u"正在开机"_s);
    EXPECT_EQ(accessible(&glyph)->text(QAccessible::Name), u"macOS · 在线"_s);

    // A ring is a progress whose value is its fraction, none while it spins.
    TsProgressRing ring;
    QAccessibleInterface* progress = accessible(&ring);
    EXPECT_EQ(progress->role(), QAccessible::ProgressBar);
    ASSERT_NE(progress->valueInterface(), nullptr);
    // A fresh ring has no value, so currentValue is an invalid QVariant.
    EXPECT_FALSE(progress->valueInterface()->currentValue().isValid());
    ring.setValue(0.4);
    // A fraction of 0.4 is reported as 40 out of a maximum of 100.
    EXPECT_EQ(progress->valueInterface()->currentValue().toInt(), 40);
    EXPECT_EQ(progress->valueInterface()->maximumValue().toInt(), 100);
}
