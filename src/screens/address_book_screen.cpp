#include "screens/address_book_screen.h"

#include "app/holder_context.h"
#include "models/session_info.h"
#include "platform/clock.h"
#include "providers/address_book_provider.h"
#include "providers/connection_provider.h"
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

using namespace Qt::StringLiterals;

namespace tessivo {

TsIcon addressBookPlatformIcon(const QString& platform)
{
    const QString p = platform.toLower();
    if (p == u"android"_s) {
        return TsIcon::phoneAndroid;
    }
    if (p == u"ios"_s) {
        return TsIcon::phoneIphone;
    }
    if (p == u"macos"_s || p == u"mac"_s) {
        return TsIcon::laptop;
    }
    if (p == u"windows"_s) {
        return TsIcon::windowsApp;
    }
    if (p == u"linux"_s) {
        return TsIcon::computer;
    }
    return TsIcon::devices;
}

QString addressBookLastConnect(const QDateTime& at, const QDateTime& now)
{
    const qint64 seconds = at.secsTo(now);
    if (seconds < 60) {
        return u"刚刚连接"_s;
    }
    if (seconds < 3600) {
        return QString::number(seconds / 60) + u"分钟前"_s;
    }
    if (seconds < 86400) {
        return QString::number(seconds / 3600) + u"小时前"_s;
    }
    if (seconds < 7 * 86400) {
        return QString::number(seconds / 86400) + u"天前"_s;
    }
    const QDate day = at.toLocalTime().date();
    return QString::number(day.month()) + u"/"_s + QString::number(day.day());
}

AddressBookConnectRoute addressBookConnectRoute(const AddressBookEntry& entry,
                                                const std::optional<QString>& scope)
{
    // The shell stores LAN addresses with the scope of the moment; a LAN
    // host is reached directly whatever server is set.
    if (isDirectDeviceAddress(entry.deviceId)) {
        return AddressBookConnectRoute::direct;
    }
    if (entry.endpointScope && normalizedEndpointScope(entry.endpointScope) != scope) {
        return AddressBookConnectRoute::otherServer;
    }
    return AddressBookConnectRoute::deviceCode;
}

namespace {

/// A small rounded box of faint `color` holding `text` in `color`.
class TagBox final : public QWidget {
public:
    TagBox(const QString& text, std::optional<TsColorRef> color, QWidget* parent)
        : QWidget(parent), m_text(text), m_color(color)
    {
        setAccessibleName(text);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        QFont f = font();
        f.setPixelSize(11);
        setFont(f);
    }
    QString text() const { return m_text; }
    QSize sizeHint() const override
    {
        const QFontMetrics m(font());
        return {m.horizontalAdvance(m_text) + 12, m.height() + 4};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const TsPalette p = TsPalette::of(this);
        const QColor ink = m_color ? m_color->resolve(p) : p.textSecondary;
        QColor wash = ink;
        wash.setAlphaF(0.12f);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(wash);
        painter.drawRoundedRect(QRectF(rect()), 4, 4);
        painter.setPen(ink);
        painter.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
    std::optional<TsColorRef> m_color;
};

/// The platform icon in a square brand-tinted box.
class PlatformBox final : public QWidget {
public:
    PlatformBox(TsIcon icon, QWidget* parent) : QWidget(parent), m_icon(icon)
    {
        setFixedSize(44, 44);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const TsPalette p = TsPalette::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(p.brandSoft);
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
        TsIcons::paint(&painter, m_icon, QRect(11, 11, 22, 22), p.brand);
    }

private:
    TsIcon m_icon;
};

/// A labelled text field with a leading icon; the label is its accessible name.
QLineEdit* addField(QVBoxLayout* column, const QString& label, const QString& hint, TsIcon icon,
                    QWidget* parent)
{
    auto* title = new TsLabel(label, TsTextRole::labelLarge, parent);
    column->addWidget(title);
    auto* field = new QLineEdit(parent);
    field->setObjectName(label);
    field->setPlaceholderText(hint);
    field->setAccessibleName(label);
    field->addAction(TsIcons::icon(icon), QLineEdit::LeadingPosition);
    column->addWidget(field);
    column->addSpacing(8);
    return field;
}

QComboBox* groupBox(const QStringList& groups, const QString& selected, bool withNew,
                    QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(u"groupBox"_s);
    box->setAccessibleName(u"分组"_s);
    for (const QString& group : groups) {
        box->addItem(group, group);
    }
    if (withNew) {
        box->addItem(u"+ 新建分组"_s, AddressBookScreen::kNewGroupValue);
    }
    box->setCurrentIndex(std::max(0, box->findData(selected)));
    return box;
}

/// The main button of a sheet, over its full width.
QPushButton* sheetButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(text);
    button->setMinimumHeight(44);
    TsStyle::setButtonKind(button, TsButtonKind::filled);
    return button;
}

QWidget* sheetContent(QVBoxLayout** column)
{
    auto* content = new QWidget;
    *column = new QVBoxLayout(content);
    (*column)->setContentsMargins(24, 8, 24, 24);
    (*column)->setSpacing(4);
    return content;
}

TsLabel* sheetTitle(const QString& text, QWidget* parent)
{
    auto* title = new TsLabel(text, TsTextRole::titleMedium, parent);
    title->setObjectName(u"sheetTitle"_s);
    title->setFontOverride(0, 700);
    return title;
}

/// Asks for a new group's name; calls `done` with the trimmed name, or
/// nothing when cancelled.
void askNewGroup(QWidget* parent, std::function<void(std::optional<QString>)> done)
{
    auto* dialog = new TsDialog(u"新建分组"_s, std::nullopt, parent->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* field = new QLineEdit(dialog);
    field->setObjectName(u"newGroupName"_s);
    field->setPlaceholderText(u"分组名称"_s);
    field->setAccessibleName(u"分组名称"_s);
    dialog->setContent(field);
    dialog->addButton(u"取消"_s, TsButtonKind::text, QDialog::Rejected);
    dialog->addButton(u"确定"_s, TsButtonKind::filled, QDialog::Accepted);
    QObject::connect(dialog, &QDialog::finished, dialog, [field, done](int result) {
        done(result == QDialog::Accepted ? std::optional<QString>(field->text().trimmed())
                                         : std::nullopt);
    });
    dialog->open();
    field->setFocus();
}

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
    clear->setVisible(false);
    connect(clear, &QAction::triggered, m_search, &QLineEdit::clear);
    connect(m_search, &QLineEdit::textChanged, this, [this, clear](const QString& text) {
        clear->setVisible(!text.isEmpty());
        if (m_book) {
            m_book->setSearchQuery(text);
        }
    });
    m_body->addWidget(m_search);
    m_body->addStretch(1);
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
    if (m_sheet) {
        m_sheet->dismiss();
    }
}

bool AddressBookScreen::event(QEvent* event)
{
    if (!m_bound && (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)) {
        bind();
    }
    return QWidget::event(event);
}

void AddressBookScreen::bind()
{
    HolderContext* context = HolderContext::of(this);
    if (m_bound || context == nullptr) {
        if (!m_bound) {
            rebuild();
        }
        return;
    }
    m_bound = true;
    m_book = context->watch<AddressBookProvider>(this, [this] { m_rebuild.schedule(); });
    m_settings = context->read<SettingsProvider>();
    m_connections = context->read<ConnectionProvider>();
    m_session = context->read<SessionProvider>();
    if (m_book) {
        // The field starts empty, so the list must not keep an old search.
        m_book->setSearchQuery(QString());
        spawn(m_book->load(), u"address book load"_s);
    }
    rebuild();
}

void AddressBookScreen::rebuild()
{
    delete m_chips;
    m_chips = nullptr;
    delete m_list;
    m_list = nullptr;
    const QList<AddressBookEntry> entries = m_book ? m_book->entries() : QList<AddressBookEntry>();
    int at = 1;
    if (m_book && m_book->groups().size() > 1) {
        m_chips = buildChips();
        m_body->insertWidget(at++, m_chips);
    }
    if (entries.isEmpty()) {
        m_list = buildEmpty();
    } else {
        m_list = new QWidget;
        m_list->setObjectName(u"addressBookList"_s);
        auto* column = new QVBoxLayout(m_list);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        for (const AddressBookEntry& entry : entries) {
            column->addWidget(buildCard(entry));
        }
    }
    m_body->insertWidget(at, m_list);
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
    const QString filter = m_book->filterGroup();
    auto* all = new TsChip(u"全部"_s, std::nullopt, filter.isEmpty(), row);
    all->setAccessibleName(u"全部"_s);
    connect(all, &TsChip::clicked, this, [this] {
        if (m_book) {
            m_book->setFilterGroup(QString());
        }
    });
    layout->addWidget(all);
    for (const QString& group : m_book->groups()) {
        auto* chip = new TsChip(group, std::nullopt, filter == group, row);
        chip->setAccessibleName(group);
        connect(chip, &TsChip::clicked, this, [this, group] {
            if (m_book) {
                m_book->setFilterGroup(m_book->filterGroup() == group ? QString() : group);
            }
        });
        layout->addWidget(chip);
    }
    layout->addStretch(1);
    scroll->setWidget(row);
    scroll->setFixedHeight(row->sizeHint().height() + 4);
    return scroll;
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

QWidget* AddressBookScreen::buildCard(const AddressBookEntry& entry)
{
    auto* inner = new QWidget;
    auto* row = new QHBoxLayout(inner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new PlatformBox(addressBookPlatformIcon(entry.platform), inner));

    auto* lines = new QVBoxLayout;
    lines->setSpacing(4);
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    // Aliases and ids are the user's own text: TsLabel shows plain text.
    auto* name = new TsLabel(entry.displayName(), TsTextRole::titleSmall, inner);
    name->setObjectName(u"addressBookName"_s);
    name->setFontOverride(0, 600);
    first->addWidget(name, 0);
    if (!entry.alias.isEmpty()) {
        auto* id = new TagBox(formatDeviceId(entry.deviceId), std::nullopt, inner);
        id->setObjectName(u"addressBookId"_s);
        first->addWidget(id, 0, Qt::AlignVCenter);
    }
    first->addStretch(1);
    lines->addLayout(first);
    auto* second = new QHBoxLayout;
    second->setSpacing(8);
    auto* group = new TagBox(entry.group, kGroupColor, inner);
    group->setObjectName(u"addressBookGroup"_s);
    second->addWidget(group, 0, Qt::AlignVCenter);
    if (entry.lastConnectedAt) {
        auto* last = new TsLabel(addressBookLastConnect(*entry.lastConnectedAt, m_clock.now()),
                                 TsTextRole::bodySmall, inner);
        last->setObjectName(u"addressBookLast"_s);
        last->setColor(&TsPalette::textTertiary);
        second->addWidget(last);
    }
    second->addStretch(1);
    lines->addLayout(second);
    row->addLayout(lines, 1);

    auto* more = PageAppBar::iconAction(TsIcon::moreVert, u"更多"_s, inner);
    more->setObjectName(u"addressBookMore"_s);
    auto* menu = new QMenu(more);
    QAction* edit = menu->addAction(u"编辑"_s);
    edit->setData(u"edit"_s);
    QAction* connectAction = menu->addAction(u"连接"_s);
    connectAction->setData(u"connect"_s);
    QAction* remove = menu->addAction(u"删除"_s);
    remove->setData(u"delete"_s);
    TsStyle::setDangerAction(remove);
    connect(edit, &QAction::triggered, this, [this, entry] { showEditSheet(entry); });
    connect(connectAction, &QAction::triggered, this, [this, entry] { quickConnect(entry); });
    connect(remove, &QAction::triggered, this, [this, entry] {
        if (m_book) {
            spawn(m_book->removeEntry(entry.deviceId, entry.endpointScope), u"remove entry"_s);
        }
    });
    connect(more, &QPushButton::clicked, more, [more, menu] {
        menu->popup(more->mapToGlobal(QPoint(0, more->height())));
    });
    row->addWidget(more, 0, Qt::AlignVCenter);

    auto* card = new TsCard(inner, QMargins(14, 12, 8, 12), [this, entry] { quickConnect(entry); });
    card->setObjectName(u"addressBookCard"_s);
    card->setAccessibleName(entry.displayName());
    return card;
}

BottomSheet* AddressBookScreen::openSheetWith(QWidget* content)
{
    if (m_sheet) {
        m_sheet->dismiss();
    }
    m_sheet = BottomSheet::open(this, content, true);
    return m_sheet;
}

std::optional<QString> AddressBookScreen::currentScope() const
{
    return normalizedEndpointScope(m_settings ? std::optional<QString>(m_settings->signalingServer())
                                              : std::nullopt);
}

void AddressBookScreen::showAddSheet()
{
    QVBoxLayout* column = nullptr;
    QWidget* content = sheetContent(&column);
    content->setObjectName(u"addSheet"_s);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(12);
    heading->addWidget(new PlatformBox(TsIcon::personAdd, content));
    heading->addWidget(sheetTitle(u"添加设备"_s, content), 1);
    column->addLayout(heading);
    column->addSpacing(12);
    QLineEdit* id = addField(column, u"设备 ID"_s, u"输入对方的设备 ID"_s, TsIcon::devices, content);
    QLineEdit* alias = addField(column, u"备注名称"_s, u"例如：公司电脑"_s, TsIcon::tag, content);
    const QStringList groups = m_book ? m_book->groups() : QStringList{AddressBookEntry::kDefaultGroup};
    auto selected = std::make_shared<QString>(AddressBookEntry::kDefaultGroup);
    QComboBox* box = groupBox(groups, *selected, true, content);
    column->addWidget(box);
    column->addSpacing(12);
    connect(box, &QComboBox::activated, box, [this, box, selected](int index) {
        const QString value = box->itemData(index).toString();
        if (value != kNewGroupValue) {
            *selected = value;
            return;
        }
        box->setCurrentIndex(std::max(0, box->findData(*selected)));
        const QPointer<QComboBox> guard(box);
        const QPointer<AddressBookScreen> self(this);
        askNewGroup(this, [self, guard, selected](std::optional<QString> name) {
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
                    if (box->findData(name) < 0) {
                        box->addItem(name, name);
                    }
                    box->addItem(u"+ 新建分组"_s, kNewGroupValue);
                    box->setCurrentIndex(box->findData(name));
                }(self->m_book, guard, selected, *name),
                u"add group"_s);
        });
    });
    auto* add = sheetButton(u"添加"_s, content);
    column->addWidget(add);
    connect(add, &QPushButton::clicked, this, [this, id, alias, selected] {
        const QString deviceId = id->text().trimmed();
        if (deviceId.isEmpty() || !m_book) {
            return;
        }
        spawn(m_book->addEntry(alias->text().trimmed(), deviceId, currentScope(), *selected),
              u"add entry"_s);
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
    QWidget* content = sheetContent(&column);
    content->setObjectName(u"editSheet"_s);
    column->addWidget(sheetTitle(u"编辑设备"_s, content));
    column->addSpacing(12);
    QLineEdit* alias = addField(column, u"备注名称"_s, QString(), TsIcon::tag, content);
    alias->setText(entry.alias);
    QStringList groups = m_book ? m_book->groups() : QStringList();
    if (!groups.contains(entry.group)) {
        groups << entry.group;
    }
    QComboBox* box = groupBox(groups, entry.group, false, content);
    column->addWidget(box);
    column->addSpacing(12);
    auto* save = sheetButton(u"保存"_s, content);
    column->addWidget(save);
    connect(save, &QPushButton::clicked, this, [this, entry, alias, box] {
        if (m_book) {
            AddressBookProvider::Changes changes;
            changes.alias = alias->text().trimmed();
            changes.group = box->currentData().toString();
            spawn(m_book->updateEntry(entry.deviceId, entry.endpointScope, changes),
                  u"update entry"_s);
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
    QWidget* content = sheetContent(&column);
    content->setObjectName(u"passwordSheet"_s);
    column->addWidget(sheetTitle(u"连接到 "_s + entry.displayName(), content));
    auto* idLine = new TsLabel(u"ID: "_s + entry.deviceId, TsTextRole::bodySmall, content);
    idLine->setObjectName(u"sheetIdLine"_s);
    idLine->setColor(&TsPalette::textSecondary);
    column->addWidget(idLine);
    column->addSpacing(12);
    QLineEdit* code = addField(column, u"连接密码"_s, u"输入临时密码或永久密码"_s, TsIcon::lock,
                               content);
    code->setEchoMode(QLineEdit::Password);
    auto* go = sheetButton(u"连接"_s, content);
    column->addWidget(go);
    const auto submit = [this, entry, code, direct] {
        const QString accessCode = code->text().trimmed();
        if (accessCode.isEmpty()) {
            return;
        }
        if (m_sheet) {
            m_sheet->dismiss();
        }
        spawn(connectEntry(entry, accessCode, direct), u"quick connect"_s);
    };
    connect(go, &QPushButton::clicked, this, submit);
    connect(code, &QLineEdit::returnPressed, this, submit);
    openSheetWith(content);
    code->setFocus();
}

QCoro::Task<> AddressBookScreen::connectEntry(AddressBookEntry entry, QString code, bool direct)
{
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
        sessionId = co_await connections->connectDirectIp(address.value_or(entry.deviceId), code);
    } else {
        sessionId = co_await connections->connect(entry.deviceId, code);
    }
    if (!connections) {
        co_return;
    }
    // A page that went, or a server switched meanwhile, must not leave a
    // session open that nobody shows.
    const auto stale = [&] {
        return !self || normalizedEndpointScope(settings ? std::optional<QString>(
                                                               settings->signalingServer())
                                                         : std::nullopt) != scope;
    };
    const auto abandon = [&] {
        if (sessionId && connections) {
            spawn(connections->disconnect(*sessionId), u"disconnect"_s);
        }
    };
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
        spawn(book->markConnected(entry.deviceId, entry.endpointScope), u"mark connected"_s);
    }
    if (!direct && settings) {
        co_await settings->refreshTrustedPeers();
        if (stale()) {
            abandon();
            co_return;
        }
    }
    SessionInfo info;
    info.sessionId = *sessionId;
    info.peerDeviceId = direct ? address.value_or(entry.deviceId) : entry.deviceId;
    info.peerName = direct ? u"直连 "_s + info.peerDeviceId
                           : u"远程设备 "_s + formatDeviceId(entry.deviceId);
    info.peerPlatform = connections->peerPlatformForSession(*sessionId).value_or(u"未知系统"_s);
    info.state = SessionState::active;
    info.startedAt = m_clock.now().toLocalTime();
    if (session) {
        session->setSession(info, direct ? std::nullopt : std::optional<QString>(code));
    }
    HolderContext* context = HolderContext::of(this);
    if (context != nullptr && context->navigator() != nullptr) {
        context->navigator()->go(u"/remote/"_s + *sessionId);
    }
}

void AddressBookScreen::showSnack(const QString& text)
{
    HolderContext* context = HolderContext::of(this);
    SnackBarHost* host = context != nullptr && context->snackBars() != nullptr
                             ? context->snackBars()
                             : SnackBarHost::of(this);
    if (host != nullptr) {
        host->show(text, std::chrono::seconds(4));
    }
}

} // namespace tessivo
