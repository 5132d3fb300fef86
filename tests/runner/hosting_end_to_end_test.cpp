// This computer hosting for real: a private X server, the X11 channel and
// input, the hosting holder with its LAN relay server and its relay client
// (the relay being the fake on loopback), and a second bridge as the viewer.
// Real time throughout; every wait is bounded.
#include "linux/desktop_host_handler.h"
#include "models/app_error.h"
#include "platform/clock.h"
#include "platform/linux/x11_display_target.h"
#include "platform/linux/x11_host_input.h"
#include "platform/method_channel.h"
#include "platform/qt_http_client_factory.h"
#include "platform/random_source.h"
#include "providers/desktop_host_provider.h"
#include "services/bridge_device_name_source.h"
#include "services/bridge_keys.h"
#include "services/desktop_host_service.h"
#include "services/frame_stream.h"
#include "services/tessivo_bridge_service.h"
#include "utils/debug_log.h"
#include "x11_hosting_fixture.h"

#include "support/fake_preferences.h"
#include "support/fake_relay_service.h"
#include "support/fake_secure_store.h"
#include "support/loopback_server.h"

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tessivo;
using tessivo::test::FakeRelayService;
using tessivo::test::finish;
using tessivo::test::ofKind;
using tessivo::test::RecordedEvent;
using tessivo::test::within1;
using tessivo::test::X11HostingFixture;
using tessivo::test::X11TestScreen;

namespace {

// JPEG moves colours a little; the quadrants are far apart.
bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) <= 24 && std::abs(a.green() - b.green()) <= 24 &&
           std::abs(a.blue() - b.blue()) <= 24;
}

/// Empty when the picture shows the test screen's quadrants, else what differs.
std::string quadrantMismatch(const QByteArray& jpeg)
{
    const QImage image = QImage::fromData(jpeg, "JPEG");
    if (image.isNull()) {
        return "not a JPEG picture";
    }
    const int w = image.width();
    const int h = image.height();
    struct Spot {
        const char* name;
        QPoint at;
        QColor expected;
    };
    const Spot spots[] = {
        {"top left", {w / 4, h / 4}, X11TestScreen::topLeft},
        {"top right", {w * 3 / 4, h / 4}, X11TestScreen::topRight},
        {"bottom left", {w / 4, h * 3 / 4}, X11TestScreen::bottomLeft},
        {"bottom right", {w * 3 / 4, h * 3 / 4}, X11TestScreen::bottomRight},
    };
    std::string wrong;
    for (const Spot& s : spots) {
        const QColor seen = image.pixelColor(s.at);
        if (!near(seen, s.expected)) {
            wrong += std::string(s.name) + " is " + seen.name().toStdString() + "; ";
        }
    }
    return wrong;
}

class HostingEndToEndTest : public X11HostingFixture {
protected:
    HostingEndToEndTest()
    {
        view.resize(900, 600);
        view.show();
        host = makeHost(view);
    }

    ~HostingEndToEndTest() override
    {
        stopHost();
        host.reset();
    }

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startHost());
        ASSERT_TRUE(host->hostRegistered())
            << host->registrationError().value_or(QString()).toStdString();
    }

    /// The ButtonDown/ButtonUp pair of one left click, checked to land at `expected`.
    void expectClickAt(QPoint expected)
    {
        ASSERT_TRUE(waitUntil([&] { return !ofKind(screen.events(), RecordedEvent::ButtonUp).isEmpty(); }))
            << "no click reached the X screen";
        const QList<RecordedEvent> downs = ofKind(screen.events(), RecordedEvent::ButtonDown);
        const QList<RecordedEvent> ups = ofKind(screen.events(), RecordedEvent::ButtonUp);
        ASSERT_EQ(downs.size(), 1);
        ASSERT_EQ(ups.size(), 1);
        EXPECT_EQ(downs[0].button, 1u);
        EXPECT_TRUE(within1(downs[0].position, expected))
            << downs[0].position.x() << "," << downs[0].position.y();
        EXPECT_TRUE(within1(ups[0].position, expected));
    }

    QWidget view;
};

TEST_F(HostingEndToEndTest, AViewerOnTheLanSeesTheScreenAndControlsIt)
{
    ASSERT_TRUE(host->endpoint().has_value());
    const QString port = host->endpoint()->section(u':', -1);
    const QString password = finish(hostBridge->getActiveAccessPassword());
    ASSERT_FALSE(password.isEmpty());

    // A wrong password is refused before anything else is tried.
    EXPECT_THROW(finish(viewerBridge->connectDirectIp(u"127.0.0.1:"_s + port, password + u"x"_s)),
                 AppError);
    const QString session = finish(viewerBridge->connectDirectIp(u"127.0.0.1:"_s + port, password));
    ASSERT_FALSE(session.isEmpty());

    // Frames: the viewer's window starts the capture; the picture is the screen.
    std::unique_ptr<FrameStream> stream =
        viewerBridge->watchSessionFrames(session, u"127.0.0.1:"_s + port);
    std::optional<RemoteFrameData> frame;
    QObject::connect(stream.get(), &FrameStream::frameReceived,
                     [&](const std::optional<RemoteFrameData>& item) {
                         if (item && !item->bytes.isEmpty() && !frame) {
                             frame = item;
                         }
                     });
    stream->start();
    ASSERT_TRUE(waitUntil([&] { return frame.has_value(); }, 10'000)) << "no frame reached the viewer";
    EXPECT_EQ(quadrantMismatch(frame->bytes), "");
    EXPECT_NEAR(double(frame->width) / frame->height, 1920.0 / 1080.0, 0.01);
    EXPECT_TRUE(service.captureRunning());
    stream->cancel();

    // A tap at a fraction of the picture lands on that pixel of the screen.
    screen.clearEvents();
    EXPECT_TRUE(finish(viewerBridge->sendRemoteTap(session, 0.75, 0.25)));
    expectClickAt(QPoint(1440, 270));

    // Text arrives as key presses, whole.
    screen.clearEvents();
    const QString text = u"Tessivo 远程 \"ok\"!"_s;
    EXPECT_TRUE(finish(viewerBridge->sendRemoteTextInput(session, text)));
    EXPECT_TRUE(waitUntil([&] { return screen.typedText() == text; }))
        << screen.typedText().toStdString();

    // The clipboard both ways.
    const QString toHost = u"从观看端 a\"b\\c"_s;
    EXPECT_TRUE(finish(viewerBridge->sendRemoteClipboard(session, toHost)));
    EXPECT_EQ(finish(input.clipboardText()), std::optional<QString>(toHost));
    const QString toViewer = u"从主机 x\ny"_s;
    ASSERT_TRUE(finish(input.setClipboardText(toViewer)));
    EXPECT_EQ(finish(viewerBridge->fetchRemoteClipboard(session)),
              std::optional<QString>(toViewer));
}

// The viewer keeps watching while the host's screen changes size: it is
// shown all of the new screen with no capture error between, and a tap
// where it sees a corner lands there.
TEST_F(HostingEndToEndTest, AViewerFollowsAScreenThatChangesSize)
{
    ASSERT_TRUE(screen.resize(QSize(1280, 720)));
    const QString address = u"127.0.0.1:"_s + host->endpoint().value_or(QString()).section(u':', -1);
    const QString session = finish(
        viewerBridge->connectDirectIp(address, finish(hostBridge->getActiveAccessPassword())));
    ASSERT_FALSE(session.isEmpty());
    std::unique_ptr<FrameStream> stream = viewerBridge->watchSessionFrames(session, address);
    QImage latest;
    QObject::connect(stream.get(), &FrameStream::frameReceived,
                     [&](const std::optional<RemoteFrameData>& item) {
                         if (item && !item->bytes.isEmpty()) {
                             latest = QImage::fromData(item->bytes, "JPEG");
                         }
                     });
    QStringList errors;
    QObject::connect(host.get(), &DesktopHostProvider::changed, [&] {
        if (host->error() && !errors.contains(*host->error())) {
            errors << *host->error();
        }
    });
    stream->start();
    ASSERT_TRUE(waitUntil([&] { return latest.size() == QSize(1280, 720); }, 10'000))
        << "no frame reached the viewer";

    const auto showsWhole = [&](QSize size) {
        if (latest.size() != size) {
            return false;
        }
        for (int i = 0; i < 4; ++i) {
            if (!near(latest.pixelColor(X11TestScreen::corners(size)[i]), X11TestScreen::cornerColors()[i])) {
                return false;
            }
        }
        return true;
    };
    for (const QSize size : {QSize(1920, 1080), QSize(1600, 900), QSize(1024, 768)}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        ASSERT_TRUE(screen.resize(size));
        screen.paintCorners(size);
        ASSERT_TRUE(waitUntil([&] { return showsWhole(size); }, 5'000))
            << "the viewer is shown " << latest.width() << "x" << latest.height();
        const QPoint corner = X11TestScreen::corners(size)[3];
        screen.clearEvents();
        EXPECT_TRUE(finish(viewerBridge->sendRemoteTap(session, double(corner.x()) / latest.width(),
                                                       double(corner.y()) / latest.height())));
        expectClickAt(corner);
    }
    stream->cancel();
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u"; "_s).toStdString();
}

TEST_F(HostingEndToEndTest, NoSessionTokenReachesTheLog)
{
    QStringList lines;
    const DebugLogCapture capture([&](const QString& line) { lines << line; });
    const QString address = u"127.0.0.1:"_s + host->endpoint().value_or(QString()).section(u':', -1);
    const QString session = finish(
        viewerBridge->connectDirectIp(address, finish(hostBridge->getActiveAccessPassword())));
    screen.clearEvents();
    EXPECT_TRUE(finish(viewerBridge->sendRemoteTap(session, 0.5, 0.5)));
    EXPECT_TRUE(finish(viewerBridge->sendRemoteTextInput(session, u"a"_s)));
    EXPECT_TRUE(finish(viewerBridge->sendRemoteClipboard(session, u"b"_s)));
    finish(viewerBridge->fetchRemoteClipboard(session));

    // Session tokens are 64 hex digits; a log shows at most their first 8.
    static const QRegularExpression token(u"[0-9a-f]{64}"_s);
    ASSERT_FALSE(lines.isEmpty());
    for (const QString& line : lines) {
        EXPECT_FALSE(token.match(line).hasMatch()) << line.toStdString();
    }
}

TEST_F(HostingEndToEndTest, TheRelayDrivesCaptureCommandsAndThePrompt)
{
    const QString deviceId = host->localDevice().value_or(DeviceInfo()).deviceId;
    ASSERT_FALSE(deviceId.isEmpty());
    EXPECT_FALSE(service.captureRunning()) << "nobody watches yet";

    // Demand from the relay: uploads of the screen carrying the capture epoch.
    // A new epoch restarts the capture and the uploads follow it.
    for (const qint64 epoch : {7, 8}) {
        SCOPED_TRACE(epoch);
        relay->setDemand(epoch, 1, 5000);
        ASSERT_TRUE(waitUntil(
            [&] { return !relay->uploads().isEmpty() && relay->uploads().last().captureEpoch == epoch; },
            8000))
            << "uploads: " << relay->uploads().size();
        const FakeRelayService::Upload& upload = relay->uploads().last();
        EXPECT_EQ(upload.deviceId, deviceId);
        EXPECT_TRUE(relay->tokenValid(upload.hostToken));
        EXPECT_EQ(quadrantMismatch(upload.bytes), "");
        // Something new on screen, so the next epoch has a new picture to send.
        screen.fill(QRect(1900, 1060, 8, 8), Qt::white);
    }

    // A hosted tap is carried out on the screen and answered ok.
    screen.clearEvents();
    relay->queueCommand(u"tap1"_s, u"tap"_s, {{"x", 0.25}, {"y", 0.75}});
    ASSERT_TRUE(waitUntil([&] { return relay->resultFor(u"tap1"_s).has_value(); }));
    EXPECT_TRUE(relay->resultFor(u"tap1"_s)->ok);
    EXPECT_EQ(relay->resultFor(u"tap1"_s)->deviceId, deviceId);
    expectClickAt(QPoint(480, 810));

    // An incoming request opens the desktop prompt; clicking "接受" accepts.
    relay->queueCommand(u"in1"_s, u"incoming_request"_s,
                        {{"deviceId", "555666777"}, {"hostname", "Laptop"}, {"peerOs", "macos"}});
    QPushButton* accept = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            for (QPushButton* b : top->findChildren<QPushButton*>()) {
                if (b->text() == u"接受"_s && b->isVisible()) {
                    accept = b;
                }
            }
        }
        return accept != nullptr;
    })) << "the prompt did not appear";
    EXPECT_FALSE(relay->resultFor(u"in1"_s).has_value()) << "answered before the user did";
    QTest::mouseClick(accept, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return relay->resultFor(u"in1"_s).has_value(); }));
    EXPECT_TRUE(relay->resultFor(u"in1"_s)->ok);

    // Stopping unregisters this computer and ends the capture.
    const qsizetype unregistered = relay->unregistrations().size();
    finish(host->stopHosting());
    EXPECT_EQ(relay->unregistrations().size(), unregistered + 1);
    if (relay->unregistrations().size() > unregistered) {
        EXPECT_EQ(relay->unregistrations().last().value("device_id", std::string()), deviceId.toStdString());
    }
    EXPECT_FALSE(host->hostRegistered());
    EXPECT_FALSE(service.captureRunning());
}

} // namespace
