// The favourites page over the real book, settings and connection holders:
// a bridge on the relay fake, the resolve fake and a session endpoint on
// loopback, the session holder of the viewer rig.
#include "screens/address_book_screen.h"

#include "providers/address_book_provider.h"
#include "providers/connection_provider.h"
#include "providers/desktop_host_provider_fixture.h"
#include "providers/settings_provider.h"
#include "services/bridge_keys.h"
#include "ui/app_theme.h"
#include "ui/format_device_id.h"
#include "ui/ts_chip.h"
#include "ui/ts_dialog.h"
#include "ui/ts_label.h"
#include "ui/ts_palette.h"
#include "utils/endpoint_scope.h"
#include "widgets/bottom_sheet.h"

#include "support/fake_resolve_service.h"
#include "support/fake_session_endpoint.h"
#include "support/viewer_rig.h"

#include "screens/keep_place.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

const QString kPeer = u"123456789"_s;
/// SHA-256 of "abc".
const QString kHashAbc = u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s;

// Table-driven checks of three pure helpers: a platform string mapped to an icon, a connection
// time turned into relative text, and an entry plus the current scope turned into a connect route.
TEST(AddressBookRules, PlatformIconLastConnectAndRoute)
{
    // The rows expect whole platform names to match in any letter case ("iOS", "WINDOWS", "mac" or
    // "macOS"). Longer strings such as "windows 11" or "Mac OS X", and an empty platform, fall
    // back to the generic devices icon.
    const struct {
        QString platform;
        TsIcon icon;
    } icons[] = {
        {u"android"_s, TsIcon::phoneAndroid}, {u"iOS"_s, TsIcon::phoneIphone},
        {u"macOS"_s, TsIcon::laptop},         {u"mac"_s, TsIcon::laptop},
        {u"WINDOWS"_s, TsIcon::windowsApp},   {u"linux"_s, TsIcon::computer},
        {u"windows 11"_s, TsIcon::devices},   {u"Mac OS X"_s, TsIcon::devices},
        {QString(), TsIcon::devices},
    };
    // Streaming the platform into the failure message names the row that failed.
    for (const auto& c : icons) {
        EXPECT_EQ(addressBookPlatformIcon(c.platform), c.icon) << c.platform.toStdString();
    }

    // Each row subtracts secondsAgo from this fixed time. A negative value of -600 is ten minutes
    // in the future and still expects the just-now text, as 59 seconds does. At 90 seconds the
    // text shows one minute, and at 25 hours it shows one day. From eight days on it turns into
    // month/day: 8 days and 1 hour before 20 March gives 3/12, and 15 days gives 3/5.
    const QDateTime now(QDate(2024, 3, 20), QTime(12, 0));
    const struct {
        qint64 secondsAgo;
        QString text;
    } times[] = {
        {30, u"刚刚连接"_s},       {-600, u"刚刚连接"_s},   {59, u"刚刚连接"_s},
        {90, u"1分钟前"_s},        {59 * 60, u"59分钟前"_s}, {3600, u"1小时前"_s},
        {25 * 3600, u"1天前"_s},   {6 * 86400, u"6天前"_s},  {8 * 86400 + 3600, u"3/12"_s},
        {15 * 86400, u"3/5"_s},
    };
    for (const auto& c : times) {
        EXPECT_EQ(addressBookLastConnect(now.addSecs(-c.secondsAgo), now), c.text) << c.secondsAgo;
    }

    // Stands in the rows below as the page's own normalized server scope.
    const std::optional<QString> here = u"https://a.example"_s;
    // Builds a bare entry with only the two fields the route depends on: the device id and an
    // optional scope.
    const auto entry = [](const QString& id, std::optional<QString> scope) {
        AddressBookEntry e;
        e.deviceId = id;
        e.endpointScope = scope;
        return e;
    };
    using R = AddressBookConnectRoute;
    // An entry scope matching the current one routes by device code, even when written with other
    // letter case, the default port and a trailing slash. A different scope routes to otherServer,
    // also when no current scope exists, and an entry without scope counts as local. An id that is
    // an IP address, with or without a port, routes direct whatever either scope is.
    const struct {
        AddressBookEntry entry;
        std::optional<QString> scope;
        R route;
    } routes[] = {
        {entry(kPeer, u"https://a.example"_s), here, R::deviceCode},
        {entry(kPeer, u"HTTPS://A.example:443/"_s), here, R::deviceCode},
        {entry(kPeer, u"https://b.example"_s), here, R::otherServer},
        {entry(kPeer, u"https://b.example"_s), std::nullopt, R::otherServer},
        {entry(kPeer, std::nullopt), here, R::deviceCode},
        {entry(u"192.168.1.20:21118"_s, u"https://b.example"_s), here, R::direct},
        {entry(u"10.0.0.7"_s, std::nullopt), here, R::direct},
    };
    // The failure message prints "-" for an entry without scope, so each row can be told apart.
    for (const auto& c : routes) {
        EXPECT_EQ(addressBookConnectRoute(c.entry, c.scope), c.route)
            << c.entry.deviceId.toStdString() << " " << c.entry.endpointScope.value_or(u"-"_s).toStdString();
    }
}

// Wires the real address book, settings and connection holders into the viewer rig's context. A
// fake resolver knows kPeer, and a fake session endpoint listens on a loopback server.
class AddressBookPage : public DesktopHostFixture {
protected:
    // Provides the window, fake clock, holder context, navigator, snack capture and session holder
    // that the page and the assertions use.
    ViewerRig rig;
    // Built from the base fixture's server; members initialise in declaration order after the base
    // class.
    FakeResolveService resolve{server};
    LoopbackServer peerServer;
    // The endpoint and the three holders are built in SetUp, because the endpoint needs peerServer
    // to be listening and the holders need the base fixture's bridge and prefs.
    std::unique_ptr<FakeSessionEndpoint> endpoint;
    std::unique_ptr<ConnectionProvider> connections;
    std::unique_ptr<SettingsProvider> settings;
    std::unique_ptr<AddressBookProvider> book;
    // Held as a QPointer, so deleting the page anywhere leaves it null. TearDown's delete and the
    // next open() then never touch a freed widget, and deleting a null pointer does nothing.
    QPointer<AddressBookScreen> page;

    void SetUp() override
    {
        // The theme is applied before any widget exists, so the palettes that the pixel checks
        // read come from the light theme.
        AppTheme::lightTheme().applyTo(*qApp);
        // Listening first gives peerServer the port that the endpoint and the relay URL below are
        // built from.
        ASSERT_TRUE(peerServer.listen());
        endpoint = std::make_unique<FakeSessionEndpoint>(peerServer);
        // Registers kPeer with the hash of the code "abc" and a relay URL pointing at the loopback
        // endpoint. QuickConnect depends on this: "wrong" is refused and " abc " is accepted.
        FakeResolveService::Peer peer;
        peer.passwordHash = kHashAbc;
        peer.endpoint = endpoint->relayEndpoint(kPeer, u"relay-token"_s).toString(QUrl::FullyEncoded);
        resolve.addPeer(kPeer, peer);
        // The endpoint gets the same id and token that the relay URL above carries.
        endpoint->setRelayCredentials(kPeer, u"relay-token"_s);

        // The holders are installed borrowed, so the fixture keeps ownership through the
        // unique_ptrs. TearDown deletes the page before these members are destroyed, so the page
        // never outlives them.
        connections = std::make_unique<ConnectionProvider>(*bridge);
        settings = std::make_unique<SettingsProvider>(*bridge, prefs);
        book = std::make_unique<AddressBookProvider>(prefs, rig.clock);
        rig.context.installBorrowed(connections.get());
        rig.context.installBorrowed(settings.get());
        rig.context.installBorrowed(book.get());
        // Settings must be loaded before scope() reads the signalling server; otherwise saved
        // entries would get a different scope.
        runTask(settings->loadSettings());
    }
    void TearDown() override { delete page; }

    // Returns the normalized scope of the configured signalling server, which the page treats as
    // its own server.
    std::optional<QString> scope() const
    {
        return normalizedEndpointScope(settings->signalingServer());
    }
    // Each save moves the fake clock on by one second, so consecutive entries get distinct times.
    // The newest-first card order the tests expect is the reverse of the save order.
    void save(const QString& alias, const QString& id, std::optional<QString> entryScope,
              const QString& group = AddressBookEntry::kDefaultGroup)
    {
        runTask(book->addEntry(alias, id, entryScope, group));
        rig.clock.advance(1000);
    }
    // Builds a fresh page in the rig window, width by 860, shows both, and settles so the first
    // build has finished before any lookup.
    void open(int width = 760)
    {
        page = new AddressBookScreen(&rig.window, &rig.clock);
        rig.window.resize(width, 860);
        page->resize(rig.window.size());
        rig.window.show();
        page->show();
        settle();
    }

    // Cards are found by object name. Their accessible name is the alias, or the id when the alias
    // is empty, as the tests below expect.
    QList<QWidget*> cards() const { return page->findChildren<QWidget*>(u"addressBookCard"_s); }
    QStringList cardNames() const
    {
        QStringList names;
        for (QWidget* card : cards()) {
            names << card->accessibleName();
        }
        return names;
    }
    // Prefixes "*" to a checked chip's name, so one list compares both the labels and which chip
    // is selected. An empty list means no chip row is shown.
    QStringList chips() const
    {
        QStringList names;
        for (TsChip* chip : page->findChildren<TsChip*>()) {
            names << (chip->isChecked() ? u"*"_s : QString()) + chip->accessibleName();
        }
        return names;
    }
    TsChip* chip(const QString& name) const
    {
        for (TsChip* c : page->findChildren<TsChip*>()) {
            if (c->accessibleName() == name) {
                return c;
            }
        }
        return nullptr;
    }
    // Returns null both when no sheet exists and when the last one was dismissed, so tests can use
    // null to mean the sheet closed.
    QWidget* sheet() const
    {
        BottomSheet* s = page->openSheet();
        return s != nullptr && !s->isDismissed() ? s->content() : nullptr;
    }
    static QLineEdit* field(QWidget* root, const QString& name)
    {
        return root->findChild<QLineEdit*>(name);
    }
    // Matches on visible text and returns null when nothing matches. mouseClick on null would
    // crash, so callers assert where a miss is possible.
    static QPushButton* button(QWidget* root, const QString& text)
    {
        for (QPushButton* b : root->findChildren<QPushButton*>()) {
            if (b->text() == text) {
                return b;
            }
        }
        return nullptr;
    }
    // setCurrentIndex alone does not emit activated, which is the signal a real user pick sends,
    // so it is emitted by hand after selecting.
    static void choose(QComboBox* box, const QString& value)
    {
        const int index = box->findData(value);
        // Fails the test when the value is not among the box's item data, rather than selecting
        // index -1.
        ASSERT_GE(index, 0) << value.toStdString();
        box->setCurrentIndex(index);
        Q_EMIT box->activated(index);
    }
    // Triggers the card's action whose data equals value, such as "edit" or "delete", without
    // opening the menu. It fails the test when none matches.
    void menu(int card, const QString& value)
    {
        for (QAction* action : cards().at(card)->findChildren<QAction*>()) {
            if (action->data().toString() == value) {
                action->trigger();
                settle();
                return;
            }
        }
        FAIL() << "no menu item " << value.toStdString();
    }
    // Opens a new add sheet, fills id and alias, and presses the add button. The assert stops the
    // helper early when no sheet appeared.
    void addThroughSheet(const QString& id, const QString& alias)
    {
        page->showAddSheet();
        settle();
        ASSERT_NE(sheet(), nullptr);
        field(sheet(), u"设备 ID"_s)->setText(id);
        field(sheet(), u"备注名称"_s)->setText(alias);
        QTest::mouseClick(button(sheet(), u"添加"_s), Qt::LeftButton);
        settle();
    }
    // Picking the reserved new-group value opens a dialog in the rig window. This returns it, or
    // null if none appeared.
    TsDialog* newGroupDialog(QComboBox* box)
    {
        choose(box, AddressBookScreen::kNewGroupValue);
        settle();
        return rig.window.findChild<TsDialog*>();
    }
    // Types the code into the open connect sheet and presses connect. The sheet must already be
    // open.
    void connectWith(const QString& code)
    {
        ASSERT_NE(sheet(), nullptr);
        field(sheet(), u"连接密码"_s)->setText(code);
        QTest::mouseClick(button(sheet(), u"连接"_s), Qt::LeftButton);
        settle();
    }
};

TEST_F(AddressBookPage, ChipsSearchGroupsEditAndDelete)
{
    // A single entry means a single group, which is the case where the chip row stays hidden.
    save(u"书房电脑"_s, u"111111111"_s, scope());
    open();
    EXPECT_EQ(cardNames(), QStringList{u"书房电脑"_s});
    EXPECT_TRUE(chips().isEmpty()) << "one group: no chip row";

    // A new group made in the sheet is selected and kept by the add.
    page->showAddSheet();
    settle();
    // The group picker inside the add sheet. It keeps its selection across the dialog opened from
    // it.
    auto* box = sheet()->findChild<QComboBox*>(u"groupBox"_s);
    TsDialog* dialog = newGroupDialog(box);
    ASSERT_NE(dialog, nullptr);
    // The name is padded with spaces; the expectation below shows it is trimmed before it becomes
    // the selected group.
    dialog->findChild<QLineEdit*>(u"newGroupName"_s)->setText(u"  新 "_s);
    QTest::mouseClick(button(dialog, u"确定"_s), Qt::LeftButton);
    settle();
    EXPECT_EQ(box->currentData().toString(), u"新"_s);
    // A padded id; the card name below shows it is trimmed before saving.
    field(sheet(), u"设备 ID"_s)->setText(u" 222222222 "_s);
    QTest::mouseClick(button(sheet(), u"添加"_s), Qt::LeftButton);
    settle();
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_EQ(cardNames(), (QStringList{u"222222222"_s, u"书房电脑"_s})) << "newest first";
    // Two groups now exist, so the chip row appears with the all chip checked.
    EXPECT_EQ(chips(), (QStringList{u"*全部"_s, u"新"_s, u"默认"_s}));

    // Choosing a chip filters, choosing it again clears the filter.
    QTest::mouseClick(chip(u"新"_s), Qt::LeftButton);
    settle();
    EXPECT_EQ(chips(), (QStringList{u"全部"_s, u"*新"_s, u"默认"_s}));
    EXPECT_EQ(cardNames(), QStringList{u"222222222"_s});
    QTest::mouseClick(chip(u"新"_s), Qt::LeftButton);
    settle();
    EXPECT_EQ(chips(), (QStringList{u"*全部"_s, u"新"_s, u"默认"_s}));

    // A search keeps its focus across rebuilds; hiding everything shows the empty view.
    rig.window.activateWindow();
    // Keyboard focus can only be checked once the window is really active; otherwise hasFocus
    // stays false.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&rig.window));
    page->searchField()->setFocus();
    // The typed search rebuilds the list. The focus check below shows the field survives that
    // rebuild with its focus and text.
    QTest::keyClicks(page->searchField(), u"zz"_s);
    settle();
    EXPECT_TRUE(cards().isEmpty());
    auto* empty = page->findChild<QWidget*>(u"addressBookEmpty"_s);
    ASSERT_NE(empty, nullptr);
    EXPECT_NE(button(empty, u"添加设备"_s), nullptr);
    EXPECT_TRUE(page->searchField()->hasFocus());
    EXPECT_EQ(page->searchField()->text(), u"zz"_s);
    page->searchField()->clear();
    settle();
    // Clearing the search brings both cards back.
    EXPECT_EQ(cards().size(), 2);

    // Adding the same id again closes the sheet and keeps one entry; an empty id does nothing.
    addThroughSheet(u"111111111"_s, u"别名"_s);
    // Re-adding 111111111 under a new alias closes the sheet, but the book still holds two
    // entries, so the id is not stored twice.
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_EQ(book->allEntries().size(), 2);
    // A whitespace-only id is treated as empty.
    addThroughSheet(u"   "_s, u"x"_s);
    EXPECT_NE(sheet(), nullptr) << "an empty id leaves the sheet open";
    // The sheet left open is dismissed so the edit below starts with no sheet.
    page->openSheet()->dismiss();
    settle();

    // An emptied alias is stored empty and the card shows the id.
    menu(1, u"edit"_s);
    // Card 1 is 书房电脑, because 222222222 was added later and sits first.
    ASSERT_NE(sheet(), nullptr);
    EXPECT_EQ(field(sheet(), u"备注名称"_s)->text(), u"书房电脑"_s);
    // A whitespace-only alias counts as emptied.
    field(sheet(), u"备注名称"_s)->setText(u"  "_s);
    QTest::mouseClick(button(sheet(), u"保存"_s), Qt::LeftButton);
    settle();
    EXPECT_EQ(cardNames(), (QStringList{u"222222222"_s, u"111111111"_s}));
    // With its alias empty, the card is named by its id and drops the separate id line.
    EXPECT_EQ(cards().at(1)->findChild<QWidget*>(u"addressBookId"_s), nullptr);

    // Delete happens at once; with one group left the chip row goes.
    menu(0, u"delete"_s);
    // Card 0 was the only entry in the new group, so removing it leaves just the default group.
    EXPECT_EQ(cardNames(), QStringList{u"111111111"_s});
    EXPECT_TRUE(chips().isEmpty());
}

TEST_F(AddressBookPage, AGroupOfACancelledSheetGoesAtTheNextChange)
{
    save(u"A"_s, u"111111111"_s, scope());
    open();
    page->setFocus();
    // An earlier page's search is planted in the book; the page built next must reset it.
    book->setSearchQuery(u"old"_s);
    // Deleting through the QPointer nulls it, so open() builds a new page over the same book.
    delete page;
    open();
    EXPECT_EQ(book->searchQuery(), QString()) << "the page clears an earlier search";
    EXPECT_EQ(cards().size(), 1);

    page->showAddSheet();
    settle();
    auto* box = sheet()->findChild<QComboBox*>(u"groupBox"_s);
    TsDialog* dialog = newGroupDialog(box);
    ASSERT_NE(dialog, nullptr);
    // The cancel path: the dialog closes and no group is created.
    QTest::mouseClick(button(dialog, u"取消"_s), Qt::LeftButton);
    settle();
    EXPECT_EQ(box->currentData().toString(), u"默认"_s) << "cancelled: selection stays";
    // The second dialog is confirmed with a name this time.
    dialog = newGroupDialog(box);
    dialog->findChild<QLineEdit*>(u"newGroupName"_s)->setText(u"新"_s);
    QTest::mouseClick(button(dialog, u"确定"_s), Qt::LeftButton);
    settle();
    // The group reaches the book as soon as the dialog confirms, before any entry uses it.
    EXPECT_TRUE(book->groups().contains(u"新"_s));
    // Dismissing the sheet leaves the new group without entries.
    page->openSheet()->dismiss();
    settle();
    // The next change to the book, removing its only entry, also drops the unused group.
    menu(0, u"delete"_s);
    EXPECT_FALSE(book->groups().contains(u"新"_s));
}

TEST_F(AddressBookPage, QuickConnect)
{
    // The three entries are saved in this order: other server, no scope, current scope. The page
    // lists them in reverse.
    save(u"别处"_s, u"333333333"_s, u"https://elsewhere.example"_s);
    save(QString(), kPeer, std::nullopt);
    save(u"办公室"_s, u"444444444"_s, scope());
    open();
    ASSERT_EQ(cardNames(), (QStringList{u"办公室"_s, kPeer, u"别处"_s}));

    // Another server: a snack bar, no sheet.
    QTest::mouseClick(cards().at(2), Qt::LeftButton, {}, QPoint(30, 20));
    // The card was clicked at (30, 20) from its top left, a point inside the card body.
    settle();
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_EQ(rig.takeSnacks(),
              QStringList{u"这台设备属于另一台服务器，请先在网络设置中切换服务器。"_s});

    // No scope: the sheet opens; an empty code does nothing; a refusal marks nothing.
    QTest::mouseClick(cards().at(1), Qt::LeftButton, {}, QPoint(30, 20));
    // Card 1 is the kPeer entry, which has no scope and is treated as local.
    settle();
    ASSERT_NE(sheet(), nullptr);
    // The title shows the raw id, since this entry has no alias.
    EXPECT_EQ(sheet()->findChild<TsLabel*>(u"sheetTitle"_s)->text(), u"连接到 "_s + kPeer);
    EXPECT_EQ(field(sheet(), u"连接密码"_s)->echoMode(), QLineEdit::Password);
    // A whitespace-only code neither connects nor closes the sheet.
    connectWith(u"  "_s);
    ASSERT_NE(sheet(), nullptr);
    // The resolve fake refuses this code. The failure arrives asynchronously, so the test waits up
    // to five seconds for a snack.
    connectWith(u"wrong"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.snackTexts.isEmpty(); }, 5000));
    ASSERT_TRUE(connections->errorMessage().has_value());
    // The snack shows exactly the connection holder's error message.
    EXPECT_EQ(rig.takeSnacks(), QStringList{*connections->errorMessage()});
    EXPECT_TRUE(rig.navigator.calls().isEmpty());
    // The refused attempt leaves the entry's last-connected time unset.
    EXPECT_FALSE(book->allEntries().at(1).lastConnectedAt.has_value());

    // A success opens the session with the code and moves the entry first.
    QTest::mouseClick(cards().at(1), Qt::LeftButton, {}, QPoint(30, 20));
    settle();
    // The padded code is trimmed before use; rig.keptAccessCode below shows " abc " kept as "abc".
    connectWith(u" abc "_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.navigator.calls().isEmpty(); }, 5000));
    settle();
    ASSERT_TRUE(rig.session->session().has_value());
    const SessionInfo info = *rig.session->session();
    // Navigation goes to the remote route named by the new session's id.
    EXPECT_EQ(rig.navigator.calls(), QStringList{u"go /remote/"_s + info.sessionId});
    EXPECT_EQ(info.peerDeviceId, kPeer);
    // With no alias, the peer name is a fixed prefix plus the id grouped in threes.
    EXPECT_EQ(info.peerName, u"远程设备 123 456 789"_s);
    EXPECT_EQ(info.state, SessionState::active);
    EXPECT_EQ(rig.keptAccessCode(info.sessionId), u"abc"_s) << "the code, trimmed";
    // A successful connect marks the entry as connected, which moves its card to the top.
    EXPECT_EQ(cardNames().first(), kPeer);
}

TEST_F(AddressBookPage, AConnectNobodyWaitsForIsEndedAndLanEntriesGoDirect)
{
    // kPeer is saved under the current scope. A LAN address under another server's scope is saved
    // after it, so it lists first.
    save(QString(), kPeer, scope());
    // The LAN id points at peerServer's port, so a direct connect reaches the same loopback
    // endpoint.
    const QString lan = u"127.0.0.1:"_s + QString::number(peerServer.port());
    save(u"客厅"_s, lan, u"https://elsewhere.example"_s);
    open();

    // Holds kPeer's resolve request, so the connect stays pending while the page goes away.
    resolve.holdResolves(kPeer);
    // Card 1 is kPeer; the click point avoids nothing special and is shared by all tests.
    QTest::mouseClick(cards().at(1), Qt::LeftButton, {}, QPoint(30, 20));
    settle();
    connectWith(u"abc"_s);
    // Waits until the request is really held before counting closes and deleting the page.
    ASSERT_TRUE(QTest::qWaitFor([&] { return resolve.heldCount() == 1; }, 5000));
    // Takes the current number of close requests, so the expectation checks for exactly one more.
    const qsizetype closes = endpoint->requestsTo(u"/session/close"_s).size();
    delete page;
    // Releasing now delivers a result nobody waits for. The test expects the session to be closed
    // on the endpoint, no navigation, and no session left in the holder.
    resolve.releaseHeld();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return endpoint->requestsTo(u"/session/close"_s).size() == closes + 1; }, 5000));
    EXPECT_TRUE(rig.navigator.calls().isEmpty());
    EXPECT_FALSE(rig.session->session().has_value());

    open();
    // The LAN entry is listed first because it was saved last. Its other-server scope does not
    // block it, since address ids route direct.
    ASSERT_EQ(cardNames().first(), u"客厅"_s);
    QTest::mouseClick(cards().at(0), Qt::LeftButton, {}, QPoint(30, 20));
    settle();
    connectWith(u"abc"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.navigator.calls().isEmpty(); }, 5000));
    ASSERT_TRUE(rig.session->session().has_value());
    // A direct session names the peer with a fixed prefix and the address.
    EXPECT_EQ(rig.session->session()->peerName, u"直连 "_s + lan);
    EXPECT_EQ(rig.keptAccessCode(rig.session->session()->sessionId), QString())
        << "no code kept for a LAN session";
}

TEST_F(AddressBookPage, NotificationsKeepThePersonsPlace)
{
    // Entry i gets id 300000000 + i, so idOf(6) is 300000006.
    const auto idOf = [](int i) { return QString::number(300000000 + i); };
    // The card every state acts on. It sits in the middle of twelve, so changes above and below it
    // both matter.
    const QString worked = u"收藏 6"_s;
    // Each change mutates the book in a different way. The third field lists the card names
    // expected to be gone afterwards.
    const QList<PlaceChange> changes{
        {"unchanged", [&] { Q_EMIT book->changed(); }, {}},
        {"the item in use changed",
         [&] { runTask(book->updateEntry(idOf(6), scope(), {.group = u"家里"_s})); }, {}},
        {"an item added above", [&] { save(u"新设备"_s, u"500000000"_s, scope()); }, {}},
        {"another item removed",
         [&] { runTask(book->removeEntry(idOf(1), scope())); }, {u"收藏 1"_s}},
    };
    // set puts the page in one user situation around the given card and returns a check. The check
    // runs after the change to confirm that situation survived.
    struct State {
        const char* name;
        std::function<std::function<void()>(QWidget* card)> set;
    };
    const QList<State> states{
        {"scrolled half way",
         [this](QWidget*) -> std::function<void()> {
             // Scrolls the list half way and returns a check that the scroll bar value is
             // unchanged after the update.
             auto* scroll = page->findChild<QScrollArea*>(u"addressBookScroll"_s);
             const int at = scrollHalfWay(scroll);
             return [scroll, at] { EXPECT_EQ(scroll->verticalScrollBar()->value(), at); };
         }},
        {"focus on a card's more button",
         [](QWidget* card) -> std::function<void()> {
             auto* more = card->findChild<QPushButton*>(u"addressBookMore"_s);
             more->setFocus(Qt::TabFocusReason);
             return [more] { EXPECT_EQ(QApplication::focusWidget(), more); };
         }},
        {"a card's open menu",
         [](QWidget* card) -> std::function<void()> {
             // The check returned here comes straight from openMenuOf.
             return openMenuOf(card->findChild<QPushButton*>(u"addressBookMore"_s));
         }},
        {"the open edit sheet",
         [this](QWidget* card) -> std::function<void()> {
             // Triggers the card's edit action directly instead of opening the menu.
             for (QAction* a : card->findChildren<QAction*>()) {
                 if (a->data().toString() == u"edit"_s) {
                     a->trigger();
                 }
             }
             settle();
             // Kept as a QPointer so the check can tell whether the sheet was replaced or
             // destroyed. The check dismisses the sheet, so the next round starts with none.
             QPointer<BottomSheet> open = page->openSheet();
             EXPECT_NE(sheet(), nullptr);
             return [this, open] {
                 EXPECT_EQ(page->openSheet(), open.data());
                 EXPECT_NE(sheet(), nullptr);
                 if (open) {
                     open->dismiss();
                 }
             };
         }},
    };
    // Every state is crossed with every change, each on an emptied book and a freshly built page.
    for (const State& state : states) {
        for (const PlaceChange& change : changes) {
            SCOPED_TRACE(std::string(state.name) + " × " + change.name);
            delete page;
            for (const AddressBookEntry& e : book->allEntries()) {
                runTask(book->removeEntry(e.deviceId, e.endpointScope));
            }
            // Twelve entries saved oldest first, so 收藏 11 is on top and 收藏 6 is in the middle.
            for (int i = 0; i < 12; ++i) {
                save(u"收藏 %1"_s.arg(i), idOf(i), scope());
            }
            // A narrow page shrunk to 520 high makes twelve cards overflow, so scrolling is
            // possible.
            open(420);
            rig.window.resize(420, 520);
            page->resize(rig.window.size());
            // The window must be active for the focus states to take.
            activate(&rig.window);
            settle();
            // Maps card names to widgets before the change. They are compared with the cards after
            // it, leaving out the names in change.gone.
            const auto before = itemsByName(page, u"addressBookCard"_s);
            ASSERT_EQ(before.size(), 12);
            QWidget* card = before.value(worked);
            // Brings the worked card into view before its state is set.
            page->findChild<QScrollArea*>(u"addressBookScroll"_s)->ensureWidgetVisible(card);
            const std::function<void()> check = state.set(card);
            change.apply();
            settle();
            check();
            expectSameItems(before, itemsByName(page, u"addressBookCard"_s), change.gone);
        }
    }
    // Processes the events left by the last round before TearDown deletes the page.
    settle();
}

TEST_F(AddressBookPage, Screenshots)
{
    // TESSIVO_BINARY_DIR is a compile-time definition; shots go under the build tree.
    const QString dir = QStringLiteral(TESSIVO_BINARY_DIR) + u"/screenshots"_s;
    ASSERT_TRUE(QDir().mkpath(dir));
    // A filled button is brand blue left of its text: a blank render fails.
    const auto shoot = [&](const QString& file, QPushButton* filled) {
        const QImage shot = rig.window.grab().toImage();
        EXPECT_TRUE(shot.save(dir + u"/"_s + file));
        ASSERT_NE(filled, nullptr);
        const QPoint at = filled->mapTo(&rig.window, QPoint(12, filled->height() / 2));
        const QColor pixel = shot.pixelColor(at * shot.devicePixelRatio());
        EXPECT_EQ(pixel.rgb(), TsPalette::of(filled).brand.rgb())
            << file.toStdString() << " " << pixel.name().toStdString();
    };
    // The same sequence runs once per theme. The book is emptied at the start of each round so the
    // empty view shows first.
    for (const auto& [name, theme] : {std::pair{u"light"_s, AppTheme::lightTheme()},
                                      std::pair{u"dark"_s, AppTheme::darkTheme()}}) {
        for (const QString& id : {u"111111111"_s, u"222222222"_s, u"333333333"_s}) {
            runTask(book->removeEntry(id, scope()));
        }
        // The theme is applied before the page is built, so the page takes that theme's palette.
        theme.applyTo(*qApp);
        open(420);
        shoot(u"favourites_empty_%1.png"_s.arg(name),
              button(page->findChild<QWidget*>(u"addressBookEmpty"_s), u"添加设备"_s));
        // An alias with HTML-like tags, an entry without alias and three groups fill the list
        // shot.
        save(u"书房 <b>电脑</b>"_s, u"111111111"_s, scope(), u"家里"_s);
        save(QString(), u"222222222"_s, scope());
        save(u"公司笔记本"_s, u"333333333"_s, scope(), u"工作"_s);
        // Marks one entry connected, then moves the clock 90 seconds on, which by the rule above
        // shows as one minute ago.
        runTask(book->markConnected(u"111111111"_s, scope()));
        rig.clock.advance(90'000);
        settle();
        const QImage list = rig.window.grab().toImage();
        EXPECT_TRUE(list.save(dir + u"/favourites_%1.png"_s.arg(name)));
        TsChip* all = chip(u"全部"_s);
        ASSERT_NE(all, nullptr);
        // A pixel 6 px inside the all chip must differ from the page background.
        EXPECT_NE(list.pixelColor(all->mapTo(&rig.window, QPoint(6, all->height() / 2))).rgb(),
                  TsPalette::of(page).background.rgb())
            << "the selected chip is tinted";
        page->showAddSheet();
        // A fixed wait before the grab, unlike the settle calls used elsewhere.
        QTest::qWait(400);
        shoot(u"favourites_add_%1.png"_s.arg(name), button(sheet(), u"添加"_s));
        const QPointer<BottomSheet> open = page->openSheet();
        // Dismisses the sheet and waits until it is destroyed, so deleting the page does not race
        // the closing sheet.
        open->dismiss();
        ASSERT_TRUE(QTest::qWaitFor([&] { return open.isNull(); }, 3000));
        delete page;
    }
    // Restores the light theme for tests that run after this one.
    AppTheme::lightTheme().applyTo(*qApp);
}

} // namespace
} // namespace tessivo::test
