/*
 * Runs the My devices page: a TsPage holding optional top banners, a filter and search toolbar, an
 * area of device cards, and a bottom column with the empty state and the recent devices. Filter,
 * search, directory, connecting-device and recent-toggle changes all schedule a rebuild. A rebuild
 * recomputes the lists through the rules functions and syncs keyed widgets, so items that stay
 * keep their widgets. Providers are read once, in bind, from the holder context. refresh runs the
 * account's device refresh and the wake refresh together under a guard against overlap; the
 * refresh button, the page's refresh callback, a repeating timer, the first show and the app
 * becoming active all start it.
 */
#include "screens/my_devices_screen.h"

#include "flows/device_abilities.h"
#include "flows/device_actions.h"
#include "platform/clock.h"
#include "providers/auth_provider.h"
#include "providers/holder_context.h"
#include "providers/wake_provider.h"
#include "screens/my_devices_rules.h"
#include "ui/ts_card.h"
#include "ui/ts_empty_state.h"
#include "ui/ts_icon_view.h"
#include "ui/ts_icons.h"
#include "ui/ts_label.h"
#include "ui/ts_page.h"
#include "ui/ts_palette.h"
#include "ui/ts_style.h"
#include "utils/navigator.h"
#include "utils/spawn.h"
#include "widgets/sign_in_button.h"
#include "widgets/snack_bar_host.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;

namespace tessivo {

MyDevicesScreen::MyDevicesScreen(QString filter, QWidget* parent, const Clock* clock)
    : QWidget(parent), m_filter(std::move(filter)),
      m_clock(clock != nullptr ? *clock : Clock::system()), m_timer(m_clock.createTimer())
{
    setObjectName(u"myDevicesScreen"_s);
    auto* refreshButton = new QPushButton(TsIcons::icon(TsIcon::refresh, &TsPalette::textPrimary),
                                          QString(), this);
    refreshButton->setObjectName(u"myDevicesRefresh"_s);
    refreshButton->setToolTip(u"刷新"_s);
    refreshButton->setAccessibleName(u"刷新"_s);
    refreshButton->setFixedSize(40, 40);
    TsStyle::setButtonKind(refreshButton, TsButtonKind::text);
    connect(refreshButton, &QPushButton::clicked, this, [this] { startRefresh(); });

    // Two add buttons, a labelled filled one and an icon-only tonal one; updateAddButton shows
    // exactly one of them according to the window's width.
    m_addWide = new QPushButton(TsIcons::icon(TsIcon::add, &TsPalette::card), u"添加设备"_s, this);
    m_addWide->setToolTip(u"添加设备"_s);
    m_addWide->setAccessibleName(u"添加设备"_s);
    TsStyle::setButtonKind(m_addWide, TsButtonKind::filled);
    m_addNarrow = new QPushButton(TsIcons::icon(TsIcon::add, &TsPalette::brandStrong), QString(), this);
    m_addNarrow->setToolTip(u"添加设备"_s);
    m_addNarrow->setAccessibleName(u"添加设备"_s);
    m_addNarrow->setFixedSize(40, 40);
    TsStyle::setButtonKind(m_addNarrow, TsButtonKind::tonal);
    // Both share one object name and one action, so either press reaches addDevice.
    for (QPushButton* add : {m_addWide, m_addNarrow}) {
        add->setObjectName(u"myDevicesAdd"_s);
        connect(add, &QPushButton::clicked, this, [this] { addDevice(); });
    }

    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    m_top = new QWidget(content);
    m_topColumn = new QVBoxLayout(m_top);
    m_topColumn->setContentsMargins(0, 0, 0, 0);
    m_topColumn->setSpacing(16);
    column->addWidget(m_top);
    m_toolbar = new MyDevicesToolbar(content);
    // The toolbar's chips start on the filter the screen was opened with.
    m_toolbar->setFilter(m_filter);
    connect(m_toolbar, &MyDevicesToolbar::filterChosen, this, [this](const QString& chosen) {
        m_filter = chosen;
        m_rebuild.schedule();
    });
    connect(m_toolbar, &MyDevicesToolbar::searchChanged, this, [this](const QString& search) {
        m_search = search;
        m_rebuild.schedule();
    });
    column->addWidget(m_toolbar);
    // Each KeyedWidgets manages the items of one column, so it is created once that column's
    // layout exists.
    m_topItems = std::make_unique<KeyedWidgets>(m_topColumn);
    // The area builds new cards through makeCard and refreshes kept ones through updateCard. Both
    // go through withAction, so every card's button reflects the current wake and connect state.
    m_area = new DeviceArea(
        [this](const DeviceCardModel& model, bool grid, QWidget* parent) {
            return makeCard(model, grid, parent);
        },
        [this](QWidget* card, const DeviceCardModel& model) { updateCard(card, model); },
        content);
    column->addWidget(m_area);
    m_bottom = new QWidget(content);
    m_bottomColumn = new QVBoxLayout(m_bottom);
    m_bottomColumn->setContentsMargins(0, 0, 0, 0);
    m_bottomColumn->setSpacing(10);
    m_bottomItems = std::make_unique<KeyedWidgets>(m_bottomColumn);
    column->addWidget(m_bottom);

    // refresh() is handed to the page as its refresh callback, so a refresh started there takes
    // the same guarded path.
    m_page = new TsPage(u"我的设备"_s, std::nullopt, {refreshButton, m_addWide, m_addNarrow},
                        {content}, nullptr, 1180, [this]() { return refresh(); }, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_page);

    // A repeating timer; each tick refreshes only while the app is active and the page is visible.
    m_timer->setSingleShot(false);
    connect(m_timer.get(), &ClockTimer::timeout, this, [this] {
        if (tickersEnabled()) {
            startRefresh();
        }
    });
    m_timer->start(refreshIntervalMs);
    // Only a GUI application reports state changes; otherwise none are connected.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
                &MyDevicesScreen::applicationStateChanged);
    }
    // Sets the right add button before the first layout. bind may find no context yet, in which
    // case it only rebuilds.
    updateAddButton();
    bind();
}

MyDevicesScreen::~MyDevicesScreen() = default;

void MyDevicesScreen::setFilter(const QString& filter)
{
    // Setting the same filter again neither touches the toolbar nor rebuilds.
    if (filter == m_filter) {
        return;
    }
    m_filter = filter;
    m_toolbar->setFilter(filter);
    m_rebuild.schedule();
}

bool MyDevicesScreen::event(QEvent* event)
{
    const QEvent::Type type = event->type();
    // The holder context may become reachable only later, for example after reparenting. Until
    // bind succeeds, it is retried on every event that may bring the context.
    if (!m_bound && HolderContext::mayHaveArrived(event)) {
        bind();
    }
    // Only the first show schedules a refresh. The zero-delay timer runs it on a later turn of the
    // event loop, and only if the page is still visible then.
    if (type == QEvent::Show && !m_firstShown) {
        m_firstShown = true;
        // After the first frame, and only if the page is still shown then.
        QTimer::singleShot(0, this, [this] {
            if (isVisible()) {
                startRefresh();
            }
        });
    }
    return QWidget::event(event);
}

void MyDevicesScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateAddButton();
}

void MyDevicesScreen::updateAddButton()
{
    // The test uses the top-level window's width against TsPage::wideFrom, not this widget's
    // width; when there is no window, the narrow button shows.
    const bool wide = window() != nullptr && window()->width() >= TsPage::wideFrom;
    m_addWide->setVisible(wide);
    m_addNarrow->setVisible(!wide);
}

void MyDevicesScreen::applicationStateChanged(Qt::ApplicationState state)
{
    // Only the change into the active state triggers a refresh, not repeated active reports, and
    // only while visible.
    const bool was = m_resumed;
    m_resumed = state == Qt::ApplicationActive;
    if (m_resumed && !was && isVisible()) {
        startRefresh();
    }
}

bool MyDevicesScreen::tickersEnabled() const
{
    // A hidden shell branch or a page covering this one hides it.
    return m_resumed && isVisible();
}

void MyDevicesScreen::bind()
{
    HolderContext* context = HolderContext::of(this);
    // A screen that is already bound returns at once. An unbound screen with no context still
    // rebuilds without providers, so the page shows its signed-out form.
    if (m_bound || context == nullptr) {
        if (!m_bound) {
            rebuild();
        }
        return;
    }
    m_bound = true;
    m_auth = context->read<AuthProvider>();
    m_wake = context->read<WakeProvider>();
    if (m_wake) {
        // The first refresh may run before the saved login reaches the wake
        // holder, which then loads nothing: load its targets once it is bound.
        m_wakeUser = m_wake->userId();
        connect(m_wake, &WakeProvider::changed, this, [this] {
            // The wake holder's targets are reloaded only when its user changes to a signed-in one
            // and the page is ticking; a change back to no user is only recorded.
            const std::optional<QString> user = m_wake ? m_wake->userId() : std::nullopt;
            if (user == m_wakeUser) {
                return;
            }
            m_wakeUser = user;
            if (user && tickersEnabled()) {
                spawn(m_wake->refresh(), u"my devices: wake targets"_s);
            }
        });
    }
    // The connecting device decides every connect button's label and enabled state, so its changes
    // rebuild the cards.
    connect(&connectingDevice(), &ConnectingDevice::changed, this,
            [this] { m_rebuild.schedule(); });
    rebuild();
}

void MyDevicesScreen::startRefresh()
{
    // A failed refresh is reported in a snack bar with a list-refresh failure message.
    spawn(refresh(), u"my devices refresh"_s, snackBarFailure(this, u"设备列表刷新失败"_s));
}

QCoro::Task<> MyDevicesScreen::refresh()
{
    // A request that arrives while a refresh runs returns at once instead of starting a second
    // one.
    if (m_refreshing) {
        co_return;
    }
    // Guarded copies: the providers may be destroyed while this coroutine is suspended.
    QPointer<AuthProvider> auth = m_auth;
    QPointer<WakeProvider> wake = m_wake;
    // Without a session there is nothing to refresh, and m_refreshing is never set.
    if (!auth || !auth->session()) {
        co_return;
    }
    QPointer<MyDevicesScreen> self(this);
    m_refreshing = true;
    // Both start at once; each is awaited so neither outlives the refresh unseen.
    QCoro::Task<> devices = auth->refreshDevices();
    // The wake refresh is optional because the wake holder may be absent.
    std::optional<QCoro::Task<>> wakeState;
    if (wake) {
        wakeState.emplace(wake->refresh());
    }
    // Only the first failure is kept, and a device failure outranks a wake failure. The wake task
    // is still awaited after the device task fails.
    std::exception_ptr failure;
    try {
        co_await std::move(devices);
    } catch (...) {
        failure = std::current_exception();
    }
    if (wakeState) {
        try {
            co_await std::move(*wakeState);
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    // The flag is cleared only if the screen still exists after the awaits.
    if (self) {
        self->m_refreshing = false;
    }
    // The failure is rethrown only after both tasks finish, so the caller's failure handler
    // reports it.
    if (failure) {
        std::rethrow_exception(failure);
    }
}

DeviceCardModel MyDevicesScreen::cardModel(const DeviceDirectoryEntry& entry) const
{
    DeviceCardModel model;
    model.entry = entry;
    model.abilities = deviceAbilitiesOf(this, entry);
    // With a wake holder the status comes from it; without one it is computed with no wake state
    // at the current time.
    model.status = m_wake ? deviceStatus(entry, *m_wake)
                          : deviceStatusOf(entry, false, std::nullopt,
                                           QDateTime::currentMSecsSinceEpoch());
    return model;
}

DeviceCardModel MyDevicesScreen::withAction(DeviceCardModel model, bool grid) const
{
    // Waking holds only for an offline entry whose wake target the holder is waking right now.
    const bool waking = model.entry.wake && !model.entry.online && m_wake &&
                        m_wake->isWaking(*model.entry.wake);
    // List cards are compact and get the 64-wide button; grid cards get the 88-wide one.
    model.action = devicePrimaryAction(model.entry, model.abilities, waking,
                                       m_wake && m_wake->busy(), connectingDevice().key(), !grid);
    return model;
}

QWidget* MyDevicesScreen::makeCard(const DeviceCardModel& base, bool grid, QWidget* parent)
{
    const DeviceCardModel model = withAction(base, grid);
    auto onTap = [this](const DeviceCardModel& shown) { openDevice(shown.entry); };
    auto onAction = [this](const DeviceCardModel& shown) { pressAction(shown); };
    if (grid) {
        return new DeviceGridCard(model, onTap, onAction, parent);
    }
    return new DeviceListCard(model, onTap, onAction, parent);
}

void MyDevicesScreen::updateCard(QWidget* card, const DeviceCardModel& model)
{
    // Every card comes from makeCard, so it is a DeviceCard. Whether it is a grid card is read
    // back from its type, so the button keeps its size.
    auto* device = static_cast<DeviceCard*>(card);
    device->setModel(withAction(model, qobject_cast<DeviceGridCard*>(card) != nullptr));
}

void MyDevicesScreen::openDevice(const DeviceDirectoryEntry& entry)
{
    HolderContext* context = HolderContext::of(this);
    // Pushes the device's path only when a navigator is reachable; otherwise the tap is ignored.
    if (context != nullptr && context->navigator() != nullptr) {
        context->navigator()->push(devicePath(entry));
    }
}

void MyDevicesScreen::pressAction(const DeviceCardModel& model)
{
    // Power acts only while the entry still has a wake target.
    if (model.action.kind == DevicePrimaryAction::Kind::power && model.entry.wake) {
        spawn(wakeDevice(this, *model.entry.wake), u"wake device"_s);
    } else if (model.action.kind == DevicePrimaryAction::Kind::connect) {
        spawn(connectToDevice(this, model.entry), u"connect device"_s);
    }
}

void MyDevicesScreen::addDevice()
{
    spawn(showAddDeviceDialog(this), u"add device"_s);
}

QWidget* MyDevicesScreen::buildLoginBanner()
{
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    row->addWidget(new TsIconView(TsIcon::cloudSync, 28, &TsPalette::brand, content), 0,
                   Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* title = new TsLabel(u"登录后自动同步设备"_s, TsTextRole::titleSmall, content);
    title->setColor(&TsPalette::brandStrong);
    texts->addWidget(title);
    auto* line = new TsLabel(u"同一账号下的电脑和手机会自动出现在这里，无需记设备码。"_s,
                             TsTextRole::bodySmall, content);
    line->setColor(&TsPalette::textSecondary);
    line->setWordWrap(true);
    texts->addWidget(line);
    row->addLayout(texts, 1);
    QPushButton* login = signInButton(this, content);
    row->addWidget(login, 0, Qt::AlignVCenter);
    auto* card = new TsCard(content, QMargins(16, 16, 16, 16), {}, TsColorRef(&TsPalette::brandSoft));
    card->setObjectName(u"myDevicesLoginBanner"_s);
    return card;
}

QWidget* MyDevicesScreen::buildErrorCard(const QString& message)
{
    auto* text = new TsLabel(message, TsTextRole::bodyMedium);
    text->setObjectName(u"myDevicesError"_s);
    text->setColor(&TsPalette::danger);
    text->setWordWrap(true);
    auto* card = new TsCard(text, QMargins(16, 12, 16, 12), {}, TsColorRef(&TsPalette::dangerSoft));
    card->setObjectName(u"myDevicesErrorCard"_s);
    return card;
}

QWidget* MyDevicesScreen::buildRecentCard(int count, bool open)
{
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new TsIconView(TsIcon::history, 22, &TsPalette::textSecondary, content));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new TsLabel(QString(), TsTextRole::titleSmall, content);
    title->setObjectName(u"myDevicesRecentTitle"_s);
    texts->addWidget(title);
    auto* sub = new TsLabel(u"以前连接过的设备"_s, TsTextRole::bodySmall, content);
    sub->setColor(&TsPalette::textTertiary);
    texts->addWidget(sub);
    row->addLayout(texts, 1);
    auto* chevron = new TsIconView(TsIcon::expandMore, 22, &TsPalette::textSecondary, content);
    chevron->setObjectName(u"myDevicesRecentChevron"_s);
    row->addWidget(chevron);
    // Tapping the card flips the expansion and schedules a rebuild, which works out the new open
    // state.
    auto* card = new TsCard(content, QMargins(16, 12, 16, 12), [this] {
        m_recentExpanded = !m_recentExpanded;
        m_rebuild.schedule();
    });
    card->setObjectName(u"myDevicesRecentCard"_s);
    updateRecentCard(card, count, open);
    return card;
}

void MyDevicesScreen::updateRecentCard(QWidget* card, int count, bool open)
{
    // The title and chevron are found by the object names set in buildRecentCard, so the card must
    // have been built there.
    auto* title = card->findChild<TsLabel*>(u"myDevicesRecentTitle"_s);
    title->setText(u"最近连接（%1）"_s.arg(count));
    card->setAccessibleName(title->text());
    card->findChild<TsIconView*>(u"myDevicesRecentChevron"_s)
        ->setIcon(open ? TsIcon::expandLess : TsIcon::expandMore);
}

QWidget* MyDevicesScreen::buildEmptyState(const MyDevicesEmpty& empty)
{
    QPushButton* add = nullptr;
    if (empty.addButton) {
        add = new QPushButton(TsIcons::icon(TsIcon::add, &TsPalette::textPrimary),
                              u"输入设备码添加"_s);
        add->setAccessibleName(u"输入设备码添加"_s);
        TsStyle::setButtonKind(add, TsButtonKind::outlined);
        connect(add, &QPushButton::clicked, this, [this] { addDevice(); });
    }
    std::optional<QString> message = empty.message;
    if (message) {
        message = tsKeepTogether(*message, u"设备码"_s);
    }
    auto* state = new TsEmptyState(TsIcon::devices, empty.title, message, add);
    state->setObjectName(u"myDevicesEmpty"_s);
    return state;
}

void MyDevicesScreen::rebuild()
{
    // Any pending scheduled rebuild is cancelled, since this one covers it.
    m_rebuild.cancel();
    QPointer<MyDevicesScreen> self(this);
    // The callback given for later changes schedules another rebuild, and does nothing once the
    // screen is gone.
    const QList<DeviceDirectoryEntry> directory =
        watchDeviceDirectory(this, [self] {
            if (self) {
                self->m_rebuild.schedule();
            }
        });
    const MyDevicesLists lists = myDevicesLists(directory, m_filter, m_search);
    m_page->setSubtitle(myDevicesSubtitle(lists));

    // Each section is an item of its column, kept while it shows: a refresh
    // leaves focus, presses and the scroll position where they were.
    QList<KeyedWidgets::Item> top;
    // A missing auth holder counts as signed out.
    const bool signedOut = !m_auth || !m_auth->session();
    if (signedOut) {
        top << KeyedWidgets::Item{u"login"_s, [this] { return buildLoginBanner(); }, {}};
    }
    // The error card can show beside the login banner. Its key stays "error" for any message, so a
    // new message updates the text of the same card.
    if (m_auth && m_auth->error()) {
        const QString message = *m_auth->error();
        top << KeyedWidgets::Item{u"error"_s, [this, message] { return buildErrorCard(message); },
                       [message](QWidget* card) {
                           card->findChild<TsLabel*>(u"myDevicesError"_s)->setText(message);
                       }};
    }
    m_topItems->sync(top);
    // Hiding an empty top column keeps its slot and spacing out of the page.
    m_top->setVisible(!top.isEmpty());

    // The whole directory's size decides, not the count left after filtering.
    m_toolbar->setSearchShown(showDeviceSearch(int(directory.size()), m_search));

    QList<DeviceCardModel> models;
    for (const DeviceDirectoryEntry& entry : lists.visible) {
        models << cardModel(entry);
    }
    m_area->setModels(models);
    // With no visible cards the area is hidden, and the empty state takes its place.
    m_area->setVisible(!models.isEmpty());

    QList<KeyedWidgets::Item> bottom;
    const MyDevicesEmpty empty = myDevicesEmpty(lists, m_filter, m_search);
    if (empty.shown) {
        // Its texts and button follow the filter: another state is another item.
        const QString key = u"empty:"_s + empty.title + u'|' + empty.message.value_or(QString()) +
                            (empty.addButton ? u"|add"_s : QString());
        bottom << KeyedWidgets::Item{key, [this, empty] { return buildEmptyState(empty); }, {}};
    }
    if (showRecentCard(lists, m_filter)) {
        // The list is open when expanded or whenever a search is typed, so matches among recent
        // devices are visible.
        const bool open = recentListOpen(m_recentExpanded, m_search);
        const int count = int(lists.recent.size());
        bottom << KeyedWidgets::Item{u"recent"_s, [this, count, open] { return buildRecentCard(count, open); },
                          [this, count, open](QWidget* card) { updateRecentCard(card, count, open); }};
        if (open) {
            for (const DeviceDirectoryEntry& entry : lists.recent) {
                const DeviceCardModel model = cardModel(entry);
                // Each recent card is keyed by its entry's key, so a card stays put across
                // rebuilds. These cards are built in list form inside m_bottom.
                bottom << KeyedWidgets::Item{u"recent:"_s + entry.key,
                                  [this, model] { return makeCard(model, false, m_bottom); },
                                  [this, model](QWidget* card) { updateCard(card, model); }};
            }
        }
    }
    m_bottomItems->sync(bottom);
    m_bottom->setVisible(!bottom.isEmpty());
}

} // namespace tessivo
