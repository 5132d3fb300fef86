// The mobile host's LAN relay over real HTTP on loopback: its routes, its
// address choice, and the app's own viewer calls against it.
#include "providers/android_host_fixture.h"

#include "services/frame_stream.h"

#include <QTcpServer>

using namespace Qt::StringLiterals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

class AndroidHostLanTest : public AndroidHostFixture {
protected:
    // Collects the object's member names in the order the object yields them, so the health test
    // below checks both which fields there are and their order.
    static QStringList keys(const Json& object)
    {
        QStringList names;
        for (const auto& item : object.items()) {
            names << QString::fromStdString(item.key());
        }
        return names;
    }
};

// The fixture's native side reports a running service with permission, so these values come
// straight from its state map, apart from the fields the relay adds itself.
TEST_F(AndroidHostLanTest, HealthNeedsNoTokenAndListsTheCaptureFlags)
{
    startHosting();
    const HttpResponse answer = lanGet(u"/health"_s);
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("Cache-Control"), "no-store");
    const Json body = Json::parse(answer.body.toStdString());
    // The state map's manufacturer is not passed on, while hasFrame, endpoint and platform are
    // added by the relay.
    EXPECT_EQ(keys(body), (QStringList{u"state"_s, u"running"_s, u"hasPermission"_s,
                                       u"accessibilityEnabled"_s, u"overlayEnabled"_s,
                                       u"notificationsEnabled"_s, u"batteryOptimizationIgnored"_s,
                                       u"hasFrame"_s, u"endpoint"_s, u"platform"_s}));
    EXPECT_EQ(body["state"], "running");
    EXPECT_EQ(body["running"], true);
    EXPECT_EQ(body["overlayEnabled"], false);
    EXPECT_EQ(body["batteryOptimizationIgnored"], false);
    // No frame yet: frameTimestamp is unset, so getLatestCapturedFrame answers an empty QVariant.
    EXPECT_EQ(body["hasFrame"], false);
    EXPECT_EQ(QString::fromStdString(body["endpoint"]), *holder->endpoint());
    EXPECT_EQ(body["platform"], "linux");
}

TEST_F(AndroidHostLanTest, RoutesWithAToken)
{
    startHosting();
    // Without a session token the guarded route refuses with 401 and makes no native call.
    EXPECT_EQ(lanGet(u"/clipboard/get"_s).status, 401);
    // A refusal is held a while on the holder's clock.
    std::optional<HttpResponse> refused;
    // Kept as a coroutine rather than run with runTask: the refusal waits on the holder's fake
    // clock, so the test must step that clock while the request is pending.
    const auto sendWrong = [&]() -> QCoro::Task<> {
        refused = co_await lanClient->send(HttpRequest::post(
            lanUrl(u"/session/trust"_s),
            R"({"deviceId":"222333444","hostname":"Viewer","peerOs":"linux","password":"nope"})",
            "application/json"));
    };
    QCoro::Task<> waiting = sendWrong();
    // Steps the clock 250 ms at a time, up to 5 s, until the delayed 401 arrives.
    ASSERT_TRUE(advanceUntil([&] { return refused.has_value(); }, 250, 5000));
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(refused->body, R"({"ok":false,"error":"invalid password"})");
    // Cleared so the first event after this is the one the trust itself causes.
    events.clear();
    const QString token = trust();
    // A granted trust returns a 64-character session token, and the viewer's device id is stored
    // as trusted in the bridge.
    ASSERT_EQ(token.size(), 64);
    EXPECT_EQ(events.first(), u"wakeScreen"_s) << "the screen wakes before the trust";
    EXPECT_EQ(runTask(bridge->listTrustedIncomingViewerIds()), QStringList{u"222333444"_s});

    // One request and its expected result; an empty call means the request must reach no native
    // method.
    struct Case {
        const char* method;
        const char* path;
        QByteArray body;
        int status;
        QByteArray answer;
        /// The native call and its argument; none for no call.
        QString call;
        QVariant arguments;
    };
    const auto xy = [](double x, double y) { return QVariantMap{{u"x"_s, x}, {u"y"_s, y}}; };
    // Bad bodies answer 400 before any native call; a tap whose x is a string gets an empty body.
    // A quality request without quality answers ok false and calls nothing. Routes the mobile
    // relay lacks, and GET on an input route, answer 404.
    const QList<Case> cases = {
        {"GET", "/frame.jpg", {}, 503, "frame unavailable", {}, {}},
        {"POST", "/frame.jpg", {}, 503, "frame unavailable", {}, {}},
        {"POST", "/input/tap", R"({"x":0.25,"y":1})", 200, R"({"ok":true})",
         u"showRemoteTapIndicator"_s, xy(0.25, 1)},
        {"POST", "/input/tap", R"({"x":0.25})", 400, "missing coordinates", {}, {}},
        {"POST", "/input/tap", R"({"x":"0.5","y":0.5})", 400, "", {}, {}},
        {"POST", "/input/long_press", R"({"x":0.1,"y":0.2})", 200, R"({"ok":true})",
         u"performRemoteLongPress"_s, xy(0.1, 0.2)},
        {"POST", "/input/drag", R"({"startX":0,"startY":0,"endX":1,"endY":1})", 200,
         R"({"ok":true})", u"performRemoteDrag"_s,
         QVariantMap{{u"startX"_s, 0.0}, {u"startY"_s, 0.0}, {u"endX"_s, 1.0}, {u"endY"_s, 1.0}}},
        {"POST", "/input/drag", R"({"startX":0})", 400, "missing drag coordinates", {}, {}},
        {"POST", "/input/drag_path", R"({"points":[[0.1,0.2],[0.3,0.4]]})", 200, R"({"ok":true})",
         u"performRemoteDragPath"_s,
         QVariantMap{{u"points"_s, QVariantList{QVariantList{0.1, 0.2}, QVariantList{0.3, 0.4}}}}},
        {"POST", "/input/drag_path", R"({"points":[[0.1,0.2]]})", 400, "missing points", {}, {}},
        {"POST", "/input/drag_path", R"({})", 400, "missing points", {}, {}},
        {"POST", "/input/action", R"({"action":"wake_screen"})", 200, R"({"ok":true})",
         u"wakeScreen"_s, {}},
        {"POST", "/input/action", R"({"action":"back"})", 200, R"({"ok":true})",
         u"performRemoteAction"_s, QVariantMap{{u"action"_s, u"back"_s}}},
        {"POST", "/input/action", R"({"action":""})", 400, "missing action", {}, {}},
        {"POST", "/input/text", R"({"text":"你好"})", 200, R"({"ok":true})",
         u"performRemoteTextInput"_s, QVariantMap{{u"text"_s, u"你好"_s}}},
        {"POST", "/input/text", R"({})", 400, "missing text", {}, {}},
        {"POST", "/clipboard/set", R"({"text":"c"})", 200, R"({"ok":true})", u"setClipboardText"_s,
         QVariantMap{{u"text"_s, u"c"_s}}},
        {"POST", "/clipboard/set", R"({})", 400, "missing clipboard text", {}, {}},
        {"GET", "/clipboard/get", {}, 200, R"({"text":"clip"})", u"getClipboardText"_s, {}},
        {"POST", "/settings/quality", R"({"quality":0.6,"fps":20})", 200, R"({"ok":true})",
         u"setCaptureQuality"_s, QVariantMap{{u"quality"_s, 0.6}, {u"fps"_s, 20}}},
        {"POST", "/settings/quality", R"({"fps":20})", 200, R"({"ok":false})", {}, {}},
        {"POST", "/session/close", {}, 404, "not found", {}, {}},
        {"POST", "/session/screen/stop", {}, 404, "not found", {}, {}},
        {"GET", "/displays", {}, 404, "not found", {}, {}},
        {"GET", "/input/tap", {}, 404, "not found", {}, {}},
    };
    // Native input methods whose handlers record their name in events after the holder's
    // notification; getClipboardText is checked apart because its name comes before the
    // notification.
    const QStringList inputs = {u"showRemoteTapIndicator"_s, u"performRemoteLongPress"_s,
                                u"performRemoteDrag"_s,      u"performRemoteDragPath"_s,
                                u"wakeScreen"_s,             u"performRemoteAction"_s,
                                u"performRemoteTextInput"_s, u"setClipboardText"_s};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body.toStdString());
        // Reset per row so each row sees only the calls and events of its own request.
        channel.clearCalls();
        events.clear();
        const QString path = QString::fromLatin1(c.path);
        HttpRequest request = QByteArray(c.method) == "GET"
                                  ? HttpRequest::get(lanUrl(path, token))
                                  : HttpRequest::post(lanUrl(path, token), c.body, "application/json");
        const HttpResponse answer = runTask(lanClient->send(std::move(request)));
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.answer);
        EXPECT_EQ(answer.header("Cache-Control"), "no-store");
        QStringList called;
        // Frame fetches run on the holder's timer whatever the request is, so they are left out of
        // the comparison.
        for (const auto& call : channel.calls()) {
            if (call.method != u"getLatestCapturedFrame"_s) {
                called << call.method;
            }
        }
        if (c.call.isEmpty()) {
            EXPECT_TRUE(called.isEmpty()) << called.join(u' ').toStdString();
            continue;
        }
        ASSERT_EQ(called, QStringList{c.call});
        if (c.arguments.isValid()) {
            EXPECT_EQ(channel.callsOf(c.call).first().arguments, c.arguments);
        }
        // For input calls the holder notifies before the native method runs; for the clipboard
        // read the native answer comes first and the notification after. setCaptureQuality records
        // no event, so its events are not checked.
        if (inputs.contains(c.call)) {
            EXPECT_EQ(events, (QStringList{u"notify"_s, c.call}));
        } else if (c.call == u"getClipboardText"_s) {
            EXPECT_EQ(events, (QStringList{c.call, u"notify"_s}));
        }
    }
    // None of the refused, malformed or unknown requests above invalidated the token.
    EXPECT_EQ(lanGet(u"/clipboard/get"_s, token).status, 200) << "the token is still valid";

    // A frame: any method, the four headers.
    frameTimestamp = 1'234;
    // The 80 ms step lets the holder's fetch timer pick up the new frame before the relay serves
    // it.
    clock.advance(80);
    // The frame route answers GET and POST alike; the timestamp and captured-at headers both carry
    // the native timestampMs of 1234.
    for (const char* method : {"GET", "POST"}) {
        HttpRequest request = QByteArray(method) == "GET"
                                  ? HttpRequest::get(lanUrl(u"/frame.jpg"_s, token))
                                  : HttpRequest::post(lanUrl(u"/frame.jpg"_s, token), {}, {});
        const HttpResponse frame = runTask(lanClient->send(std::move(request)));
        ASSERT_EQ(frame.status, 200);
        EXPECT_EQ(frame.body, frameBytes);
        EXPECT_EQ(frame.header("Content-Type"), "image/jpeg");
        EXPECT_EQ(frame.header("X-Tessivo-Width"), "720");
        EXPECT_EQ(frame.header("X-Tessivo-Height"), "1280");
        EXPECT_EQ(frame.header("X-Tessivo-Timestamp"), "1234");
        EXPECT_EQ(frame.header("X-Tessivo-Captured-At"), "1234");
    }
    // Once a frame has been fetched, the unguarded health route reports it.
    EXPECT_EQ(Json::parse(lanGet(u"/health"_s).body.toStdString())["hasFrame"], true);
}

TEST_F(AndroidHostLanTest, TrustIsGrantedWhileTheRelayIsDown)
{
    startHosting();
    // With the relay's register route failing, trust must still succeed from the LAN side, and the
    // holder keeps trying to register, so the attempt count grows.
    relay->script(QString::fromLatin1(kRegister), 503, "down");
    const int attempts = int(relay->requestsTo(QString::fromLatin1(kRegister)).size());
    const QString token = trust();
    ASSERT_EQ(token.size(), 64);
    EXPECT_GT(relay->requestsTo(QString::fromLatin1(kRegister)).size(), attempts);
    EXPECT_EQ(lanGet(u"/clipboard/get"_s, token).status, 200);
}

TEST_F(AndroidHostLanTest, ATakenPortGivesAnotherInTheEndpoint)
{
    // Port 0 lets the system pick a free loopback port, which this server then holds so the
    // holder's preferred port is taken.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    AndroidHostProvider::Limits limits = hostLimits();
    limits.lan.preferredPort = taken.serverPort();
    // makeHolder disposes the fixture's holder and steps past its close delay before building the
    // new one.
    makeHolder(limits);
    startHosting();
    const QString endpoint = *holder->endpoint();
    EXPECT_TRUE(endpoint.startsWith(u"127.0.0.1:"_s));
    EXPECT_NE(endpoint, u"127.0.0.1:"_s + QString::number(taken.serverPort()));
    EXPECT_EQ(lanGet(u"/health"_s).status, 200);
}

TEST_F(AndroidHostLanTest, AddressChoicePrefersWifiOverCellular)
{
    // Builds an interface from its name and address strings, for the address-choice table below.
    const auto entry = [](const char* name, QList<const char*> addresses) {
        LanNetworkInterface interface{QString::fromLatin1(name), {}};
        for (const char* address : addresses) {
            interface.addresses << QHostAddress(QString::fromLatin1(address));
        }
        return interface;
    };
    struct Case {
        const char* name;
        QList<LanNetworkInterface> interfaces;
        std::optional<QString> chosen;
    };
    // As the table expects from the mobile scores: wlan and ap rank above other names, and rmnet
    // and ccmni rank lowest; loopback and IPv6 addresses are never chosen; on a tie the first
    // address listed wins; with nothing usable the result is nullopt.
    const QList<Case> cases = {
        {"wlan beats cellular and others",
         {entry("rmnet_data0", {"100.64.0.2"}), entry("dummy0", {"172.16.0.9"}),
          entry("wlan0", {"192.168.1.20"})},
         u"192.168.1.20"_s},
        {"others beat cellular", {entry("ccmni1", {"10.1.0.2"}), entry("tun0", {"10.8.0.1"})},
         u"10.8.0.1"_s},
        {"a hotspot counts as Wi-Fi", {entry("dummy0", {"172.16.0.9"}), entry("ap0", {"192.168.43.1"})},
         u"192.168.43.1"_s},
        {"loopback and IPv6 skipped",
         {entry("wlan0", {"127.0.0.1", "fe80::1", "2001:db8::5"}), entry("rmnet0", {"100.64.0.2"})},
         u"100.64.0.2"_s},
        {"first listed wins a tie",
         {entry("wlan0", {"192.168.1.20", "192.168.1.21"}), entry("eth0", {"10.0.0.4"})},
         u"192.168.1.20"_s},
        {"nothing usable", {entry("lo", {"127.0.0.1"})}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto list = [&] { return c.interfaces; };
        EXPECT_EQ(resolveLocalIpv4(list, LanAddressScores::mobile), c.chosen);
    }
    // A lister that throws counts as no usable address rather than passing the exception on.
    const LanInterfaceLister failing = []() -> QList<LanNetworkInterface> {
        throw std::runtime_error("no listing");
    };
    EXPECT_EQ(resolveLocalIpv4(failing, LanAddressScores::mobile), std::nullopt);

    // The holder's endpoint carries the choice, or loopback without one.
    for (const auto& [lister, host] :
         QList<std::pair<LanInterfaceLister, QString>>{
             {[&] { return QList<LanNetworkInterface>{entry("rmnet0", {"100.64.0.2"}),
                                                      entry("wlan0", {"192.168.1.20"})}; },
              u"192.168.1.20"_s},
             {failing, u"127.0.0.1"_s}}) {
        AndroidHostProvider::Limits limits = hostLimits();
        limits.lan.interfaces = lister;
        makeHolder(limits);
        // Only the start-up runs here, without startHosting's checks, since only the endpoint's
        // host is of interest.
        runTask(holder->initialize(true));
        ASSERT_TRUE(holder->endpoint());
        EXPECT_TRUE(holder->endpoint()->startsWith(host + u":"_s)) << holder->endpoint()->toStdString();
    }
}

TEST_F(AndroidHostLanTest, TheAppsOwnViewerSeesFramesAndTaps)
{
    startHosting();
    // The frame is stamped with the clock's wall time, and the 80 ms step lets the holder fetch it
    // before the viewer connects.
    frameTimestamp = clock.wallMs();
    clock.advance(80);
    const QString password = runTask(bridge->getActiveAccessPassword());
    // The app's own bridge acts as the viewer, connecting to its own host's LAN endpoint with the
    // host's active password.
    const QString sessionId = runTask(bridge->connectDirectIp(*holder->endpoint(), password));
    ASSERT_FALSE(sessionId.isEmpty());

    std::unique_ptr<FrameStream> stream = bridge->watchSessionFrames(sessionId, u"phone"_s);
    QList<RemoteFrameData> frames;
    // Frames that arrive empty are skipped; only real frames are kept for the checks.
    QObject::connect(stream.get(), &FrameStream::frameReceived,
                     [&](const std::optional<RemoteFrameData>& frame) {
                         if (frame) {
                             frames << *frame;
                         }
                     });
    stream->start();
    // Steps the clock 50 ms at a time, up to 3 s, until the stream delivers a frame.
    ASSERT_TRUE(advanceUntil([&] { return !frames.isEmpty(); }, 50, 3'000));
    EXPECT_EQ(frames.first().bytes, frameBytes);
    EXPECT_EQ(frames.first().width, 720);
    EXPECT_EQ(frames.first().height, 1280);
    stream->cancel();

    channel.clearCalls();
    // A tap sent through the viewer session reaches showRemoteTapIndicator with the same
    // normalised coordinates.
    EXPECT_TRUE(runTask(bridge->sendRemoteTap(sessionId, 0.125, 0.75)));
    const auto taps = channel.callsOf(u"showRemoteTapIndicator"_s);
    ASSERT_EQ(taps.size(), 1);
    EXPECT_EQ(taps.first().arguments, QVariant(QVariantMap{{u"x"_s, 0.125}, {u"y"_s, 0.75}}));
    // sendRemoteQuality takes fps before quality; the native call receives them as fps 24 and
    // quality 0.9.
    EXPECT_TRUE(runTask(bridge->sendRemoteQuality(sessionId, 24, 0.9)));
    const auto quality = channel.callsOf(u"setCaptureQuality"_s);
    ASSERT_EQ(quality.size(), 1);
    EXPECT_EQ(quality.first().arguments.toMap().value(u"quality"_s).toDouble(), 0.9);
    EXPECT_EQ(quality.first().arguments.toMap().value(u"fps"_s).toInt(), 24);
}

} // namespace
