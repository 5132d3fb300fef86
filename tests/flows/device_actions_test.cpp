// The guarded connect flow and the address-book actions over the real
// holders, a real bridge, the fake server and a fake endpoint; and the whole
// road from a device page to a viewed, controlled session and an upload.
#include "flows/device_actions.h"

#include "providers/address_book_provider.h"
#include "providers/connection_fixture.h"
#include "providers/connection_provider.h"
#include "providers/file_transfer_provider.h"
#include "providers/holder_context.h"
#include "providers/session_provider.h"
#include "providers/settings_provider.h"
#include "support/fake_navigator.h"
#include "support/test_frames.h"
#include "ui/app_theme.h"
#include "ui/ts_dialog.h"
#include "ui/ts_label.h"
#include "utils/endpoint_scope.h"
#include "utils/spawn.h"
#include "widgets/device_connection_dialog.h"
#include "widgets/device_dialog_finder.h"
#include "widgets/snack_bar.h"
#include "widgets/snack_bar_host.h"
#include "widgets/transfer_progress_widget.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

class LocalClipboardStub final : public SessionProvider::LocalClipboard {
public:
    std::optional<QString> readText() override { return std::nullopt; }
    void writeText(const QString&) override {}
};

// Builds real settings, connection, session and address-book holders over ConnectTest's bridge and
// fakes. It lends them to one HolderContext with a fake navigator and a snack-bar host, and gives
// each flow a page widget inside a shown window.
class DeviceActionsTest : public ConnectTest {
protected:
    void SetUp() override
    {
        ConnectTest::SetUp();
        AppTheme::lightTheme().applyTo(*qApp);
        settings = std::make_unique<SettingsProvider>(*bridge, prefs);
        // Settings are loaded before the scope is read, so scope comes from the stored signaling
        // server rather than an unloaded default.
        runTask(settings->loadSettings());
        // Entries whose endpointScope equals this value count as this server's in the scope check
        // the tests exercise.
        scope = normalizedEndpointScope(settings->signalingServer());
        connections = std::make_unique<ConnectionProvider>(*bridge);
        runTask(connections->initialize());
        sessions = std::make_unique<SessionProvider>(
            *bridge, clock, std::make_unique<LocalClipboardStub>(), false);
        book = std::make_unique<AddressBookProvider>(prefs, clock);
        // Replaces the system clipboard for the session holder: it reports no local text and drops
        // every write.
        context.installBorrowed<SettingsProvider>(settings.get());
        context.installBorrowed<ConnectionProvider>(connections.get());
        context.installBorrowed<SessionProvider>(sessions.get());
        context.installBorrowed<AddressBookProvider>(book.get());
        context.setNavigator(&navigator);
        window.resize(900, 700);
        // Parented to window but owned by the unique_ptr. snacks is declared after window, so the
        // unique_ptr deletes it before the window would.
        snacks = std::make_unique<SnackBarHost>(&window);
        context.setSnackBars(snacks.get());
        // Every snack text is recorded, so tests can compare exact messages and their count.
        QObject::connect(snacks.get(), &SnackBarHost::shown,
                         [this](const QString& text) { snackTexts << text; });
        context.attachTo(&window);
        page = new QWidget(&window);
        window.show();
    }
    // The session holder is disposed first. Deferred deletes are then flushed, so dialogs closed
    // with deleteLater are gone before the fixture's members are destroyed.
    void TearDown() override
    {
        sessions->dispose();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Makes a directory entry whose key comes from deviceDirectoryKey(scope, id). That is the same
    // derivation the tests compare against connectingDevice().key().
    DeviceDirectoryEntry device(QString id = kPeerId, std::optional<QString> entryScope = {},
                                bool account = false) const
    {
        DeviceDirectoryEntry e;
        e.deviceId = std::move(id);
        e.endpointScope = entryScope;
        e.key = deviceDirectoryKey(entryScope, e.deviceId);
        e.name = u"Studio"_s;
        e.platform = u"linux"_s;
        e.accountOwned = account;
        return e;
    }
    static DeviceConnectionDialog* dialog() { return shownDeviceDialog(); }
    static DeviceConnectionDialog* form() { return deviceDialogForm(); }
    // Fails the current test with the button text when no visible button with that text exists
    // under root.
    static void click(QWidget* root, const QString& text)
    {
        QPushButton* b = visibleButton(root, text);
        ASSERT_NE(b, nullptr) << text.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }
    /// A flow as a device page starts it: not awaited by the page.
    std::shared_ptr<bool> start(DeviceDirectoryEntry e, bool files = false)
    {
        // The flag is shared between the spawned coroutine and the test, so it outlives start's
        // frame. The coroutine sets it only after connectToDevice has returned.
        auto done = std::make_shared<bool>(false);
        spawn(
            [this, e, files, done]() -> QCoro::Task<> {
                co_await connectToDevice(page, e, files);
                *done = true;
            },
            u"test flow"_s);
        return done;
    }
    // Runs the event loop until the flow's flag is set. It returns false if 10 s pass first.
    static bool wait(const std::shared_ptr<bool>& done)
    {
        return QTest::qWaitFor([&] { return *done; }, 10000);
    }
    /// The add-device dialog once it shows, with its code and name fields.
    struct AddDialog {
        TsDialog* dialog = nullptr;
        QLineEdit* code = nullptr;
        QLineEdit* name = nullptr;
    };
    static AddDialog shownAddDialog()
    {
        AddDialog found;
        // Polls the top-level widgets for up to 5 s and keeps the last visible one named
        // addDeviceDialog.
        QTest::qWaitFor([&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->objectName() == u"addDeviceDialog"_s && w->isVisible()) {
                    found.dialog = qobject_cast<TsDialog*>(w);
                }
            }
            return found.dialog != nullptr;
        }, 5000);
        if (found.dialog != nullptr) {
            // The field labelled as the code field goes to code and every other line edit to name.
            // With more than two fields, name would end on the last of the others.
            for (QLineEdit* field : found.dialog->findChildren<QLineEdit*>()) {
                (field->accessibleName() == u"设备码或直连地址"_s ? found.code : found.name) = field;
            }
        }
        return found;
    }

    // Normalized scope of the configured signaling server, set in SetUp.
    std::optional<QString> scope;
    std::unique_ptr<SettingsProvider> settings;
    std::unique_ptr<ConnectionProvider> connections;
    std::unique_ptr<SessionProvider> sessions;
    std::unique_ptr<AddressBookProvider> book;
    HolderContext context;
    FakeNavigator navigator;
    QWidget window;
    QWidget* page = nullptr;
    std::unique_ptr<SnackBarHost> snacks;
    QStringList snackTexts;
};

TEST_F(DeviceActionsTest, ServerScopeCheckComesBeforeTheDialog)
{
    const QString other = u"https://other.example.invalid"_s;
    const struct {
        const char* name;
        DeviceDirectoryEntry entry;
        bool refused;
    } cases[] = {
        {"another server's entry", device(kPeerId, other), true},
        {"a LAN address is never refused", device(lanAddress(), other), false},
        {"a legacy entry is never refused", device(kPeerId, std::nullopt), false},
        {"this server's entry", device(kPeerId, scope), false},
    };
    // Each case starts a fresh flow with cleared snacks. A refused case ends on its own, while an
    // accepted one shows the form and must be cancelled to end.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        snackTexts.clear();
        auto done = start(c.entry);
        if (c.refused) {
            // A refused entry ends the flow before any dialog. It leaves exactly one snack and no
            // device marked as connecting.
            ASSERT_TRUE(wait(done));
            EXPECT_EQ(snackTexts,
                      QStringList{u"这台设备属于另一台服务器，请先在网络设置中切换服务器。"_s});
            EXPECT_EQ(dialog(), nullptr);
            EXPECT_EQ(connectingDevice().key(), std::nullopt);
            continue;
        }
        DeviceConnectionDialog* d = form();
        ASSERT_NE(d, nullptr);
        // While the form is open, the entry's key is the one marked as connecting.
        EXPECT_EQ(connectingDevice().key(), c.entry.key);
        EXPECT_TRUE(snackTexts.isEmpty());
        // Cancelling ends the flow and clears the connecting mark, so the next case starts from
        // nothing.
        click(d, u"取消"_s);
        ASSERT_TRUE(wait(done));
        EXPECT_EQ(connectingDevice().key(), std::nullopt);
    }
    // No case navigates, whether it was refused or cancelled.
    EXPECT_TRUE(navigator.calls().isEmpty());
}

TEST_F(DeviceActionsTest, ASecondTapDoesNothingAndAStaleResultEndsItsSession)
{
    resolve->addPeer(kPeerId, peer());
    // Held resolves keep the first connect in flight after its connect button is pressed.
    resolve->holdResolves(kPeerId);
    auto first = start(device(kPeerId, scope));
    click(form(), u"连接"_s);
    // The second tap is started only once the fake server actually holds the request, so it meets
    // a flow in progress.
    ASSERT_TRUE(QTest::qWaitFor([&] { return resolve->heldCount() >= 1; }, 5000));

    // A different device during that flow: the flow returns at once, and only one connection
    // dialog stays visible.
    auto second = start(device(u"987654321"_s, scope));
    ASSERT_TRUE(wait(second)) << "returns at once";
    int dialogs = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        dialogs += qobject_cast<DeviceConnectionDialog*>(w) && w->isVisible() ? 1 : 0;
    }
    EXPECT_EQ(dialogs, 1);

    // The user went to another page meanwhile.
    QWidget elsewhere;
    // Releasing the held resolve after the page stopped being topmost makes the late result stale.
    // The session is closed with one /session/close, nothing is stored or navigated, and the
    // connecting mark is cleared.
    navigator.setTopMost(&elsewhere);
    resolve->releaseHeld();
    ASSERT_TRUE(wait(first));
    EXPECT_EQ(endpoint.requestsTo(u"/session/close"_s).size(), 1);
    EXPECT_FALSE(sessions->session().has_value());
    EXPECT_TRUE(navigator.calls().isEmpty());
    EXPECT_EQ(connectingDevice().key(), std::nullopt);
}

TEST_F(DeviceActionsTest, FilesFlagOpensTheFileManager)
{
    resolve->addPeer(kPeerId, peer());
    // With files set, a successful connect navigates to /files/<session id>.
    auto done = start(device(kPeerId, scope), true);
    click(form(), u"连接"_s);
    ASSERT_TRUE(wait(done));
    ASSERT_TRUE(sessions->session().has_value());
    EXPECT_EQ(navigator.calls(), QStringList{u"go /files/"_s + sessions->session()->sessionId});
    // The entry says linux, yet the session reports the platform the bridge stored.
    EXPECT_EQ(sessions->session()->peerPlatform, u"macos"_s) << "the platform the bridge stored";
}

TEST_F(DeviceActionsTest, FavouritesOfAMergedEntryAndTheAddDialog)
{
    runTask(book->addEntry(u"A"_s, u"111111111"_s, scope));
    runTask(book->addEntry(u"B"_s, u"222222222"_s, scope));
    runTask(book->addEntry(u"B elsewhere"_s, u"222222222"_s, u"https://other.example"_s));
    DeviceDirectoryEntry merged = device(u"111111111"_s, scope);
    merged.favorite = true;
    // A merged entry carries both ids, one of them twice. Toggling its favourite removes this
    // scope's entries for both, so three entries become one, and the duplicate id does no harm.
    merged.deviceIds = {u"111111111"_s, u"222222222"_s, u"111111111"_s};
    runTask(toggleFavorite(page, merged));
    ASSERT_EQ(book->allEntries().size(), 1);
    EXPECT_EQ(book->allEntries().first().alias, u"B elsewhere"_s) << "other scopes stay";

    // A non-favourite entry is added, with the entry's platform kept.
    DeviceDirectoryEntry plain = device(u"333333333"_s, scope);
    plain.platform = u"macos"_s;
    runTask(toggleFavorite(page, plain));
    EXPECT_TRUE(book->containsDevice(u"333333333"_s, scope));
    EXPECT_EQ(book->allEntries().last().platform, u"macos"_s);

    // The returned task is not awaited yet, so the dialog shows while the test drives it.
    auto adding = showAddDeviceDialog(page);
    const AddDialog shown = shownAddDialog();
    TsDialog* add = shown.dialog;
    ASSERT_NE(add, nullptr);
    QLineEdit* code = shown.code;
    QLineEdit* name = shown.name;
    ASSERT_TRUE(code && name);
    EXPECT_EQ(name->accessibleName(), u"备注名称（可选）"_s);
    EXPECT_EQ(code->placeholderText(), u"例如 123 456 789"_s);
    // A code of spaces only adds nothing and leaves the dialog open.
    QTest::keyClicks(code, u"   "_s);
    click(add, u"添加"_s);
    QApplication::processEvents();
    EXPECT_TRUE(add->isVisible()) << "nothing to add";
    code->clear();
    // Spaces in the code are dropped and the name is trimmed, so 444 555 666 is stored as
    // 444555666 and " Study " as Study.
    QTest::keyClicks(code, u"444 555 666"_s);
    QTest::keyClicks(name, u" Study "_s);
    click(add, u"添加"_s);
    // Awaiting the task after the click lets it finish once the dialog has closed.
    runTask(std::move(adding));
    ASSERT_TRUE(book->containsDevice(u"444555666"_s, scope));
    EXPECT_EQ(book->allEntries().last().alias, u"Study"_s);
}

TEST_F(DeviceActionsTest, AnAddressBookFailureIsShownInTheAddDialogWhichStaysUsable)
{
    auto done = std::make_shared<bool>(false);
    spawn(
        [this, done]() -> QCoro::Task<> {
            co_await showAddDeviceDialog(page);
            *done = true;
        },
        u"test add dialog"_s);
    const AddDialog shown = shownAddDialog();
    ASSERT_NE(shown.dialog, nullptr);
    ASSERT_TRUE(shown.code && shown.name);
    QPointer<TsDialog> dialog(shown.dialog);
    auto* error = dialog->findChild<TsLabel*>(u"addDeviceError"_s);
    ASSERT_NE(error, nullptr);
    EXPECT_FALSE(error->isVisible());

    // Failing preference writes make the add fail. The error goes to the dialog's label, and the
    // dialog stays open with the flow unfinished.
    prefs.setFailWrites(true);
    QTest::keyClicks(shown.code, u"444 555 666"_s);
    click(dialog, u"添加"_s);
    QApplication::processEvents();
    ASSERT_TRUE(dialog && dialog->isVisible()) << "the dialog stays open";
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), u"无法保存设置，请检查磁盘空间和文件权限"_s);
    EXPECT_FALSE(*done);

    // Still usable: another code, Enter this time, and the store works again.
    prefs.setFailWrites(false);
    shown.code->clear();
    QTest::keyClicks(shown.code, u"777888999"_s);
    // Return in the code field submits like the add button.
    QTest::keyClick(shown.code, Qt::Key_Return);
    ASSERT_TRUE(wait(done));
    // The QPointer turns null once the closed dialog has been deleted.
    EXPECT_TRUE(dialog.isNull()) << "the closed dialog is deleted";
    const QString stored = prefs.getString(AddressBookProvider::storageKey).value_or(QString());
    EXPECT_TRUE(stored.contains(u"777888999"_s));
    // The code whose save failed stayed in the book and is written with the next successful save.
    EXPECT_TRUE(stored.contains(u"444555666"_s)) << "the earlier entry goes with the next save";
}

TEST_F(DeviceActionsTest, FromADevicePageToAViewedControlledSessionAndAnUpload)
{
    // The relay connection gets one frame packet on connect. The LAN session later reads the
    // default frame instead.
    endpoint.setPacketsOnConnect({tsf1Packet(64, 36, solidJpeg(64, 36))});
    FakeSessionEndpoint::Frame lanFrame;
    lanFrame.bytes = solidJpeg(64, 36);
    lanFrame.width = 64;
    lanFrame.height = 36;
    endpoint.setDefaultFrame(lanFrame);
    resolve->addPeer(kPeerId, peer(false));
    endpoint.setRequiredPassword(std::nullopt);

    // A device page's connect button runs the flow.
    QPushButton connectButton(u"连接"_s, page);
    std::shared_ptr<bool> done;
    DeviceDirectoryEntry target = device(kPeerId, scope);
    // The button's handler assigns done, so the test waits on the very flow the click started.
    QObject::connect(&connectButton, &QPushButton::clicked, [&] { done = start(target); });
    QTest::mouseClick(&connectButton, Qt::LeftButton);
    DeviceConnectionDialog* d = form();
    ASSERT_NE(d, nullptr);
    QTest::keyClicks(d->findChild<QLineEdit*>(u"connectionPassword"_s), u"123456"_s);
    click(d, u"连接"_s);
    ASSERT_TRUE(wait(done));

    ASSERT_TRUE(sessions->session().has_value());
    const SessionInfo info = *sessions->session();
    EXPECT_TRUE(info.sessionId.startsWith(u"session-"_s));
    EXPECT_EQ(info.peerDeviceId, kPeerId);
    EXPECT_EQ(info.state, SessionState::active);
    EXPECT_EQ(navigator.calls(), QStringList{u"go /remote/"_s + info.sessionId});
    // The typed password reaches the resolve call as its hash, not as plain text.
    EXPECT_EQ(resolve->resolveCalls().last().body["password_hash"], kHash123456.toStdString());

    // Viewing is resumed explicitly, and a frame arrives from the packet sent on connect.
    sessions->resumeScreenViewing(info.sessionId);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sessions->hasFrame(); }, 5000));
    EXPECT_EQ(sessions->statusText(), u"在线"_s);
    // A tap at normalized (0.25, 0.5) makes exactly one /input/tap request. It carries the
    // bridge's token for this session.
    EXPECT_TRUE(runTask(sessions->sendNormalizedTap(info.sessionId, 0.25, 0.5)));
    const auto taps = endpoint.requestsTo(u"/input/tap"_s);
    ASSERT_EQ(taps.size(), 1);
    EXPECT_EQ(taps.first().queryValue(u"session_token"_s), *bridge->sessionToken(info.sessionId));

    // The same session sends a file of a few MiB; its card follows.
    QTemporaryDir folder;
    // 3 MiB of seeded random data, filled as 32-bit words: 3·1024·1024 / 4 = 786432 words.
    QByteArray bytes(3 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator(11).fillRange(reinterpret_cast<quint32*>(bytes.data()),
                                   bytes.size() / qsizetype(sizeof(quint32)));
    const QString path = folder.filePath(u"album.zip"_s);
    {
        // The file is closed at the end of this block, so every byte is on disk before the upload
        // reads it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    FakeClock uiClock;
    // The transfer provider gets its own clock, separate from the fixture's clock.
    FileTransferProvider transfers(*bridge, uiClock);
    std::unique_ptr<TransferProgressWidget> card;
    QList<qint64> shownBytes;
    // On each change the card is built once, with a cancel callback bound to the transfer id, and
    // then updated. The shown bytes are recorded, and uiClock moves 250 on the next event-loop
    // turn, so time passes between updates.
    QObject::connect(&transfers, &FileTransferProvider::changed, &transfers, [&] {
        const TransferProgress t = transfers.transfers().first();
        if (!card) {
            card = std::make_unique<TransferProgressWidget>(
                t, [&transfers, id = t.id] { transfers.cancelTransfer(id); });
        }
        card->setTransfer(t);
        shownBytes << t.transferredBytes;
        QTimer::singleShot(0, &transfers, [&] { uiClock.advance(250); });
    });
    runTask(transfers.uploadFile(info.sessionId, path, u"/incoming/album.zip"_s));
    ASSERT_TRUE(card);
    EXPECT_EQ(transferStatusLine(card->transfer()), u"已完成 • 100%"_s);
    // At least three updates, never falling, with at least one strictly between 0 and the full
    // size.
    EXPECT_GE(shownBytes.size(), 3);
    EXPECT_TRUE(std::is_sorted(shownBytes.begin(), shownBytes.end()));
    EXPECT_GT(std::count_if(shownBytes.begin(), shownBytes.end(),
                            [&](qint64 b) { return b > 0 && b < bytes.size(); }),
              0)
        << "rising bytes were shown";
    const FakeResolveService::Upload& upload = resolve->uploads().last();
    // The server received the same content: its sha256 equals the hex digest of the generated
    // bytes.
    EXPECT_EQ(upload.sha256, QString::fromLatin1(QCryptographicHash::hash(
                                 bytes, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(upload.filename, u"album.zip"_s);
    EXPECT_EQ(upload.remotePath, u"/incoming/album.zip"_s);

    // The same road through a LAN address, with the host's code.
    endpoint.setRequiredPassword(kLanCode);
    navigator.clearCalls();
    DeviceDirectoryEntry lan = device(lanAddress(), scope, true);
    done = start(lan);
    d = form();
    ASSERT_NE(d, nullptr);
    QTest::keyClicks(d->findChild<QLineEdit*>(u"connectionPassword"_s), kLanCode);
    // Return in the password field submits the connect form.
    QTest::keyClick(d->findChild<QLineEdit*>(u"connectionPassword"_s), Qt::Key_Return);
    ASSERT_TRUE(wait(done));
    ASSERT_TRUE(sessions->session().has_value());
    const SessionInfo direct = *sessions->session();
    EXPECT_TRUE(direct.sessionId.startsWith(u"direct-"_s));
    EXPECT_EQ(navigator.calls(), QStringList{u"go /remote/"_s + direct.sessionId});
    sessions->resumeScreenViewing(direct.sessionId);
    // The LAN session gets its frame only as the fixture's clock advances, so the wait moves it
    // 100 on each check.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        clock.advance(100);
        return sessions->hasFrame();
    }, 5000));
    EXPECT_EQ(sessions->statusText(), u"在线"_s);
    EXPECT_TRUE(runTask(sessions->sendNormalizedTap(direct.sessionId, 0.5, 0.5)));
    EXPECT_EQ(endpoint.requestsTo(u"/input/tap"_s).last().queryValue(u"session_token"_s),
              *bridge->sessionToken(direct.sessionId));
    // The upload count is taken first. The LAN upload then fails without adding a request to the
    // server.
    const qsizetype uploads = resolve->server().requestsTo(u"/api/file/upload"_s).size();
    runTask(transfers.uploadFile(direct.sessionId, path, u"/incoming/album.zip"_s));
    EXPECT_EQ(transfers.transfers().first().state, TransferState::failed);
    EXPECT_EQ(resolve->server().requestsTo(u"/api/file/upload"_s).size(), uploads)
        << "a LAN session sends nothing";
}

} // namespace
} // namespace tessivo::test
