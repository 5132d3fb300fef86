/*
 * Test doubles and a raw HTTP harness for the LAN relay server. RecordingHostInput turns each
 * input request into a text line against a fixed 1000×500 display, and FakeLanRelayHost counts
 * registrations and trusted viewers. RawClient accumulates socket bytes into a buffer and cuts one
 * complete reply at a time from its front. The fixture builds the desktop service and host in
 * SetUp, creates the server only in startServer, and drops it in TearDown; startServer must follow
 * SetUp because the server is built on *host, and trust() needs a running server.
 */
#include "lan_relay_fixture.h"

#include "support/async_test_helpers.h"

#include <QHostAddress>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tessivo::test {

namespace {
// QString::number prints doubles briefly, e.g. 500.0 as "500" and 0.5 as "0.5", which is what the
// recorded lines compare against.
QString pointText(QPointF p)
{
    return QString::number(p.x()) + u","_s + QString::number(p.y());
}
} // namespace

QCoro::Task<std::optional<QRectF>> RecordingHostInput::readDisplayBounds(std::optional<int>)
{
    // Every display index gets the same bounds; normalized viewer coordinates are scaled by this
    // rectangle.
    co_return QRectF(0, 0, 1000, 500);
}

QCoro::Task<bool> RecordingHostInput::doClick(QPointF point)
{
    calls.append(u"click "_s + pointText(point));
    co_return true;
}

QCoro::Task<bool> RecordingHostInput::doRightClick(QPointF point)
{
    calls.append(u"rightClick "_s + pointText(point));
    co_return true;
}

QCoro::Task<bool> RecordingHostInput::doDrag(QPointF from, QPointF to)
{
    calls.append(u"drag "_s + pointText(from) + u" "_s + pointText(to));
    co_return true;
}

QCoro::Task<bool> RecordingHostInput::doScroll(int lines)
{
    calls.append(u"scroll "_s + QString::number(lines));
    co_return true;
}

QCoro::Task<bool> RecordingHostInput::doTypeText(const QString& text)
{
    calls.append(u"type "_s + text);
    co_return true;
}

QCoro::Task<std::optional<QString>> RecordingHostInput::readClipboardText()
{
    // When set, the read waits on the fake clock and finishes only once the test advances it by
    // slowClipboardMs.
    if (slowClipboardClock) {
        const Clock& clock = *slowClipboardClock;
        co_await clock.sleep(slowClipboardMs);
    }
    co_return std::optional<QString>(clipboard);
}

QCoro::Task<bool> RecordingHostInput::writeClipboardText(const QString& text)
{
    calls.append(u"clipboard "_s + text);
    // Writing also stores the text, so a later read returns what the viewer sent.
    clipboard = text;
    co_return true;
}

QCoro::Task<bool> RecordingHostInput::doWakeDisplay()
{
    calls.append(u"wake"_s);
    co_return true;
}

QCoro::Task<> FakeLanRelayHost::registerPreviewHost()
{
    // The registration is counted only after the delay has passed on the fake clock.
    if (registerDelayMs > 0) {
        const Clock& clock = m_clock;
        co_await clock.sleep(registerDelayMs);
    }
    ++registrations;
}

QCoro::Task<> FakeLanRelayHost::trustIncomingViewer(QString deviceId, QString hostname,
                                                    QString peerOs)
{
    // Fields are joined with '|' so a test can compare one string per trusted viewer.
    trusted.append(deviceId + u"|"_s + hostname + u"|"_s + peerOs);
    co_return;
}

bool RawClient::connectTo(quint16 port, const QHostAddress& source)
{
    // Binding to the source address first makes the server see that peer; port 0 lets the system
    // pick the local port, and a failed bind returns false without connecting.
    if (!source.isNull() && !m_socket.bind(source, 0)) {
        return false;
    }
    m_socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    (void)QTest::qWaitFor(
        [this] { return connected() || m_socket.state() == QAbstractSocket::UnconnectedState; },
        5000);
    return connected();
}

void RawClient::send(const QByteArray& bytes)
{
    m_socket.write(bytes);
    m_socket.flush();
}

std::optional<RawReply> RawClient::takeReply()
{
    // Returns nothing and leaves the buffer untouched until both the head and the announced body
    // are present, so a later call can retry. Example: "HTTP/1.1 200 OK\r\nContent-Length:
    // 2\r\n\r\nhiX" gives status 200 and body "hi", leaving "X" for the next reply.
    const qsizetype end = m_buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        return std::nullopt;
    }
    // Splitting on '\n' leaves a trailing '\r' on each line; trimmed() removes it.
    const QList<QByteArray> lines = m_buffer.left(end).split('\n');
    RawReply reply;
    const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
    // The status is the second word of the status line; a line with fewer words yields 0.
    reply.status = statusLine.size() > 1 ? statusLine[1].toInt() : 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // QMap::insert overwrites, so of repeated headers only the last is kept.
        reply.headers.insert(lines[i].left(colon).trimmed().toLower(),
                             lines[i].mid(colon + 1).trimmed());
    }
    // A missing Content-Length counts as an empty body, as in the 304 replies the frame tests
    // expect.
    const qsizetype length = reply.headers.value("content-length", "0").toLongLong();
    if (m_buffer.size() < end + 4 + length) {
        return std::nullopt;
    }
    reply.body = m_buffer.mid(end + 4, length);
    m_buffer.remove(0, end + 4 + length);
    return reply;
}

std::optional<RawReply> RawClient::read(int timeoutMs)
{
    std::optional<RawReply> reply;
    (void)QTest::qWaitFor(
        [&] {
            // Each poll drains the socket into the buffer before trying to parse, and stops early
            // once the server has hung up.
            m_buffer += m_socket.readAll();
            reply = takeReply();
            return reply.has_value() || m_socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
    if (!reply) {
        // One last drain after a timeout or close catches bytes that arrived together with the
        // hang-up.
        m_buffer += m_socket.readAll();
        reply = takeReply();
    }
    return reply;
}

bool RawClient::waitClosed(int timeoutMs)
{
    return QTest::qWaitFor(
        [this] {
            // Keeps draining while waiting so bytes sent before the close are not lost from the
            // buffer.
            m_buffer += m_socket.readAll();
            return m_socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
}

bool RawClient::waitArriving(int timeoutMs)
{
    // Counts both bytes already buffered and bytes still waiting on the socket.
    return QTest::qWaitFor([this] { return !m_buffer.isEmpty() || m_socket.bytesAvailable() > 0; },
                           timeoutMs);
}

QByteArray rawRequest(const QByteArray& method, const QByteArray& target, const QByteArray& body,
                      const QByteArray& extraHeaders)
{
    QByteArray out = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // POST always carries a length, even of 0, so the server knows the body is empty. Example:
    // rawRequest("POST", "/session/close") yields the request line, Host, "Content-Length: 0" and
    // a blank line.
    if (!body.isEmpty() || method == "POST") {
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    // A JSON type is added only for a non-empty body whose caller gave no content type of its own;
    // the check ignores case.
    if (!body.isEmpty() && !extraHeaders.toLower().contains("content-type:")) {
        out += "Content-Type: application/json\r\n";
    }
    // Each extra header must already end in "\r\n", as every caller writes it.
    out += extraHeaders;
    out += "\r\n";
    out += body;
    return out;
}

void LanRelayServerFixture::SetUp()
{
    // Canned answers for the fake channel; the listDisplays answer is where fetchRemoteDisplays
    // gets "Main".
    channel.answer(u"captureDiagnostics"_s, QVariantMap{{u"backend"_s, u"xshm"_s}});
    channel.answer(u"listDisplays"_s,
                   QVariantList{QVariantMap{{u"name"_s, u"Main"_s}, {u"index"_s, 0}}});
    desktop = std::make_unique<DesktopHostService>(channel, input, DesktopHostLimits(), clock);
    host = std::make_unique<FakeLanRelayHost>(*desktop, clock);
}

void LanRelayServerFixture::TearDown()
{
    server.reset();
}

LanRelayOptions LanRelayServerFixture::testOptions() const
{
    LanRelayOptions options;
    options.bindAddress = QHostAddress(QHostAddress::LocalHost);
    options.preferredPort = 0;
    // Zero delay lets a closed server release its socket at once; the frame tests raise it to let
    // released answers go out.
    options.closeDelay = std::chrono::milliseconds(0);
    // A fixed interface with a documentation-range address keeps answers independent of the test
    // machine's network.
    options.interfaces = [] {
        return QList<LanNetworkInterface>{{u"eth0"_s, {QHostAddress(u"192.0.2.10"_s)}}};
    };
    return options;
}

void LanRelayServerFixture::startServer(LanRelayOptions options)
{
    server = std::make_unique<LanRelayServer>(*host, clock, *random, std::move(options));
    // ASSERT_TRUE only returns from startServer; the calling test continues, so later calls fail
    // on their own.
    runTask(server->ensureStarted());
    ASSERT_TRUE(server->isRunning());
}

RawReply LanRelayServerFixture::call(const QByteArray& method, const QByteArray& target,
                                     const QByteArray& body, const QByteArray& extraHeaders)
{
    RawClient client;
    // EXPECT rather than ASSERT, so a failed exchange still returns an empty reply with status 0.
    EXPECT_TRUE(client.connectTo(server->port()));
    client.send(rawRequest(method, target, body, extraHeaders));
    const std::optional<RawReply> reply = client.read();
    EXPECT_TRUE(reply.has_value()) << method.constData() << ' ' << target.constData();
    return reply.value_or(RawReply{});
}

LanRelayServerFixture::HeldReply LanRelayServerFixture::readAdvancing(RawClient& client)
{
    // The first read waits 300 ms of real time so answers that need no clock movement come back
    // unmoved; after that, each step jumps the clock to the server's next deadline and waits up to
    // 3 s, stopping when no deadline is pending or after 20 steps.
    const qint64 start = clock.monotonicMs();
    for (int step = 0; step < 20; ++step) {
        if (std::optional<RawReply> reply = client.read(step == 0 ? 300 : 3000)) {
            return {std::move(reply), clock.monotonicMs() - start};
        }
        if (clock.nextDeadline() < 0) {
            break;
        }
        clock.advance(clock.nextDeadline() - clock.monotonicMs());
    }
    return {std::nullopt, clock.monotonicMs() - start};
}

LanRelayServerFixture::HeldReply LanRelayServerFixture::callAdvancing(const QByteArray& request,
                                                                      const QHostAddress& source)
{
    RawClient client;
    EXPECT_TRUE(client.connectTo(server->port(), source));
    client.send(request);
    return readAdvancing(client);
}

QString LanRelayServerFixture::trust()
{
    // The password must equal FakeLanRelayHost's default password field; changing one requires
    // changing the other.
    const RawReply reply = call(
        "POST", "/session/trust",
        R"({"deviceId":"viewer-1","hostname":"desk","peerOs":"linux","password":"Secret-42"})");
    EXPECT_EQ(reply.status, 200) << reply.body.constData();
    // Parsing without exceptions turns malformed JSON into a discarded value, which fails the
    // is_object check below.
    const auto body = nlohmann::json::parse(reply.body.toStdString(), nullptr, false);
    if (!body.is_object() || !body.contains("session_token")) {
        ADD_FAILURE() << "no session token in " << reply.body.constData();
        return {};
    }
    return QString::fromStdString(body["session_token"].get<std::string>());
}

} // namespace tessivo::test
