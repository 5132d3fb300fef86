/*
 * The address book page. It has a search field, a chip row that appears only when there is more
 * than one group, and either a list of AddressBookCards or an empty state. KeyedWidgets syncs all
 * of these, so widgets with the same key are kept. Like the sign-in page, it binds lazily to the
 * HolderContext. Provider notifications are deferred through m_rebuild. The add, edit and
 * access-code sheets share the single m_sheet slot. connectEntry opens a session, drops it if the
 * page or server has gone stale, records the connection, stores the session and navigates to the
 * remote view.
 */
#include "screens/address_book_screen.h"

#include "screens/address_book_card.h"
#include "screens/address_book_forms.h"

#include "models/session_info.h"
#include "platform/clock.h"
#include "providers/address_book_provider.h"
#include "providers/connection_provider.h"
#include "providers/holder_context.h"
#include "providers/session_provider.h"
#include "providers/settings_provider.h"
#include "ui/format_device_id.h"
#include "ui/ts_card.h"
#include "ui/ts_chip.h"
#include "ui/ts_dialog.h"
#include "ui/ts_empty_state.h"
#include "ui/ts_icon_view.h"
#include "ui/ts_label.h"
#include "ui/ts_palette.h"
#include "ui/ts_style.h"
#include "utils/endpoint_scope.h"
#include "utils/navigator.h"
#include "utils/spawn.h"
#include "widgets/bottom_sheet.h"
#include "widgets/page_app_bar.h"
#include "widgets/snack_bar.h"
#include "widgets/snack_bar_host.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <chrono>
#include <functional>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {
// The one message for every failed write to the book, shown by snackBarFailure.
const QString kBookSaveFailed = u"常用设备保存失败"_s;
} // namespace

AddressBookScreen::AddressBookScreen(QWidget* parent, const Clock* clock)
    : QWidget(parent), m_clock(clock != nullptr ? *clock : Clock::system())
{
    setObjectName(u"addressBookScreen"_s);
    auto* add = PageAppBar::iconAction(TsIcon::personAdd, u"添加设备"_s);
    add->setObjectName(u"addressBookAdd"_s);
    connect(add, &QPushButton::clicked, this, [this] { showAddSheet(); });
    auto* bar = new PageAppBar(u"收藏与分组"_s, nullptr, {add}, this);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(u"addressBookScroll"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    content->setObjectName(u"addressBookContent"_s);
    m_body = new QVBoxLayout(content);
    m_body->setContentsMargins(16, 8, 16, 24);
    m_body->setSpacing(12);
    m_search = new QLineEdit(content);
    m_search->setObjectName(u"addressBookSearch"_s);
    m_search->setPlaceholderText(u"搜索设备 ID 或备注"_s);
    m_search->setAccessibleName(u"搜索设备 ID 或备注"_s);
    m_search->addAction(TsIcons::icon(TsIcon::search), QLineEdit::LeadingPosition);
    auto* clear = m_search->addAction(TsIcons::icon(TsIcon::close), QLineEdit::TrailingPosition);
    clear->setObjectName(u"addressBookSearchClear"_s);
    clear->setToolTip(u"清除"_s);
    // Hidden while the field is empty. The textChanged handler below toggles it with every edit.
    clear->setVisible(false);
    connect(clear, &QAction::triggered, m_search, &QLineEdit::clear);
    connect(m_search, &QLineEdit::textChanged, this, [this, clear](const QString& text) {
        clear->setVisible(!text.isEmpty());
        if (m_book) {
            // Searching is done by the provider. The list follows through its notification, not
            // through a direct rebuild here.
            m_book->setSearchQuery(text);
        }
    });
    m_body->addWidget(m_search);
    m_body->addStretch(1);
    m_items = std::make_unique<KeyedWidgets>(m_body, 1);
    scroll->setWidget(content);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(scroll, 1);
    bind();
}

AddressBookScreen::~AddressBookScreen()
{
    // An open sheet is dismissed so it does not stay on screen after the page goes.
    if (m_sheet) {
        m_sheet->dismiss();
    }
}

bool AddressBookScreen::event(QEvent* event)
{
    if (!m_bound && HolderContext::mayHaveArrived(event)) {
        bind();
    }
    return QWidget::event(event);
}

void AddressBookScreen::bind()
{
    HolderContext* context = HolderContext::of(this);
    if (m_bound || context == nullptr) {
        // Unlike the sign-in page, it still rebuilds without a context, so the empty state shows
        // before any provider is reachable.
        if (!m_bound) {
            rebuild();
        }
        return;
    }
    m_bound = true;
    // Notifications only schedule a rebuild. rebuild() then cancels whatever is still pending.
    m_book = context->watch<AddressBookProvider>(this, [this] { m_rebuild.schedule(); });
    m_settings = context->read<SettingsProvider>();
    m_connections = context->read<ConnectionProvider>();
    m_session = context->read<SessionProvider>();
    if (m_book) {
        // The field starts empty, so the list must not keep an old search.
        m_book->setSearchQuery(QString());
        // The start-up load already told the person of an unreadable book;
        // a repeat of that failure here is only logged.
        spawn(m_book->load(), u"address book load"_s, [](const std::exception_ptr&) {});
    }
    rebuild();
}

void AddressBookScreen::rebuild()
{
    m_rebuild.cancel();
    const QList<AddressBookEntry> entries = m_book ? m_book->entries() : QList<AddressBookEntry>();
    QList<KeyedWidgets::Item> items;
    // Chips appear only with at least two groups. With one group, the filter has nothing to choose
    // between.
    if (m_book && m_book->groups().size() > 1) {
        items << KeyedWidgets::Item{u"chips"_s, [this] { return buildChips(); },
                                    [this](QWidget* chips) { updateChips(chips); }};
    }
    if (entries.isEmpty()) {
        items << KeyedWidgets::Item{u"empty"_s, [this] { return buildEmpty(); }};
    } else {
        items << KeyedWidgets::Item{u"list"_s, [this] { return buildList(); }};
    }
    m_items->sync(items);
    if (entries.isEmpty()) {
        return;
    }
    const QDateTime now = m_clock.now();
    const auto last = [now](const AddressBookEntry& entry) {
        return entry.lastConnectedAt ? addressBookLastConnect(*entry.lastConnectedAt, now)
                                     : QString();
    };
    // m_cards is the list that buildList hands to KeyedWidgets::column. It exists by now, because
    // the "list" item was synced just above for a non-empty book.
    m_cards->sync<AddressBookCard>(
        entries,
        [](const AddressBookEntry& e) {
            // Keyed by device and scope, so the same device saved under two servers gets two
            // cards. An absent scope and an empty one share a key.
            return e.deviceId + u'|' + e.endpointScope.value_or(QString());
        },
        [this, last](const AddressBookEntry& e) -> QWidget* {
            return new AddressBookCard(e, last(e), cardHandlers());
        },
        [last](AddressBookCard* card, const AddressBookEntry& e) { card->setEntry(e, last(e)); });
}

QWidget* AddressBookScreen::buildList()
{
    return KeyedWidgets::column(u"addressBookList"_s, QMargins(), 10, m_cards);
}

AddressBookCard::Handlers AddressBookScreen::cardHandlers()
{
    // Each handler captures this. The cards live inside the page and do not outlive it.
    return {
        .connect = [this](const AddressBookEntry& entry) { quickConnect(entry); },
        .edit = [this](const AddressBookEntry& entry) { showEditSheet(entry); },
        .remove =
            [this](const AddressBookEntry& entry) {
                if (m_book) {
                    spawn(m_book->removeEntry(entry.deviceId, entry.endpointScope),
                          u"remove entry"_s, snackBarFailure(this, kBookSaveFailed));
                }
            },
    };
}

QWidget* AddressBookScreen::buildChips()
{
    auto* scroll = new QScrollArea;
    scroll->setObjectName(u"addressBookChips"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(true);
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addStretch(1);
    // Each build of the row replaces m_chipItems, so later updates reach the current row.
    m_chipItems = std::make_unique<KeyedWidgets>(layout);
    scroll->setWidget(row);
    updateChips(scroll);
    return scroll;
}

void AddressBookScreen::updateChips(QWidget* chips)
{
    // The row's own scroll and a focused chip stay; only new groups make chips.
    const QString filter = m_book->filterGroup();
    // The empty string stands for "全部" and always comes first.
    QStringList groups{QString()};
    groups << m_book->groups();
    m_chipItems->sync<TsChip>(
        groups,
        [](const QString& group) { return group.isEmpty() ? u"*all"_s : u"g:"_s + group; },
        [this, filter](const QString& group) -> QWidget* {
            const QString text = group.isEmpty() ? u"全部"_s : group;
            auto* chip = new TsChip(text, std::nullopt, filter == group);
            chip->setAccessibleName(text);
            connect(chip, &TsChip::clicked, this, [this, group] {
                if (m_book) {
                    // Tapping "全部" or the group already filtered clears the filter. Any other chip
                    // filters by its group.
                    m_book->setFilterGroup(
                        group.isEmpty() || m_book->filterGroup() == group ? QString() : group);
                }
            });
            return chip;
        },
        [filter](TsChip* chip, const QString& group) { chip->setChecked(filter == group); });
    auto* scroll = static_cast<QScrollArea*>(chips);
    // The height is fixed to the row's hint plus 4, so the horizontal scroll bar does not squeeze
    // the chips.
    scroll->setFixedHeight(scroll->widget()->sizeHint().height() + 4);
}

QWidget* AddressBookScreen::buildEmpty()
{
    auto* button = new QPushButton(TsIcons::icon(TsIcon::add, &TsPalette::card), u"添加设备"_s);
    button->setAccessibleName(u"添加设备"_s);
    TsStyle::setButtonKind(button, TsButtonKind::filled);
    connect(button, &QPushButton::clicked, this, [this] { showAddSheet(); });
    auto* empty = new TsEmptyState(TsIcon::contacts, u"地址簿为空"_s,
                                   u"添加常用设备以便快速连接"_s, button);
    empty->setObjectName(u"addressBookEmpty"_s);
    return empty;
}

BottomSheet* AddressBookScreen::openSheetWith(QWidget* content)
{
    // Only one sheet is open at a time. Opening another first dismisses the one shown.
    if (m_sheet) {
        m_sheet->dismiss();
    }
    m_sheet = BottomSheet::open(this, content, true);
    return m_sheet;
}

std::optional<QString> AddressBookScreen::currentScope() const
{
    // Without settings, the scope is whatever normalizedEndpointScope makes of none.
    return normalizedEndpointScope(m_settings ? std::optional<QString>(m_settings->signalingServer())
                                              : std::nullopt);
}

void AddressBookScreen::showAddSheet()
{
    QVBoxLayout* column = nullptr;
    QWidget* content = addressBookSheetContent(&column);
    content->setObjectName(u"addSheet"_s);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(12);
    heading->addWidget(new AddressBookPlatformBox(TsIcon::personAdd, content));
    heading->addWidget(addressBookSheetTitle(u"添加设备"_s, content), 1);
    column->addLayout(heading);
    column->addSpacing(12);
    QLineEdit* id = addressBookField(column, u"设备 ID"_s, u"输入对方的设备 ID"_s, TsIcon::devices, content);
    QLineEdit* alias = addressBookField(column, u"备注名称"_s, u"例如：公司电脑"_s, TsIcon::tag, content);
    const QStringList groups = m_book ? m_book->groups() : QStringList{AddressBookEntry::kDefaultGroup};
    // Shared by the combo handler, the asynchronous group creation and the add button. Each reads
    // the latest choice, starting from the default group.
    auto selected = std::make_shared<QString>(AddressBookEntry::kDefaultGroup);
    QComboBox* box = addressBookGroupBox(groups, *selected, true, content);
    column->addWidget(box);
    column->addSpacing(12);
    connect(box, &QComboBox::activated, box, [this, box, selected](int index) {
        const QString value = box->itemData(index).toString();
        if (value != kNewGroupValue) {
            *selected = value;
            return;
        }
        // The combo goes back to the previous choice before asking, so a cancelled or blank name
        // changes nothing.
        box->setCurrentIndex(std::max(0, box->findData(*selected)));
        const QPointer<QComboBox> guard(box);
        const QPointer<AddressBookScreen> self(this);
        askAddressBookGroup(this, [self, guard, selected](std::optional<QString> name) {
            // The dialog can close after the page or provider has gone, so both are checked before
            // anything is saved.
            if (!name || name->isEmpty() || !self || !self->m_book) {
                return;
            }
            spawn(
                [](QPointer<AddressBookProvider> book, QPointer<QComboBox> box,
                   std::shared_ptr<QString> selected, QString name) -> QCoro::Task<> {
                    co_await book->addGroup(name);
                    if (!box || !book) {
                        co_return;
                    }
                    *selected = name;
                    box->clear();
                    for (const QString& group : book->groups()) {
                        box->addItem(group, group);
                    }
                    // The new name is added when it is not yet in the provider's groups, so it can
                    // always be selected.
                    if (box->findData(name) < 0) {
                        box->addItem(name, name);
                    }
                    box->addItem(u"+ 新建分组"_s, kNewGroupValue);
                    box->setCurrentIndex(box->findData(name));
                }(self->m_book, guard, selected, *name),
                u"add group"_s, snackBarFailure(self, kBookSaveFailed));
        });
    });
    auto* add = addressBookSheetButton(u"添加"_s, content);
    column->addWidget(add);
    connect(add, &QPushButton::clicked, this, [this, id, alias, selected] {
        const QString deviceId = id->text().trimmed();
        // An empty id leaves the sheet open. The save is not awaited: the sheet closes at once and
        // failures show as a snack bar.
        if (deviceId.isEmpty() || !m_book) {
            return;
        }
        // The entry is stored under the scope current at the time of the click.
        spawn(m_book->addEntry(alias->text().trimmed(), deviceId, currentScope(), *selected),
              u"add entry"_s, snackBarFailure(this, kBookSaveFailed));
        if (m_sheet) {
            m_sheet->dismiss();
        }
    });
    openSheetWith(content);
    id->setFocus();
}

void AddressBookScreen::showEditSheet(const AddressBookEntry& entry)
{
    QVBoxLayout* column = nullptr;
    QWidget* content = addressBookSheetContent(&column);
    content->setObjectName(u"editSheet"_s);
    column->addWidget(addressBookSheetTitle(u"编辑设备"_s, content));
    column->addSpacing(12);
    QLineEdit* alias = addressBookField(column, u"备注名称"_s, QString(), TsIcon::tag, content);
    alias->setText(entry.alias);
    QStringList groups = m_book ? m_book->groups() : QStringList();
    // The entry's own group is added when it is missing, so the combo can select it. The edit
    // sheet has no "new group" option.
    if (!groups.contains(entry.group)) {
        groups << entry.group;
    }
    QComboBox* box = addressBookGroupBox(groups, entry.group, false, content);
    column->addWidget(box);
    column->addSpacing(12);
    auto* save = addressBookSheetButton(u"保存"_s, content);
    column->addWidget(save);
    connect(save, &QPushButton::clicked, this, [this, entry, alias, box] {
        if (m_book) {
            AddressBookProvider::Changes changes;
            changes.alias = alias->text().trimmed();
            changes.group = box->currentData().toString();
            // The entry is found by its device id and original scope. Only the alias and group
            // change.
            spawn(m_book->updateEntry(entry.deviceId, entry.endpointScope, changes),
                  u"update entry"_s, snackBarFailure(this, kBookSaveFailed));
        }
        if (m_sheet) {
            m_sheet->dismiss();
        }
    });
    openSheetWith(content);
}

void AddressBookScreen::quickConnect(const AddressBookEntry& entry)
{
    switch (addressBookConnectRoute(entry, currentScope())) {
    case AddressBookConnectRoute::otherServer:
        showSnack(u"这台设备属于另一台服务器，请先在网络设置中切换服务器。"_s);
        return;
    case AddressBookConnectRoute::deviceCode:
        showPasswordSheet(entry, false);
        return;
    case AddressBookConnectRoute::direct:
        showPasswordSheet(entry, true);
        return;
    }
}

void AddressBookScreen::showPasswordSheet(const AddressBookEntry& entry, bool direct)
{
    QVBoxLayout* column = nullptr;
    QWidget* content = addressBookSheetContent(&column);
    content->setObjectName(u"passwordSheet"_s);
    column->addWidget(addressBookSheetTitle(u"连接到 "_s + entry.displayName(), content));
    auto* idLine = new TsLabel(u"ID: "_s + entry.deviceId, TsTextRole::bodySmall, content);
    idLine->setObjectName(u"sheetIdLine"_s);
    idLine->setColor(&TsPalette::textSecondary);
    column->addWidget(idLine);
    column->addSpacing(12);
    QLineEdit* code = addressBookField(column, u"连接密码"_s, u"输入临时密码或永久密码"_s, TsIcon::lock,
                               content);
    code->setEchoMode(QLineEdit::Password);
    auto* go = addressBookSheetButton(u"连接"_s, content);
    column->addWidget(go);
    // Both the button and Return submit. An empty code does nothing. The sheet is dismissed before
    // the connection starts.
    const auto submit = [this, entry, code, direct] {
        const QString accessCode = code->text().trimmed();
        if (accessCode.isEmpty()) {
            return;
        }
        if (m_sheet) {
            m_sheet->dismiss();
        }
        spawn(connectEntry(entry, accessCode, direct), u"quick connect"_s,
              snackBarFailure(this, u"连接失败"_s));
    };
    connect(go, &QPushButton::clicked, this, submit);
    connect(code, &QLineEdit::returnPressed, this, submit);
    openSheetWith(content);
    code->setFocus();
}

QCoro::Task<> AddressBookScreen::connectEntry(AddressBookEntry entry, QString code, bool direct)
{
    // The providers are held as QPointers because each co_await can outlast the page or a
    // provider. Each one is checked again after resuming.
    const QPointer<AddressBookScreen> self(this);
    const QPointer<ConnectionProvider> connections(m_connections);
    const QPointer<SettingsProvider> settings(m_settings);
    const QPointer<AddressBookProvider> book(m_book);
    const QPointer<SessionProvider> session(m_session);
    if (!connections) {
        co_return;
    }
    const std::optional<QString> scope = currentScope();
    const std::optional<QString> address =
        direct ? normalizedDirectAddress(entry.deviceId) : std::nullopt;
    std::optional<QString> sessionId;
    if (direct) {
        // A direct address that fails normalization falls back to the raw saved id.
        sessionId = co_await connections->connectDirectIp(address.value_or(entry.deviceId), code);
    } else {
        sessionId = co_await connections->connect(entry.deviceId, code);
    }
    if (!connections) {
        co_return;
    }
    // A page that went, or a server switched meanwhile, must not leave a
    // session open that nobody shows.
    // Not `auto`: a lambda's own type has no linkage, and this frame is compiled in a batch.
    const std::function<bool()> stale = [&] {
        // Compares against the scope captured before connecting. Switching server in settings
        // during the await makes the session stale.
        return !self || normalizedEndpointScope(settings ? std::optional<QString>(
                                                               settings->signalingServer())
                                                         : std::nullopt) != scope;
    };
    const std::function<void()> abandon = [&] {
        if (sessionId && connections) {
            spawn(connections->disconnect(*sessionId), u"disconnect"_s);
        }
    };
    // Without a session, the provider's own error message is shown when it is non-empty, otherwise
    // a generic one.
    if (!sessionId) {
        if (self) {
            const std::optional<QString> error = connections->errorMessage();
            showSnack(error && !error->isEmpty() ? *error : u"连接失败"_s);
        }
        co_return;
    }
    if (stale()) {
        abandon();
        co_return;
    }
    if (book) {
        // Uses the entry's stored scope, so the right record is marked even after normalization.
        spawn(book->markConnected(entry.deviceId, entry.endpointScope), u"mark connected"_s,
              snackBarFailure(self, kBookSaveFailed));
    }
    // Trusted peers are refreshed only for device-code sessions. Staleness is checked again
    // because the page or server may change during this await.
    if (!direct && settings) {
        co_await settings->refreshTrustedPeers();
        if (stale()) {
            abandon();
            co_return;
        }
    }
    SessionInfo info;
    info.sessionId = *sessionId;
    // A direct session names its peer by the normalized address, a device-code session by the
    // formatted device id.
    info.peerDeviceId = direct ? address.value_or(entry.deviceId) : entry.deviceId;
    info.peerName = direct ? u"直连 "_s + info.peerDeviceId
                           : u"远程设备 "_s + formatDeviceId(entry.deviceId);
    info.peerPlatform = connections->peerPlatformForSession(*sessionId).value_or(u"未知系统"_s);
    info.state = SessionState::active;
    info.startedAt = m_clock.now().toLocalTime();
    if (session) {
        // The access code is kept only for device-code sessions. A direct session stores none.
        session->setSession(info, direct ? std::nullopt : std::optional<QString>(code));
    }
    HolderContext* context = HolderContext::of(this);
    if (context != nullptr && context->navigator() != nullptr) {
        // Navigates to "/remote/" followed by the session id. This is skipped without a navigator.
        context->navigator()->go(u"/remote/"_s + *sessionId);
    }
}

void AddressBookScreen::showSnack(const QString& text)
{
    // Shows for four seconds. Nothing is shown when no snack bar host is found.
    if (SnackBarHost* host = SnackBarHost::forView(this)) {
        host->show(text, std::chrono::seconds(4));
    }
}

} // namespace tessivo
