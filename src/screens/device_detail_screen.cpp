/*
 * Shows one device, found by key in the device directory. It binds to its `HolderContext` as soon
 * as one is reachable, which may be in the constructor or on a later event. From then on,
 * directory and connecting-device changes schedule a rebuild through `m_rebuild`. `rebuild` reads
 * the directory again and finds the entry. It builds the widget tree only the first time or when
 * the layout switches between wide and narrow; otherwise it updates the existing cards through
 * `showDevice`. A missing entry swaps in a not-found view. Menu items and buttons start their work
 * as coroutines through `spawn`.
 */
#include "screens/device_detail_screen.h"

#include "flows/device_abilities.h"
#include "flows/device_actions.h"
#include "providers/holder_context.h"
#include "providers/wake_provider.h"
#include "screens/device_detail_cards.h"
#include "screens/my_devices_rules.h"
#include "ui/ts_empty_state.h"
#include "ui/ts_label.h"
#include "ui/ts_page.h"
#include "ui/ts_palette.h"
#include "ui/ts_section_header.h"
#include "ui/ts_status_pill.h"
#include "ui/ts_style.h"
#include "utils/navigator.h"
#include "utils/spawn.h"
#include "widgets/page_app_bar.h"
#include "widgets/snack_bar.h"
#include "widgets/snack_bar_host.h"

#include <QAction>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <chrono>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {
// One text serves every favourite failure: the menu item, the action button and forget.
const QString kFavouriteFailed = u"常用设备保存失败"_s;
} // namespace

DeviceDetailScreen::DeviceDetailScreen(QString deviceKey, QWidget* parent)
    : QWidget(parent), m_key(std::move(deviceKey))
{
    setObjectName(u"deviceDetailScreen"_s);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // The hero's label and busy state depend on which device is connecting, so a change in that
    // schedules a refresh.
    connect(&connectingDevice(), &ConnectingDevice::changed, this,
            [this] { m_rebuild.schedule(); });
    bind();
}

DeviceDetailScreen::~DeviceDetailScreen() = default;

bool DeviceDetailScreen::event(QEvent* event)
{
    // A context may arrive after construction, so binding is tried again on the events that can
    // bring it.
    if (!m_bound && HolderContext::mayHaveArrived(event)) {
        bind();
    }
    // A resize that crosses the wide/narrow threshold needs a new widget tree; it is only
    // scheduled, and only while a device is shown.
    if (event->type() == QEvent::Resize && m_entry) {
        const bool wide = TsPage::wide(this);
        if (wide != property("wideLayout").toBool()) {
            m_rebuild.schedule();
        }
    }
    return QWidget::event(event);
}

void DeviceDetailScreen::bind()
{
    HolderContext* context = HolderContext::of(this);
    // Without a context the screen still rebuilds, and the directory is then empty. Once bound,
    // this returns at once, so the provider and watcher are set up only once.
    if (m_bound || context == nullptr) {
        if (!m_bound) {
            rebuild();
        }
        return;
    }
    m_bound = true;
    m_wake = context->read<WakeProvider>();
    m_directory = watchDeviceDirectory(this, [this] { m_rebuild.schedule(); });
    rebuild();
}

void DeviceDetailScreen::rebuild()
{
    // A scheduled rebuild is cancelled first, because this one already does its work.
    m_rebuild.cancel();
    HolderContext* context = HolderContext::of(this);
    m_directory = context != nullptr ? deviceDirectory(*context) : QList<DeviceDirectoryEntry>();
    m_entry = findDeviceEntry(m_directory, m_key);
    if (!m_entry) {
        // A null `m_hero` with a non-null `m_view` means the not-found view is already up, so it
        // is kept rather than made again.
        if (m_view == nullptr || m_hero != nullptr) {
            showNotFound();
        }
        return;
    }
    const bool wide = TsPage::wide(this);
    if (m_hero == nullptr || wide != property("wideLayout").toBool()) {
        buildDevice(wide);
    }
    showDevice(*m_entry);
}

void DeviceDetailScreen::showNotFound()
{
    // Deleting the view deletes every card under it. Clearing the pointers makes a null `m_hero`
    // the mark of the not-found state.
    delete m_view;
    m_title = nullptr;
    m_pill = nullptr;
    m_menu = nullptr;
    m_hero = nullptr;
    m_actions = nullptr;
    m_info = nullptr;
    m_wakeSection = nullptr;
    m_wakeCard = nullptr;
    m_reason = nullptr;
    m_view = new QWidget(this);
    m_view->setObjectName(u"deviceNotFound"_s);
    auto* column = new QVBoxLayout(m_view);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new PageAppBar(QString(), nullptr, {}, m_view));
    auto* back = new QPushButton(u"返回设备列表"_s);
    back->setAccessibleName(u"返回设备列表"_s);
    TsStyle::setButtonKind(back, TsButtonKind::filled);
    connect(back, &QPushButton::clicked, this, [this] {
        HolderContext* context = HolderContext::of(this);
        if (context != nullptr && context->navigator() != nullptr) {
            context->navigator()->go(u"/"_s);
        }
    });
    column->addWidget(new TsEmptyState(TsIcon::devicesOther, u"找不到这台设备"_s,
                                       u"它可能已从账号或收藏中移除。"_s, back, m_view));
    column->addStretch(1);
    m_layout->addWidget(m_view);
}

void DeviceDetailScreen::buildDevice(bool wide)
{
    // Made anew only for another layout (a resize), never for a notification.
    delete m_view;
    // Stores the layout the tree was built for; `event` and `rebuild` compare against it.
    setProperty("wideLayout", wide);
    m_view = new QWidget(this);
    m_view->setObjectName(u"deviceView"_s);
    auto* column = new QVBoxLayout(m_view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* title = new QWidget;
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(10);
    m_title = new TsLabel(m_entry->name, TsTextRole::titleMedium, title);
    m_title->setObjectName(u"deviceTitle"_s);
    titleRow->addWidget(m_title, 0);
    m_pill = new TsStatusPill(QString(), TsTone::neutral, true, title);
    m_pill->setObjectName(u"deviceStatusPill"_s);
    titleRow->addWidget(m_pill, 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    column->addWidget(new PageAppBar(m_entry->name, title, {buildMenu()}, m_view));

    auto* scroll = new QScrollArea(m_view);
    scroll->setObjectName(u"deviceScroll"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* outer = new QVBoxLayout(body);
    outer->setContentsMargins(16, 8, 16, 24);
    outer->setSpacing(12);
    auto* content = new QWidget(body);
    content->setObjectName(wide ? u"deviceWide"_s : u"deviceNarrow"_s);
    content->setMaximumWidth(1080);
    m_hero = new DeviceHeroCard([this](DeviceHeroView::Control control) {
        runHero(control == DeviceHeroView::Control::wake);
    });
    m_actions = new DeviceActionsCard([this](const QString& role) { runAction(role); });
    m_info = new DeviceInfoCard;
    m_wakeCard = new DeviceWakeCard;
    m_wakeSection = new QWidget;
    auto* wakeColumn = new QVBoxLayout(m_wakeSection);
    wakeColumn->setContentsMargins(0, 0, 0, 0);
    wakeColumn->setSpacing(12);
    // Only the narrow layout puts a section header above the wake card.
    if (!wide) {
        wakeColumn->addWidget(new TsSectionHeader(u"远程开机"_s));
    }
    wakeColumn->addWidget(m_wakeCard);
    if (wide) {
        auto* columns = new QHBoxLayout(content);
        columns->setContentsMargins(0, 0, 0, 0);
        columns->setSpacing(16);
        auto* left = new QVBoxLayout;
        left->setSpacing(12);
        left->addWidget(m_hero);
        left->addWidget(m_actions);
        left->addStretch(1);
        auto* right = new QVBoxLayout;
        right->setSpacing(12);
        right->addWidget(m_wakeSection);
        right->addWidget(m_info);
        right->addStretch(1);
        // In the wide layout, the hero and actions take three fifths of the width, and the wake
        // section and info take two fifths.
        columns->addLayout(left, 3);
        columns->addLayout(right, 2);
    } else {
        auto* list = new QVBoxLayout(content);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(12);
        list->addWidget(m_hero);
        list->addWidget(m_actions);
        list->addWidget(m_wakeSection);
        list->addWidget(new TsSectionHeader(u"设备信息"_s));
        list->addWidget(m_info);
    }
    // Centred, as wide as the window up to 1080.
    auto* centre = new QHBoxLayout;
    centre->addStretch(0);
    centre->addWidget(content, 1);
    centre->addStretch(0);
    outer->addLayout(centre);
    // The blocked reason sits below the cards, outside the 1080 px column, and is centred.
    m_reason = new TsLabel(QString(), TsTextRole::bodySmall, body);
    m_reason->setObjectName(u"deviceBlockedReason"_s);
    m_reason->setColor(&TsPalette::textSecondary);
    m_reason->setAlignment(Qt::AlignHCenter);
    outer->addWidget(m_reason);
    outer->addStretch(1);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);
    m_layout->addWidget(m_view);
}

void DeviceDetailScreen::showDevice(const DeviceDirectoryEntry& entry)
{
    const DeviceAbilities abilities = deviceAbilitiesOf(this, entry);
    const DeviceStatus status = m_wake ? deviceStatus(entry, *m_wake) : DeviceStatus{};
    // A wake counts as in progress when the status tone is the power tone. Without a wake
    // provider, the status is the default and wake is neither in progress nor busy.
    const bool waking = status.tone == TsTone::power;
    const bool wakeBusy = m_wake && m_wake->busy();
    m_title->setText(entry.name);
    m_pill->setStatus(status.label, status.tone);
    updateMenu(entry);
    m_hero->display(entry, deviceHeroView(entry, abilities, waking, wakeBusy, connectingDevice().key()));
    m_actions->display(deviceActionViews(entry, abilities, wakeBusy, waking), entry.favorite);
    m_info->display(deviceInfoRows(entry));
    // The whole wake section, header included, is hidden for a device without a wake target.
    m_wakeSection->setVisible(entry.wake.has_value());
    if (entry.wake) {
        const WakeTarget& target = *entry.wake;
        m_wakeCard->display(
            target.setupComplete,
            deviceWakeHelperLine(target, m_wake ? m_wake->agents() : QList<WakeAgent>()),
            wakeCardPill(entry.online, m_wake ? m_wake->latestRequestForTarget(target) : std::nullopt),
            wakeShowsNoHelperNote(target, entry.online));
    }
    // The reason is shown for any other device whose control is blocked, but never for this device
    // itself.
    const bool reason = abilities.controlBlockedReason && !abilities.isSelf;
    m_reason->setText(reason ? *abilities.controlBlockedReason : QString());
    m_reason->setVisible(reason);
}

QWidget* DeviceDetailScreen::buildMenu()
{
    auto* more = PageAppBar::iconAction(TsIcon::moreHoriz, u"更多"_s);
    more->setObjectName(u"deviceMore"_s);
    // The menu is parented to the button, so it goes when the view is deleted. It pops up at the
    // button's bottom-left corner.
    m_menu = new QMenu(more);
    m_menu->setObjectName(u"deviceMenu"_s);
    connect(more, &QPushButton::clicked, more, [more, menu = m_menu] {
        menu->popup(more->mapToGlobal(QPoint(0, more->height())));
    });
    return more;
}

void DeviceDetailScreen::updateMenu(const DeviceDirectoryEntry& entry)
{
    // Items are kept by value, so an open menu stays open and in place.
    const QStringList values = deviceMenuValues(entry);
    // First, actions whose value is no longer wanted are removed and deleted later.
    for (QAction* action : m_menu->actions()) {
        if (!values.contains(action->data().toString())) {
            m_menu->removeAction(action);
            action->deleteLater();
        }
    }
    for (int i = 0; i < values.size(); ++i) {
        const QString& value = values[i];
        QAction* action = nullptr;
        for (QAction* existing : m_menu->actions()) {
            if (existing->data().toString() == value) {
                action = existing;
            }
        }
        if (action == nullptr) {
            action = new QAction(m_menu);
            action->setData(value);
            // The handler reads `m_entry` when it runs, so the item acts on the latest entry, not
            // the one it was built for.
            connect(action, &QAction::triggered, this, [this, value] {
                if (!m_entry) {
                    return;
                }
                if (value == u"favorite"_s) {
                    spawn(toggleFavorite(this, *m_entry), u"toggle favourite"_s,
                          snackBarFailure(this, kFavouriteFailed));
                } else if (value == u"wake"_s) {
                    HolderContext* context = HolderContext::of(this);
                    if (context != nullptr && context->navigator() != nullptr) {
                        context->navigator()->push(u"/wake"_s);
                    }
                } else {
                    forget(*m_entry);
                }
            });
            const QList<QAction*> now = m_menu->actions();
            // A new action goes in front of the one now at position i, which keeps the values'
            // order. For example, with [favorite] present and forget at i = 1, it is appended.
            m_menu->insertAction(i < now.size() ? now[i] : nullptr, action);
        }
        // The text is set on every update, so the favourite item follows the current state.
        action->setText(value == u"favorite"_s ? (entry.favorite ? u"取消收藏"_s : u"收藏"_s)
                        : value == u"wake"_s   ? u"远程开机设置"_s
                                               : u"从列表移除"_s);
    }
}

void DeviceDetailScreen::runHero(bool wake)
{
    if (!m_entry) {
        return;
    }
    // A wake press on an entry without a target does nothing.
    if (wake && m_entry->wake) {
        spawn(wakeDevice(this, *m_entry->wake), u"wake device"_s);
    } else if (!wake) {
        spawn(connectToDevice(this, *m_entry), u"connect device"_s);
    }
}

void DeviceDetailScreen::runAction(const QString& role)
{
    if (!m_entry) {
        return;
    }
    const DeviceDirectoryEntry entry = *m_entry;
    if (role == u"远程控制"_s) {
        spawn(connectToDevice(this, entry), u"connect device"_s);
    } else if (role == u"文件传输"_s) {
        spawn(connectToDevice(this, entry, true), u"connect files"_s);
    } else if (role == u"远程开机"_s) {
        if (entry.wake) {
            spawn(wakeDevice(this, *entry.wake), u"wake device"_s);
        }
    } else if (role == u"复制设备码"_s) {
        QGuiApplication::clipboard()->setText(entry.deviceId);
        if (SnackBarHost* host = SnackBarHost::forView(this)) {
            host->show(u"设备码已复制"_s, std::chrono::seconds(4));
        }
    } else {
        spawn(toggleFavorite(this, entry), u"toggle favourite"_s,
              snackBarFailure(this, kFavouriteFailed));
    }
}

void DeviceDetailScreen::forget(const DeviceDirectoryEntry& entry)
{
    spawn(
        [](QPointer<DeviceDetailScreen> self, DeviceDirectoryEntry entry) -> QCoro::Task<> {
            co_await toggleFavorite(self, entry);
            if (!self) {
                co_return;
            }
            HolderContext* context = HolderContext::of(self);
            if (context != nullptr && context->navigator() != nullptr) {
                context->navigator()->go(u"/"_s);
            }
        }(this, entry),
        u"forget device"_s, snackBarFailure(this, kFavouriteFailed));
}

} // namespace tessivo
