// Real viewing: the real remote desktop screen with the real holders and
// bridge in a real X window of its own server, watching a real host (the
// hosting holder with its LAN relay on loopback and the X test screen).
// Real time throughout; every wait is bounded.
#include "linux/desktop_host_handler.h"
#include "platform/clock.h"
#include "platform/linux/x11_display_target.h"
#include "platform/linux/x11_host_input.h"
#include "platform/method_channel.h"
#include "platform/qt_http_client_factory.h"
#include "platform/random_source.h"
#include "providers/connection_provider.h"
#include "providers/desktop_host_provider.h"
#include "providers/holder_context.h"
#include "providers/session_provider.h"
#include "providers/settings_provider.h"
#include "screens/remote_assist_screen.h"
#include "screens/remote_desktop_screen.h"
#include "services/bridge_device_name_source.h"
#include "services/bridge_keys.h"
#include "services/desktop_host_service.h"
#include "services/tessivo_bridge_service.h"
#include "utils/navigator.h"
#include "widgets/remote_canvas.h"
#include "widgets/snack_bar.h"
#include "widgets/snack_bar_host.h"
#include "widgets/viewer_layout.h"
#include "widgets/viewer_sidebar.h"
#include "x11_hosting_fixture.h"

#include "support/fake_preferences.h"
#include "support/fake_relay_service.h"
#include "support/fake_secure_store.h"
#include "support/loopback_server.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

// Two colours count as matching when each of red, green and blue differs by at most 30.
bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) <= 30 && std::abs(a.green() - b.green()) <= 30 &&
           std::abs(a.blue() - b.blue()) <= 30;
}

/// Shows the page of a location in the window, as the router would.
class WindowNavigator final : public Navigator {
public:
    explicit WindowNavigator(QWidget& window) : m_window(window) {}

    // Each call deletes the current page before building the next. Any location other than the two
    // handled leaves no page, which is how go("/") in the fixture's destructor tears the remote
    // screen down. m_page is a QPointer, so it reads null if the page was already destroyed.
    void go(const QString& location) override
    {
        calls << location;
        m_location = location;
        delete m_page;
        if (location.startsWith(u"/remote/"_s)) {
            // mid(8) drops the 8-character "/remote/" prefix and passes the rest to the screen.
            m_page = new RemoteDesktopScreen(location.mid(8), &m_window);
        } else if (location == u"/assist"_s) {
            m_page = new RemoteAssistScreen(&m_window, PlatformCapabilities(TargetPlatform::Windows));
        }
        if (m_page) {
            m_page->setGeometry(m_window.rect());
            m_page->show();
        }
    }
    // Only records the call, so a test can print what the screens asked for when a wait fails.
    void push(const QString& location) override { calls << u"push "_s + location; }
    bool canPop() const override { return false; }
    void pop() override {}
    bool isTopMost(const QWidget*) const override { return true; }
    QString location() const override { return m_location; }

    QWidget* page() const { return m_page; }
    QStringList calls;

private:
    QWidget& m_window;
    QPointer<QWidget> m_page;
    QString m_location;
};

class ViewerEndToEnd : public X11HostingFixture {
protected:
    ViewerEndToEnd()
    {
        host = makeHost(window);

        // The providers are owned here and only borrowed by the context. They are declared after
        // it and destroyed before it, and the destructor removes the page first so no screen
        // outlives them.
        session = std::make_unique<SessionProvider>(*viewerBridge, Clock::system(),
                                                    SessionProvider::systemClipboard(), false);
        connections = std::make_unique<ConnectionProvider>(*viewerBridge);
        settings = std::make_unique<SettingsProvider>(*viewerBridge, viewerPrefs);
        context.installBorrowed(session.get());
        context.installBorrowed(connections.get());
        context.installBorrowed(settings.get());
        context.setNavigator(&navigator);
        context.attachTo(&window);
        snacks = std::make_unique<SnackBarHost>(&window);
        context.setSnackBars(snacks.get());
        // Fills the viewer's 1280x800 X screen from its origin, so widget and screen coordinates
        // line up for the screen grab.
        window.setGeometry(0, 0, 1280, 800);
    }

    ~ViewerEndToEnd() override
    {
        // The page goes first, before the host stops and the session is disposed, so the screen
        // never sees its providers half torn down.
        navigator.go(u"/"_s);
        stopHost();
        session->dispose();
        host.reset();
        // Null when SetUp stopped before opening it.
        if (viewerDisplay != nullptr) {
            XCloseDisplay(viewerDisplay);
        }
    }

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startHost());
        ASSERT_TRUE(host->endpoint().has_value());
        // A second Xlib connection to the display Qt uses, so the XTest input passes through the X
        // server the way a user's would.
        viewerDisplay = XOpenDisplay(qgetenv("DISPLAY").constData());
        ASSERT_NE(viewerDisplay, nullptr);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 5000));
    }

    /// A real pointer click through the viewer's X server, at a point of `widget`.
    void xClick(QWidget* widget, QPointF at)
    {
        const QPoint global = widget->mapToGlobal(at.toPoint());
        // Screen -1 tells XTest to use the current screen. The move happens before the press, so
        // the press lands at the mapped point.
        XTestFakeMotionEvent(viewerDisplay, -1, global.x(), global.y(), CurrentTime);
        XTestFakeButtonEvent(viewerDisplay, 1, True, CurrentTime);
        XTestFakeButtonEvent(viewerDisplay, 1, False, CurrentTime);
        // Sends the buffered requests at once, since nothing else on this connection would flush
        // them.
        XFlush(viewerDisplay);
    }

    RemoteDesktopScreen* remote() const
    {
        return qobject_cast<RemoteDesktopScreen*>(navigator.page());
    }

    /// Clicks the canvas at `fraction` of the picture and checks where the
    /// host's screen got it.
    void expectTapLandsAt(QPointF fraction)
    {
        RemoteCanvas* canvas = remote()->viewerLayout()->canvas();
        const QRectF picture = canvas->pictureRect();
        const QPointF at(picture.left() + fraction.x() * picture.width(),
                         picture.top() + fraction.y() * picture.height());
        screen.clearEvents();
        xClick(canvas, at);
        // Waits for a ButtonUp, because the click is only complete when the release has arrived.
        // The loop below then checks each press.
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const RecordedEvent& e : screen.events()) {
                    if (e.kind == RecordedEvent::ButtonUp) {
                        return true;
                    }
                }
                return false;
            },
            8000))
            << "no click reached the host";
        // The widget click lands on a whole pixel: compare with that point.
        const QPointF sent((at.toPoint().x() - picture.left()) / picture.width(),
                           (at.toPoint().y() - picture.top()) / picture.height());
        const QPoint expected(qRound(sent.x() * 1920), qRound(sent.y() * 1080));
        for (const RecordedEvent& e : screen.events()) {
            if (e.kind == RecordedEvent::ButtonDown) {
                EXPECT_LE(std::abs(e.position.x() - expected.x()), 1) << e.position.x();
                EXPECT_LE(std::abs(e.position.y() - expected.y()), 1) << e.position.y();
            }
        }
    }

    QWidget window;
    HolderContext context;
    WindowNavigator navigator{window};
    std::unique_ptr<SnackBarHost> snacks;
    std::unique_ptr<SessionProvider> session;
    std::unique_ptr<ConnectionProvider> connections;
    std::unique_ptr<SettingsProvider> settings;
    Display* viewerDisplay = nullptr;
};

TEST_F(ViewerEndToEnd, TheRemoteScreenShowsAndControlsTheHost)
{
    // Connect on the connect tab, as a user types it.
    navigator.go(u"/assist"_s);
    auto* tab = qobject_cast<RemoteAssistScreen*>(navigator.page());
    ASSERT_NE(tab, nullptr);
    // The text after the last colon of the endpoint is the port.
    const QString port = host->endpoint()->section(u':', -1);
    // Blocks on the host's coroutine until the current access password is known, so the test can
    // type it.
    const QString password = QCoro::waitFor(hostBridge->getActiveAccessPassword());
    QTest::keyClicks(tab->codeField(), u"127.0.0.1:"_s + port);
    QTest::keyClicks(tab->accessCodeField(), password);
    QTest::mouseClick(tab->controlButton(), Qt::LeftButton);
    // The assist screen hands over by navigating to a /remote/ location. The recorded calls are
    // printed if that never happens.
    ASSERT_TRUE(waitUntil([&] { return remote() != nullptr; }, 10'000))
        << navigator.calls.join(u" "_s).toStdString();

    // The picture arrives and shows the host's quadrants at the quarter points.
    RemoteCanvas* canvas = remote()->viewerLayout()->canvas();
    ASSERT_TRUE(waitUntil([&] { return canvas->paintedFrames() > 0; }, 15'000))
        << session->statusText().toStdString();
    // The picture rect is read only after the side panel stops animating, since the rect changes
    // while it moves.
    ASSERT_TRUE(waitUntil([&] { return !remote()->viewerLayout()->sidePanelAnimating(); }));
    screen.settle(300);
    // grabWindow(0) grabs the whole screen, which is why the spot points below are mapped to
    // global coordinates.
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const QRectF picture = canvas->pictureRect();
    // The picture keeps the host's aspect ratio: 1920/1080 is about 1.778, within 0.02.
    EXPECT_NEAR(picture.width() / picture.height(), 1920.0 / 1080.0, 0.02);
    const struct {
        QPointF fraction;
        QColor colour;
    } spots[] = {{{0.25, 0.25}, X11TestScreen::topLeft},
                 {{0.75, 0.25}, X11TestScreen::topRight},
                 {{0.25, 0.75}, X11TestScreen::bottomLeft},
                 {{0.75, 0.75}, X11TestScreen::bottomRight}};
    // The quarter points sit in the middle of each host quadrant, away from the boundaries where
    // colours meet.
    for (const auto& s : spots) {
        const QPoint at = canvas->mapToGlobal(
            QPointF(picture.left() + s.fraction.x() * picture.width(),
                    picture.top() + s.fraction.y() * picture.height())
                .toPoint());
        const QColor seen = shot.pixelColor(at);
        EXPECT_TRUE(near(seen, s.colour)) << seen.name().toStdString() << " at " << at.x() << ","
                                          << at.y();
    }

    // Real clicks land on the host at the same fraction, with the panel shown and hidden.
    expectTapLandsAt({0.75, 0.25});
    // Toggling the panel resizes the canvas, so the second click checks the mapping after a
    // relayout.
    remote()->viewerLayout()->toggleSidePanel();
    ASSERT_TRUE(waitUntil([&] { return !remote()->viewerLayout()->sidePanelAnimating(); }));
    screen.settle(200);
    expectTapLandsAt({0.3, 0.6});

    // The letterbox bar sends nothing.
    const QRectF full = canvas->pictureRect();
    // The picture must leave a bar more than 4 pixels tall above it. The click aims at half that
    // height, inside the bar.
    ASSERT_GT(full.top(), 4);
    screen.clearEvents();
    xClick(canvas, QPointF(canvas->width() / 2.0, full.top() / 2));
    // Waits long enough that a wrongly sent press would have arrived before the check.
    screen.settle(900);
    for (const RecordedEvent& e : screen.events()) {
        EXPECT_NE(e.kind, RecordedEvent::ButtonDown) << "a click on the bar reached the host";
    }

    // "退出远控" ends the session on the host.
    ASSERT_TRUE(waitUntil([&] { return host->activeViewerCount() > 0; }));
    remote()->viewerLayout()->toggleSidePanel();
    ASSERT_TRUE(waitUntil([&] { return remote()->viewerLayout()->sidebar() != nullptr; }));
    // The control is looked up by its visible label.
    QWidget* leave = remote()->viewerLayout()->sidebar()->control(u"退出远控"_s);
    ASSERT_NE(leave, nullptr);
    screen.settle(400);
    xClick(leave, QPointF(leave->width() / 2.0, leave->height() / 2.0));
    // Leaving navigates to "/", which deletes the remote page, and then the session must be gone
    // on both sides.
    ASSERT_TRUE(waitUntil([&] { return navigator.location() == u"/"_s; }));
    EXPECT_FALSE(session->session().has_value());
    EXPECT_TRUE(waitUntil([&] { return host->activeViewerCount() == 0; }, 8000));
}

} // namespace
