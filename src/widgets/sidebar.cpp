/*
 * Lays out the shell's side column: the brand, three destinations, a scrolling device list, then
 * settings and the account at the bottom. Nav and account taps go out through goBranch, and device
 * taps go out through go with the device's path. The current branch and path come back in through
 * setNavigation, and applySelection pushes them to every row. setExpanded narrows the column and
 * hides the brand name. Whenever the devices or the width change, rebuildDevices recreates the
 * device items from m_devices.
 */
#include "widgets/sidebar.h"

#include "ui/ts_divider.h"
#include "ui/ts_label.h"
#include "widgets/account_item.h"
#include "widgets/device_item.h"
#include "widgets/device_rules.h"
#include "widgets/nav_item.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {
// Side of the brand mark in pixels, used both for the label size and for the pixmap it asks for.
constexpr int kBrandMarkSize = 30;

QLabel* brandMark(QWidget* parent)
{
    auto* mark = new QLabel(parent);
    mark->setObjectName(u"brandMark"_s);
    mark->setFixedSize(kBrandMarkSize, kBrandMarkSize);
    // QIcon picks the 60 by 60 copy on 2x screens.
    const QIcon icon(u":/assets/brand/mark.png"_s);
    mark->setPixmap(icon.pixmap(QSize(kBrandMarkSize, kBrandMarkSize)));
    mark->setScaledContents(true);
    return mark;
}
} // namespace

Sidebar::Sidebar(std::function<void(int)> goBranch, std::function<void(const QString&)> go,
                 QWidget* parent)
    : QWidget(parent), m_goBranch(std::move(goBranch)), m_go(std::move(go))
{
    setObjectName(u"sidebar"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 18, 12, 14);
    column->setSpacing(4);

    auto* brand = new QWidget(this);
    auto* brandRow = new QHBoxLayout(brand);
    brandRow->setContentsMargins(8, 0, 8, 14);
    brandRow->setSpacing(10);
    brandRow->addWidget(brandMark(brand));
    auto* name = new TsLabel(u"Tessivo"_s, TsTextRole::titleLarge, brand);
    name->setFontOverride(0, 700);
    m_brandName = name;
    brandRow->addWidget(name, 1);
    column->addWidget(brand);
    m_brandRow = brandRow;

    // Returns a tap handler for one branch index. The empty check lets the sidebar work when no
    // branch switch was given.
    auto toBranch = [this](int branch) {
        return [this, branch] {
            if (m_goBranch)
                m_goBranch(branch);
        };
    };
    // The order fixes the indexes. These are branches 0 to 2, and settings, appended further down,
    // is 3, which matches navItem and the loop in applySelection.
    m_nav << new NavItem(u"设备"_s, TsIcon::devices, TsIcon::devicesFilled, toBranch(0), this)
          << new NavItem(u"远程协助"_s, TsIcon::headset, TsIcon::headsetFilled, toBranch(1), this)
          << new NavItem(u"远程开机"_s, TsIcon::power, TsIcon::powerFilled, toBranch(2), this);
    for (NavItem* item : m_nav)
        column->addWidget(item);

    // The expanding box takes the spare height, so settings and the account sit at the bottom even
    // when the list is hidden.
    m_deviceBox = new QWidget(this);
    m_deviceBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* box = new QVBoxLayout(m_deviceBox);
    box->setContentsMargins(0, 14, 0, 6);
    box->setSpacing(4);
    m_caption = new TsLabel(u"我的设备"_s, TsTextRole::labelMedium, m_deviceBox);
    m_caption->setColor(&TsPalette::textTertiary);
    m_caption->setContentsMargins(12, 0, 0, 0);
    box->addWidget(m_caption);
    m_scroll = new QScrollArea(m_deviceBox);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    m_list = new QVBoxLayout(list);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(2);
    // The trailing stretch keeps the device items packed at the top, and rebuildDevices inserts
    // items just above it.
    m_list->addStretch(1);
    m_scroll->setWidget(list);
    list->setAutoFillBackground(false);
    box->addWidget(m_scroll, 1);
    column->addWidget(m_deviceBox, 1);

    column->addWidget(new TsDivider(0, Qt::Horizontal, this));
    m_nav << new NavItem(u"设置"_s, TsIcon::settings, TsIcon::settingsFilled, toBranch(3), this);
    column->addWidget(m_nav.back());
    // The account goes through the same branch switch, using its own index.
    m_account = new AccountItem(toBranch(kAccountBranch), this);
    column->addWidget(m_account);

    // The column starts expanded, since m_expanded defaults to true. The next two calls fill the
    // list and apply the default branch 0 and path "/".
    setFixedWidth(sidebarWidth(true));
    rebuildDevices();
    applySelection();
}

NavItem* Sidebar::navItem(int branch) const
{
    // Bounds check: with four items, both 4 and -1 give nullptr.
    return branch >= 0 && branch < m_nav.size() ? m_nav[branch] : nullptr;
}

bool Sidebar::showsDeviceList() const
{
    // False both when collapsed and when there are no devices to list.
    return m_expanded && !m_deviceItems.isEmpty();
}

void Sidebar::setExpanded(bool expanded)
{
    // The state is unchanged, so there is nothing to redo.
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    setFixedWidth(sidebarWidth(expanded));
    m_brandName->setVisible(expanded);
    m_brandRow->setAlignment(expanded ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
    // When collapsed the side margins drop to 0, so the mark centres in the narrow column.
    m_brandRow->setContentsMargins(expanded ? 8 : 0, 0, expanded ? 8 : 0, 14);
    for (NavItem* item : m_nav)
        item->setExpanded(expanded);
    m_account->setExpanded(expanded);
    // The list is rebuilt rather than resized, because a collapsed sidebar keeps no device items.
    rebuildDevices();
}

void Sidebar::setNavigation(int branch, const QString& path)
{
    m_branch = branch;
    m_path = path;
    applySelection();
}

void Sidebar::setDevices(const QList<SidebarDevice>& primary)
{
    // The comparison is made after trimming, so an unchanged result skips a rebuild that would
    // recreate every item.
    const QList<SidebarDevice> shown = sidebarDeviceList(primary);
    if (shown == m_devices)
        return;
    m_devices = shown;
    rebuildDevices();
}

void Sidebar::setAccount(const AccountItemView& view)
{
    m_account->setView(view);
}

void Sidebar::rebuildDevices()
{
    // Later: a refresh may come from inside one of these items' own tap.
    for (DeviceItem* item : std::as_const(m_deviceItems)) {
        // The item is hidden at once, because deleteLater only deletes it once control is back in
        // the event loop.
        item->hide();
        item->deleteLater();
    }
    m_deviceItems.clear();
    // Collapsed there is no room for names; the box stays as the space
    // that pushes settings and the account down.
    if (m_expanded) {
        for (const SidebarDevice& device : m_devices) {
            auto* item = new DeviceItem(
                device,
                [this, path = devicePath(device.key)] {
                    if (m_go)
                        m_go(path);
                },
                m_scroll->widget());
            // count() - 1 is the stretch's index, so each new item lands just above the stretch
            // and after the one added before it.
            m_list->insertWidget(m_list->count() - 1, item);
            m_deviceItems.append(item);
        }
    }
    const bool shown = showsDeviceList();
    m_caption->setVisible(shown);
    m_scroll->setVisible(shown);
    // The new items must take on the current path's selection, so the selection is applied again.
    applySelection();
}

void Sidebar::applySelection()
{
    for (int branch = 0; branch < m_nav.size(); ++branch)
        m_nav[branch]->setSelected(navItemSelected(branch, m_branch, m_path));
    m_account->setSelected(accountItemSelected(m_branch));
    for (DeviceItem* item : m_deviceItems)
        item->setSelected(deviceItemSelected(m_path, item->device()));
}

void Sidebar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Fills the whole rect with the palette's sidebar colour on every paint.
    painter.fillRect(rect(), TsPalette::of(this).sidebar);
}

} // namespace tessivo
