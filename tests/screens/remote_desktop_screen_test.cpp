// The remote desktop screen over the session holder (fake viewer bridge) and
// the connection holder (real bridge, fake session endpoint).
#include "screens/remote_desktop_screen.h"

#include "providers/connection_fixture.h"
#include "providers/connection_provider.h"
#include "providers/settings_provider.h"
#include "widgets/viewer_layout.h"
#include "widgets/viewer_sidebar.h"

#include "support/viewer_rig.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

// Fixture on top of ConnectTest, whose bridge, prefs and endpoint it uses; it adds the viewer rig
// and real connection and settings providers, which the rig's context is handed before any screen
// is built.
class RemoteScreen : public ConnectTest {
protected:
    ViewerRig rig;
    std::unique_ptr<ConnectionProvider> connections;
    std::unique_ptr<SettingsProvider> settings;
    // QPointer clears itself when the screen is destroyed, so TearDown's delete does nothing after
    // a test has already deleted the screen.
    QPointer<RemoteDesktopScreen> screen;

    void SetUp() override
    {
        ConnectTest::SetUp();
        connections = std::make_unique<ConnectionProvider>(*bridge);
        settings = std::make_unique<SettingsProvider>(*bridge, prefs);
        // The fixture's unique_ptrs keep holding these providers while the context gets raw
        // pointers; TearDown deletes the screen before the members are destroyed.
        rig.context.installBorrowed(connections.get());
        rig.context.installBorrowed(settings.get());
    }
    void TearDown() override { delete screen; }

    // With show false the window stays hidden, so a test can see what the screen does before its
    // first paint.
    void open(const QString& id = ViewerRig::sessionId, bool show = true)
    {
        ViewerSeams seams;
        seams.clock = &rig.clock;
        seams.haptics = &rig.haptics;
        seams.clipboard = &rig.localClipboard;
        screen = new RemoteDesktopScreen(id, &rig.window, seams);
        screen->resize(rig.window.size());
        if (show) {
            rig.window.show();
            settle();
        }
    }

    // filter matches substrings, so every recorded navigation containing "go /" counts as a
    // departure.
    QStringList departures() const { return rig.navigator.calls().filter(u"go /"_s); }
};

TEST_F(RemoteScreen, CreationResumesDisposalPausesAndTheClipboardSettingFollowsTheFirstPaint)
{
    rig.openSession();
    runTask(rig.session->configureAutoClipboardSync(true, ViewerRig::sessionId));
    ASSERT_TRUE(rig.session->autoClipboardSync());
    // Created hidden: frames are watched from construction, but the clipboard setting is not
    // handed over yet.
    open(ViewerRig::sessionId, false);
    EXPECT_EQ(rig.bridge.methods().count(u"watchSessionFrames"_s), 1) << "viewing resumed";
    settle();
    EXPECT_TRUE(rig.session->autoClipboardSync()) << "nothing before the screen is drawn";
    // The first paint hands over the settings provider's value, replacing the true set directly on
    // the session.
    rig.window.show();
    settle();
    EXPECT_FALSE(rig.session->autoClipboardSync()) << "the setting (off) handed over";

    runTask(settings->setAutoClipboardSync(true));
    settle();
    EXPECT_TRUE(rig.session->autoClipboardSync());

    // Clearing first means the count below sees only what the deletion sends.
    rig.bridge.clearCalls();
    delete screen;
    settle();
    EXPECT_EQ(rig.bridge.methods().count(u"stopScreenViewing"_s), 1) << "viewing paused";
}

TEST_F(RemoteScreen, APageMadeWithoutAParentBindsOncePlacedInTheWindow)
{
    rig.openSession();
    screen = new RemoteDesktopScreen(ViewerRig::sessionId, nullptr);
    EXPECT_EQ(screen->viewerLayout(), nullptr);
    EXPECT_EQ(rig.bridge.methods().count(u"watchSessionFrames"_s), 0);
    // Setting a parent binds at once, so the layout exists right away; the watch call shows up
    // only after settle runs the event loop.
    screen->setParent(&rig.window);
    ASSERT_NE(screen->viewerLayout(), nullptr);
    settle();
    EXPECT_EQ(rig.bridge.methods().count(u"watchSessionFrames"_s), 1);
}

TEST_F(RemoteScreen, LeavesOnceAfterTheStatusDelay)
{
    // delayMs 0 means leaving at the next settle; 3000 means leaving exactly 3000 ms after the
    // status.
    struct Case {
        QString status;
        qint64 delayMs; ///< -1: the screen stays
        /// After the status: a frame comes back, then a second lost status.
        bool onlineAgain = false;
        QString second = {};
    };
    // The last two cases show that a frame bringing the session back online does not cancel the
    // pending departure, and that a second lost status 1000 ms later neither restarts the delay
    // nor changes the snack, which still names the first status.
    const Case cases[] = {
        {u"已被对端断开"_s, 0},
        {u"密码已变更"_s, 0},
        {u"设备离线"_s, 3000},
        {u"重连失败"_s, 3000},
        {u"已离线"_s, -1},
        {u"设备离线"_s, 3000, true},
        {u"设备离线"_s, 3000, false, u"已被对端断开"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status.toStdString() + (c.onlineAgain ? " then online" : "") +
                     c.second.toStdString());
        // The fixture persists across cases, so the previous case's leftovers are reset first.
        rig.bridge.terminated = false;
        rig.navigator.clearCalls();
        rig.takeSnacks();
        rig.openSession(ViewerRig::sessionId, u"123456"_s);
        open();
        rig.pushFrame(quadrantJpeg());
        settle();
        rig.driveTo(c.status);
        if (c.onlineAgain) {
            rig.pushFrame(quadrantJpeg(1900, 1080), 1900, 1080);
            EXPECT_EQ(rig.session->statusText(), u"在线"_s);
            settle();
        }
        if (!c.second.isEmpty()) {
            // With terminated set, ending the stream with nullopt makes the session report
            // c.second.
            rig.bridge.terminated = true;
            rig.clock.advance(1000);
            rig.bridge.lastStream()->push(std::nullopt);
            EXPECT_EQ(rig.session->statusText(), c.second);
            settle();
        }
        if (c.delayMs > 0) {
            // When a second status was driven, 1000 ms have already passed, so 3000 - 1 - 1000 =
            // 1999 brings the total to 2999 ms; the next 1 ms reaches the delay.
            rig.clock.advance(c.delayMs - 1 - (c.second.isEmpty() ? 0 : 1000));
            settle();
            EXPECT_TRUE(departures().isEmpty()) << "not before the delay";
            EXPECT_TRUE(rig.session->session().has_value());
            rig.clock.advance(1);
        }
        settle();
        // Ten more seconds show that the departure happens only once and that the -1 case never
        // leaves.
        rig.clock.advance(10'000);
        settle();
        if (c.delayMs < 0) {
            EXPECT_TRUE(departures().isEmpty());
            EXPECT_TRUE(rig.takeSnacks().isEmpty());
            EXPECT_TRUE(rig.session->session().has_value());
        } else {
            EXPECT_EQ(departures(), QStringList{u"go /"_s});
            EXPECT_EQ(rig.takeSnacks(), QStringList{u"远程连接已断开："_s + c.status});
            EXPECT_FALSE(rig.session->session().has_value()) << "session cleared";
        }
        delete screen;
        // Held refreshes are released with no result so none of them reaches the next case.
        rig.bridge.holdRefreshes = false;
        while (rig.bridge.heldRefreshCount() > 0) {
            rig.bridge.releaseRefresh(std::nullopt);
        }
        settle();
    }
}

// Through the real bridge: the endpoint cuts the connection on the close request, yet leaving
// still clears the session, navigates once and ends idle.
TEST_F(RemoteScreen, LeavingTellsTheEndpointEvenWhenItDropsTheConnection)
{
    endpoint.setRequiredPassword(kLanCode);
    const std::optional<QString> id = runTask(connections->connectDirectIp(lanAddress(), kLanCode));
    ASSERT_TRUE(id.has_value());
    endpoint.dropOn(u"/session/close"_s);
    rig.openSession(*id);
    open(*id);
    QWidget* leave = screen->viewerLayout()->sidebar()->control(u"退出远控"_s);
    ASSERT_NE(leave, nullptr);
    QTest::mouseClick(leave, Qt::LeftButton, {}, QPoint(10, 10));
    // These are checked right after the click, with no settle, so clearing and navigating happen
    // within the click.
    EXPECT_FALSE(rig.session->session().has_value());
    EXPECT_EQ(departures(), QStringList{u"go /"_s});
    // The close request is still recorded by the endpoint even though the endpoint drops that
    // connection.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return endpoint.requestsTo(u"/session/close"_s).size() == 1; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return connections->state() == SessionState::idle; }, 5000));
}

} // namespace
} // namespace tessivo::test
