// The connect tab over the real holders: connections and settings on a real
// bridge (fake resolve service and session endpoint on loopback), the host
// holder of the host fixture, the session holder on the fake viewer bridge.
#include "screens/accessible_names.h"
#include "screens/remote_assist_screen.h"

#include "models/json_read.h"
#include "providers/connection_provider.h"
#include "providers/desktop_host_provider_fixture.h"
#include "providers/settings_provider.h"
#include "screens/remote_assist_cards.h"
#include "services/bridge_keys.h"
#include "ui/app_theme.h"
#include "ui/format_device_id.h"
#include "ui/ts_palette.h"
#include "ui/ts_switch.h"

#include "support/fake_resolve_service.h"
#include "support/fake_session_endpoint.h"
#include "support/viewer_rig.h"

#include "screens/keep_place.h"
#include "ui/ts_page.h"

#include <QAbstractButton>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

// Drives the remote-assist connect tab end to end over real providers: a ConnectionProvider and
// SettingsProvider on the fixture's bridge, the host holder from DesktopHostFixture, and the
// viewer rig's session holder, navigator, snackbars and clock. The AssistTab fixture points a fake
// resolve service at a loopback session endpoint for kAssistPeer and installs the providers into
// the rig's context. Tests then open the screen, drive its fields and buttons with QTest, and
// assert on navigator calls, snacks, session state and endpoint requests. History always reaches
// the tab through prefs and connections->initialize, the same path the app loads it by.
const QString kAssistPeer = u"123456789"_s;
/// SHA-256 of "abc".
const QString kAssistHashAbc = u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s;

// Every record gets the same OS, timestamp and connection type, so records differ only by id,
// hostname and optional endpoint scope; an empty scope leaves endpointScope at its default.
ConnectionRecord record(const QString& id, const QString& host, const QString& scope = {})
{
    ConnectionRecord r;
    r.peerId = id;
    r.peerHostname = host;
    r.peerOs = u"macos"_s;
    r.connectedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    r.connectionType = ConnectionRecord::kPreviewRegistry;
    if (!scope.isEmpty()) {
        r.endpointScope = scope;
    }
    return r;
}

// Members are built in declaration order: resolve is bound to the fixture's server, while endpoint
// and the providers are created in SetUp once peerServer is listening.
class AssistTab : public DesktopHostFixture {
protected:
    ViewerRig rig;
    FakeResolveService resolve{server};
    LoopbackServer peerServer;
    std::unique_ptr<FakeSessionEndpoint> endpoint;
    std::unique_ptr<ConnectionProvider> connections;
    std::unique_ptr<SettingsProvider> settings;
    // A QPointer becomes null once its widget is deleted, so TearDown's delete does nothing when a
    // test already deleted the tab.
    QPointer<RemoteAssistScreen> tab;

    void SetUp() override
    {
        // Both the endpoint and lanAddress depend on peerServer being bound, so nothing else is
        // set up if listening fails.
        ASSERT_TRUE(peerServer.listen());
        endpoint = std::make_unique<FakeSessionEndpoint>(peerServer);
        // The same peer id and relay token are registered on the endpoint and on the resolve
        // service.
        endpoint->setRelayCredentials(kAssistPeer, u"relay-token"_s);
        resolve.setFileCredentials(kAssistPeer, u"relay-token"_s);
        FakeResolveService::Peer peer;
        peer.passwordHash = kAssistHashAbc;
        // Accepting without a password lets a connect with an empty access code succeed, which the
        // busy test relies on because it never types one.
        peer.acceptsWithoutPassword = true;
        // Resolving kAssistPeer yields the endpoint's relay URL, so connects to that id reach the
        // loopback endpoint.
        peer.endpoint =
            endpoint->relayEndpoint(kAssistPeer, u"relay-token"_s).toString(QUrl::FullyEncoded);
        resolve.addPeer(kAssistPeer, peer);

        connections = std::make_unique<ConnectionProvider>(*bridge);
        settings = std::make_unique<SettingsProvider>(*bridge, prefs);
        // The fixture keeps ownership through its unique_ptrs, and the context is given the same
        // instances the tests inspect directly.
        rig.context.installBorrowed(connections.get());
        rig.context.installBorrowed(settings.get());
        rig.context.installBorrowed(holder.get());
    }
    void TearDown() override { delete tab; }

    // Replaces the whole history: the records are written as one JSON array under the
    // connection-log key and initialize is run again so the provider reloads them from prefs.
    void setHistory(const QList<ConnectionRecord>& records)
    {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const ConnectionRecord& r : records) {
            list.push_back(r.toJson());
        }
        prefs.setString(bridge_keys::connectionLogs, QString::fromStdString(list.dump()));
        runTask(connections->initialize());
    }

    // Width picks the layout; LayoutAndScreenshots shows 980 is wide and 979 narrow. The tab is
    // resized to the window by hand, and settle lets layout and pending loads finish before any
    // assertion.
    void open(int width = 1200,
              const PlatformCapabilities& platform = PlatformCapabilities(TargetPlatform::Linux))
    {
        tab = new RemoteAssistScreen(&rig.window, platform, &rig.clock);
        rig.window.resize(width, 900);
        tab->resize(rig.window.size());
        rig.window.show();
        settle();
    }

    // The loopback address of the endpoint's listening port, used by the "LAN" case to connect
    // directly instead of by device code.
    QString lanAddress() const { return u"127.0.0.1:"_s + QString::number(peerServer.port()); }
};

// Each case types a code and an access code, clicks control or files and waits for the connect to
// end; an empty route means the input is refused with exactly one snack and no navigation, and a
// blank code puts focus back in the code field.
TEST_F(AssistTab, ConnectInputTable)
{
    struct Case {
        const char* name;
        QString code; ///< "LAN": the endpoint's address
        QString access;
        bool files;
        QString route; ///< empty: no session opens
        QString peerName;
        QString kept;
        QString snack;
    };
    const Case cases[] = {
        {"code in groups", u"123 456 789"_s, u"  abc "_s, false, u"/remote/"_s,
         u"远程设备 123 456 789"_s, u"abc"_s, {}},
        {"files", u"123456789"_s, u"abc"_s, true, u"/files/"_s, u"远程设备 123 456 789"_s,
         u"abc"_s, {}},
        {"LAN address", u"LAN"_s, {}, false, u"/remote/"_s, {}, {}, {}},
        {"three groups", u"10.0.0"_s, {}, false, {}, {}, {}, u"设备ID必须是9位数字"_s},
        {"empty", u"   "_s, {}, false, {}, {}, {}, u"请输入对方的设备码"_s},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.navigator.clearCalls();
        rig.takeSnacks();
        // Both the rig's clock and the fixture's clock move forward between attempts.
        rig.clock.advance(1000);
        clock.advance(1000);
        // "LAN" is a marker swapped for the real address, since the port is only known once
        // peerServer listens.
        const QString code = c.code == u"LAN"_s ? lanAddress() : c.code;
        tab->codeField()->setText(code);
        tab->accessCodeField()->setText(c.access);
        QTest::mouseClick(c.files ? tab->filesButton() : tab->controlButton(), Qt::LeftButton);
        // Connecting is asynchronous, so the test polls busy() for up to five seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->busy(); }, 5000));
        settle();
        if (c.route.isEmpty()) {
            EXPECT_TRUE(rig.navigator.calls().isEmpty());
            EXPECT_EQ(rig.takeSnacks(), QStringList{c.snack});
            if (c.code.trimmed().isEmpty()) {
                EXPECT_TRUE(tab->codeField()->hasFocus());
            }
            continue;
        }
        ASSERT_EQ(rig.navigator.calls().size(), 1);
        ASSERT_TRUE(rig.session->session().has_value());
        const SessionInfo info = *rig.session->session();
        // The route is completed with the new session's id, for example "go /remote/" followed by
        // sessionId.
        EXPECT_EQ(rig.navigator.calls().first(), u"go "_s + c.route + info.sessionId);
        // Grouped input ("123 456 789") and plain input ("123456789") must both yield the id
        // connectCode derives from the text.
        EXPECT_EQ(info.peerDeviceId, connectCode(code));
        // A direct LAN connect has no resolved device name, so the expected name is the "直连 "
        // prefix plus the typed address.
        EXPECT_EQ(info.peerName, c.peerName.isEmpty() ? u"直连 "_s + code : c.peerName);
        EXPECT_EQ(info.state, SessionState::active);
        // The kept access code is trimmed: "  abc " is kept as "abc", and the LAN case keeps an
        // empty one.
        EXPECT_EQ(rig.keptAccessCode(info.sessionId), c.kept);
        EXPECT_TRUE(rig.takeSnacks().isEmpty());
        // Clearing the session makes the next case start without an open session.
        rig.session->clearSession();
    }
    // looksLikeIp checks shape, not value ranges: four dot-separated numbers pass even with 999,
    // while three groups or a trailing colon fail.
    EXPECT_TRUE(looksLikeIp(u"999.1.1.1"_s));
    EXPECT_TRUE(looksLikeIp(u"10.0.0.1"_s));
    EXPECT_FALSE(looksLikeIp(u"10.0.0"_s));
    EXPECT_FALSE(looksLikeIp(u"10.0.0.1:"_s));
}

// Each case breaks one prefs read, or every write, right before a connect; the connect must still
// navigate, keep the access code, show no snack, send no /session/close and leave the provider
// active.
TEST_F(AssistTab, FailuresAfterAConnectNeverTurnTheOutcomeAround)
{
    // Whatever breaks after the peer admitted us (trust lists, the log, the
    // history), the session is open on both sides: it must be shown.
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"trust list unreadable",
         [&] { prefs.setString(bridge_keys::trustedPeers, u"{not a list"_s); }},
        {"viewer trust list unreadable",
         [&] { prefs.setString(bridge_keys::trustedIncomingViewers, u"[1]"_s); }},
        {"history unreadable", [&] { prefs.setString(bridge_keys::connectionLogs, u"[1, 2"_s); }},
        {"nothing can be written", [&] { prefs.setFailWrites(true); }},
    };
    // History is loaded once before the tab opens, so the broken values set by each case only
    // affect work done during that connect.
    runTask(connections->initialize());
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.navigator.clearCalls();
        rig.takeSnacks();
        rig.session->clearSession();
        clock.advance(1000);
        c.arrange();
        // Counting closes beforehand lets the test see whether this case's connect ended the
        // session it had opened.
        const qsizetype closesBefore = endpoint->requestsTo(u"/session/close"_s).size();
        tab->codeField()->setText(kAssistPeer);
        tab->accessCodeField()->setText(u"abc"_s);
        QTest::mouseClick(tab->controlButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->busy(); }, 5000));
        settle();
        // Prefs are restored right after the connect, so one case's breakage never reaches the
        // next.
        prefs.setFailWrites(false);
        prefs.remove(bridge_keys::trustedPeers);
        prefs.remove(bridge_keys::trustedIncomingViewers);
        prefs.remove(bridge_keys::connectionLogs);

        ASSERT_TRUE(rig.session->session().has_value());
        const QString id = rig.session->session()->sessionId;
        EXPECT_EQ(rig.navigator.calls(), QStringList{u"go /remote/"_s + id});
        EXPECT_EQ(rig.keptAccessCode(id), u"abc"_s);
        EXPECT_TRUE(rig.takeSnacks().isEmpty());
        EXPECT_EQ(endpoint->requestsTo(u"/session/close"_s).size(), closesBefore);
        EXPECT_EQ(connections->state(), SessionState::active);
        EXPECT_TRUE(tab->controlButton()->isEnabled());
    }
}

// The buttons must be disabled for any running connect, including one started on the provider
// directly; a connect whose tab is gone must be closed on the endpoint.
TEST_F(AssistTab, BusyWhileAnyConnectRunsAndAConnectNobodyWaitsForIsEnded)
{
    open();
    // Held resolves stay parked until releaseHeld, so the connect stays mid-flight for as long as
    // the test needs.
    resolve.holdResolves(kAssistPeer);
    // A connect started elsewhere in the app.
    auto elsewhere = connections->connect(kAssistPeer, u"abc"_s);
    // Waiting for the held count guarantees the connect is really in progress before the buttons
    // are checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return resolve.heldCount() == 1; }, 5000));
    EXPECT_FALSE(tab->controlButton()->isEnabled());
    EXPECT_FALSE(tab->filesButton()->isEnabled());
    EXPECT_EQ(tab->controlButton()->text(), u"正在连接"_s);
    resolve.releaseHeld();
    ASSERT_TRUE(runTask(std::move(elsewhere)).has_value());
    settle();
    EXPECT_TRUE(tab->controlButton()->isEnabled());

    // The tab's own connect, then the tab goes while it waits.
    resolve.holdResolves(kAssistPeer);
    tab->codeField()->setText(kAssistPeer);
    QTest::mouseClick(tab->controlButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return resolve.heldCount() == 1; }, 5000));
    EXPECT_FALSE(tab->controlButton()->isEnabled());
    const qsizetype closesBefore = endpoint->requestsTo(u"/session/close"_s).size();
    // The tab is deleted while its own connect is held; after release the endpoint must see
    // exactly one more /session/close, and no navigation or session may remain.
    delete tab;
    resolve.releaseHeld();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return endpoint->requestsTo(u"/session/close"_s).size() == closesBefore + 1; },
        5000));
    EXPECT_TRUE(rig.navigator.calls().isEmpty());
    EXPECT_FALSE(rig.session->session().has_value());
}

// connectSuggestions with empty text returns one entry per device in history order, dropping the
// second 111111111 from another server; grouped digits such as "111 1", hostnames in any case and
// CJK substrings match, and an unmatched "9" yields nothing.
TEST_F(AssistTab, SuggestionsRecentsAndSavedCodes)
{
    setHistory({record(u"111111111"_s, u"Studio Mac"_s, u"https://a.example"_s),
                record(u"222222222"_s, u"书房电脑"_s),
                record(u"111111111"_s, u"Studio Mac"_s, u"https://b.example"_s),
                record(u"333333333"_s, u"Laptop"_s)});
    const QList<ConnectionRecord> history = connections->recentConnections();
    struct Case {
        QString typed;
        QStringList ids;
    };
    const Case cases[] = {
        {u""_s, {u"111111111"_s, u"222222222"_s, u"333333333"_s}},
        {u"111 1"_s, {u"111111111"_s}},
        {u"STUDIO"_s, {u"111111111"_s}},
        {u"书房"_s, {u"222222222"_s}},
        {u"9"_s, {}},
    };
    for (const Case& c : cases) {
        QStringList ids;
        for (const ConnectionRecord& r : connectSuggestions(history, c.typed)) {
            ids << r.peerId;
        }
        EXPECT_EQ(ids, c.ids) << c.typed.toStdString();
    }

    // Storing a trusted peer gives 222222222 a saved access code, 654321, which choosing that
    // device later fills in.
    runTask(bridge->rememberTrustedPeer(u"222222222"_s, u"书房电脑"_s, u"654321"_s, u"windows"_s));
    open();
    tab->codeField()->setFocus();
    settle();
    ASSERT_TRUE(tab->suggestionPanel()->isVisible());
    // Four history records give three rows because the two 111111111 records are one device.
    ASSERT_EQ(tab->suggestionRows().size(), 3) << "one row per device across servers";
    EXPECT_EQ(tab->recents()->cards().size(), 3);
    // Choosing a row fills the code and the saved access code...
    QTest::mouseClick(tab->suggestionRows().at(1), Qt::LeftButton);
    // The saved access code arrives asynchronously, hence the wait for the field to fill.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->accessCodeField()->text().isEmpty(); }, 5000));
    EXPECT_EQ(tab->codeField()->text(), u"222 222 222"_s);
    EXPECT_EQ(tab->accessCodeField()->text(), u"654321"_s);
    // ...but never over a code the user typed.
    tab->accessCodeField()->setText(u"typed"_s);
    // Card 1 of the recents is also 222222222; after the extra wait the typed access code must
    // still be there.
    QTest::mouseClick(tab->recents()->cards().at(1), Qt::LeftButton);
    settle();
    QTest::qWait(200);
    EXPECT_EQ(tab->accessCodeField()->text(), u"typed"_s);
}

// recentDevices keeps at most eight distinct devices. Eleven hosts plus a duplicate of 100000000
// inserted at index 2 make twelve records; the duplicate is dropped, so index 2 is still
// 100000002.
TEST_F(AssistTab, RecentsKeepTheFirstEightDevices)
{
    QList<ConnectionRecord> records;
    for (int i = 0; i < 11; ++i) {
        records << record(QString::number(100000000 + i), u"Host %1"_s.arg(i));
    }
    records.insert(2, record(u"100000000"_s, u"Again"_s, u"https://other.example"_s));
    EXPECT_EQ(recentDevices(records).size(), 8);
    EXPECT_EQ(recentDevices(records).at(2).peerId, u"100000002"_s);
    EXPECT_TRUE(recentDevices({}).isEmpty());

    open();
    // With no history the recents section is hidden.
    EXPECT_FALSE(tab->recents()->isVisible()) << "no history takes no space";
    rig.navigator.clearCalls();
    setHistory(records.mid(0, 3));
    settle();
    EXPECT_TRUE(tab->recents()->isVisible());
    // The section's first push button is the "全部记录" link, which pushes the logs page.
    auto* all = tab->recents()->findChild<QPushButton*>();
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->text(), u"全部记录"_s);
    QTest::mouseClick(all, Qt::LeftButton);
    EXPECT_EQ(rig.navigator.calls(), QStringList{u"push /logs"_s});
}

// Runs every state × change pair: after the history changes, existing cards or rows must be
// reused, removed ones dropped, the order must follow the new history, and the state placed
// beforehand must survive.
TEST_F(AssistTab, RecentsAndSuggestionsKeepThePersonsPlace)
{
    QList<ConnectionRecord> base;
    for (int i = 1; i <= 6; ++i) {
        base << record(QString::number(100000000 + i), u"电脑 %1"_s.arg(i));
    }
    // The worked device is base[2], peer 100000003 named "电脑 3"; every change is judged by what
    // happens to it.
    const ConnectionRecord worked = base[2];
    ConnectionRecord renamed = worked;
    renamed.peerHostname = u"改名的电脑"_s;
    renamed.peerOs = u"windows"_s;
    struct Change {
        const char* name;
        QList<ConnectionRecord> history;
        QStringList gone;
    };
    QList<ConnectionRecord> changed = base;
    changed[2] = renamed;
    QList<ConnectionRecord> added = base;
    added.prepend(record(u"100000009"_s, u"新电脑"_s));
    QList<ConnectionRecord> removed = base;
    removed.removeAt(4);
    const QList<Change> changes{
        {"unchanged", base, {}},
        {"the worked device changed", changed, {worked.peerHostname}},
        {"a device added above", added, {}},
        {"another device removed", removed, {base[4].peerHostname}},
    };
    // The code field text expected once a press on the worked item completes.
    const QString pickedCode = formatDeviceId(worked.peerId);
    struct State {
        const char* name;
        bool panel;
        // set places one kind of state on the item and returns a check that runs after the history
        // change.
        std::function<std::function<void()>(QWidget* card, QWidget* row)> set;
    };
    const QList<State> states{
        {"scrolled half way", false,
         [this](QWidget*, QWidget*) {
             return keepsScrollHalfWay(tab->findChild<TsPage*>()->scrollArea());
         }},
        {"focus on a recent card", false, [](QWidget* card, QWidget*) { return keepsFocus(card); }},
        {"a pressed recent card", false,
         [this, pickedCode](QWidget* card, QWidget*) -> std::function<void()> {
             // Only the press is sent here; the returned check sends the release to the same
             // widget after the update, so the click completes only if that widget survived.
             QTest::mousePress(card, Qt::LeftButton, {}, QPoint(40, 20));
             return [this, card, pickedCode] {
                 QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(40, 20));
                 settle();
                 EXPECT_EQ(tab->codeField()->text(), pickedCode) << "the press ends on the same card";
             };
         }},
        {"a pressed row of the open suggestions", true,
         [this, pickedCode](QWidget*, QWidget* row) -> std::function<void()> {
             QTest::mousePress(row, Qt::LeftButton, {}, QPoint(40, 20));
             return [this, row, pickedCode] {
                 // While the press is held across the update, the panel must stay open and focus
                 // must stay in the code field.
                 EXPECT_TRUE(tab->suggestionPanel()->isVisible());
                 EXPECT_EQ(QApplication::focusWidget(), tab->codeField());
                 QTest::mouseRelease(row, Qt::LeftButton, {}, QPoint(40, 20));
                 settle();
                 EXPECT_EQ(tab->codeField()->text(), pickedCode) << "the press ends on the same row";
             };
         }},
    };
    for (const State& state : states) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(state.name) + " × " + change.name);
            // Every pair starts from the base history and a fresh tab, because the tab is deleted
            // at the end of each iteration.
            setHistory(base);
            open(700);
            rig.window.resize(700, 480);
            tab->resize(rig.window.size());
            tab->show();
            activate(&rig.window);
            settle();
            // An empty code field lists every device, so both recents and suggestions show all
            // six.
            tab->codeField()->clear();
            QWidget* root = tab->recents();
            if (state.panel) {
                tab->codeField()->setFocus();
                settle();
                ASSERT_TRUE(tab->suggestionPanel()->isVisible());
                root = tab->suggestionPanel();
            }
            const QString items = state.panel ? u"suggestionRow"_s : u"recentCard"_s;
            // Items are looked up by accessible name, which is the device's hostname.
            const auto before = itemsByName(root, items);
            ASSERT_EQ(before.size(), 6);
            QWidget* item = before.value(worked.peerHostname);
            ASSERT_NE(item, nullptr);
            if (!state.panel) {
                // The worked card is scrolled into view so presses and focus land on a visible
                // widget.
                tab->findChild<TsPage*>()->scrollArea()->ensureWidgetVisible(item);
            }
            // The same widget is passed as card and row; each state uses only the one it needs.
            const std::function<void()> check = state.set(item, item);

            setHistory(change.history);
            settle();
            const auto after = itemsByName(root, items);
            expectSameItems(before, after, change.gone);
            // One item per distinct device: seven after the addition, five after the removal.
            EXPECT_EQ(after.size(), distinctByDevice(change.history).size());
            // After the rename, the widget found under the new hostname must be the very one that
            // showed the old name.
            if (change.history.contains(renamed)) {
                EXPECT_EQ(after.value(renamed.peerHostname), item) << "updated where it is";
            }
            QStringList order;
            for (QWidget* w : state.panel ? tab->suggestionRows() : tab->recents()->cards()) {
                order << w->accessibleName();
            }
            QStringList expected;
            for (const ConnectionRecord& r : change.history) {
                expected << r.peerHostname;
            }
            EXPECT_EQ(order, expected);
            check();
            // The next pair opens its own tab; TearDown then finds the QPointer null.
            delete tab;
        }
    }
}

// Before initialize the card shows loading placeholders; afterwards it shows the formatted device
// id and a masked temporary code, and the hosting switch follows the holder's hostingEnabled with
// a matching subtitle.
TEST_F(AssistTab, ThisDeviceCardAndHostingSwitch)
{
    open();
    ThisDeviceCard* card = tab->deviceCard();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->deviceCodeText(), u"获取中…"_s);
    EXPECT_EQ(card->temporaryCodeShown(), u"——"_s);
    runTask(connections->initialize());
    settle();
    ASSERT_TRUE(connections->localDevice().has_value());
    EXPECT_EQ(card->deviceCodeText(), formatDeviceId(connections->localDevice()->deviceId));
    const QString code = connections->temporaryPassword();
    ASSERT_FALSE(code.isEmpty());
    EXPECT_EQ(card->temporaryCodeShown(), u"••••••"_s);
    // The mask is six bullets whatever the code's length, so an eight-character code also shows
    // six.
    EXPECT_EQ(temporaryCodeText(u"12345678"_s, false), u"••••••"_s) << "whatever its length";
    QTest::mouseClick(card->button(u"显示"_s), Qt::LeftButton);
    EXPECT_EQ(card->temporaryCodeShown(), code);
    ASSERT_NE(card->button(u"隐藏"_s), nullptr);
    QSignalSpy renewed(connections.get(), &ConnectionProvider::changed);
    QTest::mouseClick(card->button(u"换一个"_s), Qt::LeftButton);
    // Renewing may emit changed before the spy is checked, so an already-recorded signal counts
    // before waiting.
    ASSERT_TRUE(!renewed.isEmpty() || renewed.wait(5000));
    settle();
    EXPECT_EQ(card->temporaryCodeShown(), connections->temporaryPassword());

    EXPECT_FALSE(card->hostingSwitch()->isChecked());
    EXPECT_EQ(card->switchSubtitle(), u"关闭后其他设备无法连接这台 Mac"_s);
    QTest::mouseClick(card->hostingSwitch(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return holder->hostingEnabled(); }));
    settle();
    EXPECT_TRUE(card->hostingSwitch()->isChecked());
    EXPECT_EQ(card->switchSubtitle(), u"待命中，有人连接时才会共享屏幕"_s);
    QTest::mouseClick(card->hostingSwitch(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !holder->hostingEnabled(); }));
    settle();
    EXPECT_FALSE(card->hostingSwitch()->isChecked());
}

// Screen readers must hear the sharing state, the formatted device id, the hidden-code notice, the
// subtitle and the OS, but never the bullet mask itself.
TEST_F(AssistTab, AScreenReaderReadsTheSharingStateCodesAndRecents)
{
    setHistory({record(u"222222222"_s, u"书房电脑"_s)});
    open();
    settle();
    ThisDeviceCard* card = tab->deviceCard();
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(connections->localDevice().has_value());
    // A hidden code is said to be hidden, not read out as bullets.
    expectReadable(tab, {u"未开启"_s, formatDeviceId(connections->localDevice()->deviceId),
                         u"已隐藏"_s, u"关闭后其他设备无法连接这台 Mac"_s, u"macOS"_s});
    EXPECT_FALSE(accessibleNames(tab).contains(card->temporaryCodeShown()));
    QTest::mouseClick(card->hostingSwitch(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return holder->hostingEnabled() && !holder->busy(); }));
    settle();
    expectReadable(tab, {u"共享中"_s, u"待命中，有人连接时才会共享屏幕"_s});
    QTest::mouseClick(card->hostingSwitch(), Qt::LeftButton);
    // Hosting is turned off again and the holder left idle before teardown.
    ASSERT_TRUE(waitUntil([&] { return !holder->hostingEnabled() && !holder->busy(); }));
}

// A host re-registration refreshes the page; the code field's focus and selection and the switch's
// focus must survive it.
TEST_F(AssistTab, TheHostsReRegistrationKeepsFocusAndASelection)
{
    setHistory({record(u"222222222"_s, u"书房电脑"_s)});
    open();
    activate(&rig.window);
    ThisDeviceCard* card = tab->deviceCard();
    ASSERT_NE(card, nullptr);
    QTest::mouseClick(card->hostingSwitch(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return holder->hostRegistered() && !holder->busy(); }));
    settle();
    // Each re-registration (every 10 s) notifies the page.
    const auto reRegister = [&] {
        const std::optional<QDateTime> at = holder->lastRegisteredAt();
        ASSERT_TRUE(
            advanceUntil([&] { return holder->lastRegisteredAt() != at; }, 1000, 12'000));
        settle();
    };

    QLineEdit* code = tab->codeField();
    code->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(code, u"222"_s);
    // Selecting "22" out of "222" shows whether a refresh rewrote the field or reset its
    // selection.
    code->setSelection(0, 2);
    reRegister();
    EXPECT_EQ(QApplication::focusWidget(), code);
    EXPECT_EQ(code->selectedText(), u"22"_s);

    const std::function<void()> kept = keepsFocus(card->hostingSwitch());
    reRegister();
    kept();
    QTest::mouseClick(card->hostingSwitch(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !holder->hostingEnabled() && !holder->busy(); }));
}

// On Windows there is no device card; an unsupported-host card is shown instead, and its wake
// button leads to the wake page.
TEST_F(AssistTab, HostUnsupportedCardLeadsToWake)
{
    open(1200, PlatformCapabilities(TargetPlatform::Windows));
    EXPECT_EQ(tab->deviceCard(), nullptr);
    auto* card = tab->findChild<HostUnsupportedCard*>();
    ASSERT_NE(card, nullptr);
    QPushButton* wake = nullptr;
    // The button is found by its label; if several matched, the last one would be kept.
    for (auto* b : card->findChildren<QPushButton*>()) {
        if (b->text() == u"设置这台电脑的远程开机"_s) {
            wake = b;
        }
    }
    ASSERT_NE(wake, nullptr);
    QTest::mouseClick(wake, Qt::LeftButton);
    EXPECT_EQ(rig.navigator.calls(), QStringList{u"go /wake"_s});
}

// A quick connect prepared while the tab is already shown is taken on its next showing: the field
// gets the formatted id and the provider has nothing left to consume.
TEST_F(AssistTab, PendingQuickConnectIsTakenOnALaterShowing)
{
    open();
    connections->prepareQuickConnect(u"222222222"_s);
    tab->hide();
    tab->show();
    settle();
    EXPECT_EQ(tab->codeField()->text(), u"222 222 222"_s);
    EXPECT_EQ(connections->consumeQuickConnectPeerId(), std::nullopt);
}

// At 980 px the connect and device cards sit side by side with equal widths and a 20 px gap; at
// 979 px they stack. Each layout is saved as a screenshot in both themes, and a pixel inside the
// suggestion panel must match the palette's card colour.
TEST_F(AssistTab, LayoutAndScreenshots)
{
    setHistory({record(u"111111111"_s, u"Studio Mac"_s), record(u"222222222"_s, u"书房电脑"_s)});
    const QString dir = QStringLiteral(TESSIVO_BINARY_DIR) + u"/screenshots"_s;
    ASSERT_TRUE(QDir().mkpath(dir));
    open(980);
    for (const AppTheme& look : {AppTheme::lightTheme(), AppTheme::darkTheme()}) {
        const QString theme = look.dark ? u"dark"_s : u"light"_s;
        const TsPalette& palette = look.palette;
        look.applyTo(*qApp);
        look.applyTo(&rig.window);
        for (int width : {980, 979}) {
            rig.window.resize(width, 900);
            tab->resize(rig.window.size());
            settle();
            const bool wide = width >= 980;
            EXPECT_EQ(tab->wideLayout(), wide) << width;
            // Walks up from the code field to its first TsCard ancestor, the connect card,
            // stopping at the top-level widget if none exists.
            QWidget* connectCard = tab->codeField()->parentWidget();
            while (connectCard->parentWidget() != nullptr &&
                   !connectCard->inherits("tessivo::TsCard")) {
                connectCard = connectCard->parentWidget();
            }
            const QRect a(connectCard->mapTo(tab, QPoint()), connectCard->size());
            const QRect b(tab->deviceCard()->mapTo(tab, QPoint()), tab->deviceCard()->size());
            if (wide) {
                // QRect::right() is inclusive, so a card ending at x 479 and one starting at x 500
                // leave a 20 px gap.
                EXPECT_EQ(b.left() - a.right() - 1, 20);
                EXPECT_EQ(a.width(), b.width());
            } else {
                EXPECT_GT(b.top(), a.bottom());
            }
            tab->codeField()->setFocus();
            settle();
            ASSERT_TRUE(tab->suggestionPanel()->isVisible());
            const QImage shot = rig.window.grab().toImage();
            ASSERT_TRUE(shot.save(dir + u"/connect_tab_%1_%2.png"_s.arg(
                                            wide ? u"wide"_s : u"narrow"_s, theme)));
            // The point lies just inside the panel's top edge and is mapped into window
            // coordinates because the screenshot is of the whole window.
            const QPoint inPanel = tab->suggestionPanel()->mapTo(&rig.window, QPoint(200, 4));
            EXPECT_EQ(shot.pixelColor(inPanel).rgb(), palette.card.rgb()) << theme.toStdString();
            // Focus leaves the code field so the next width's setFocus is a real focus change that
            // opens the panel again.
            tab->accessCodeField()->setFocus();
            settle();
        }
    }
}

} // namespace
} // namespace tessivo::test
