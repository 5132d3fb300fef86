/*
 * Drives a LAN relay server over a real loopback socket from a raw peer and checks the bytes it
 * writes back. Each exercise builds a fresh WireServer with a fake host, fake clock, zero random
 * source and small limits, connects a RawPeer, writes the input in the pieces chosen by the mode
 * byte, and alternates server.settle() with peer.drain(), so the server's event loop and the
 * peer's nonblocking socket take turns on one thread. readWireAnswers splits what was received
 * into WireAnswers and checks each one's form. checkCommonPromises and each exercise's own
 * promises then hold the answers to the server's rules.
 */
#include "lan_wire_fixture.h"

#include "fuzz_application.h"
#include "fuzz_promise.h"
#include "models/hosted_command_payload.h"
#include "services/android_host_service.h"
#include "services/desktop_host_service.h"
#include "services/lan_http_exchange.h"
#include "services/lan_relay_fixture.h"
#include "services/lan_relay_mobile_host.h"
#include "services/lan_relay_server.h"
#include "support/fake_clock.h"
#include "support/fake_method_channel.h"
#include "support/fake_random_source.h"
#include "support/loopback_lan_options.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QList>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;

namespace tessivo::fuzz {

namespace {

using namespace std::chrono_literals;

/// One answer as the peer read it; header names lower-cased.
struct WireAnswer {
    // Read from the status line's three digits; stays 0 only before parsing.
    int status = 0;
    // Kept in wire order, with names lower-cased and values without their '\r'; a list, so a
    // repeated name stays and header() returns its first value.
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // Linear search for the exact, already lower-cased name; an absent header gives an empty
    // array, so callers compare with a literal without checking presence first.
    QByteArray header(const QByteArray& name) const
    {
        for (const auto& [key, value] : headers) {
            if (key == name) {
                return value;
            }
        }
        return {};
    }
    // Only the exact value "close" counts; readWireAnswers already requires every answer to say
    // either close or keep-alive.
    bool closes() const { return header("connection") == "close"; }
};

/// The answers in what the server wrote, each checked for its form; a
/// piece that is no whole answer breaks the promise.
QList<WireAnswer> readWireAnswers(QByteArray stream)
{
    QList<WireAnswer> answers;
    // Each round cuts one answer from the front; bytes left over without a blank line fail the
    // promise below rather than being dropped.
    while (!stream.isEmpty()) {
        // end is where the blank line starts; requiring end > 0 also rejects a stream that begins
        // with it.
        const qsizetype end = stream.indexOf("\r\n\r\n");
        promise(end > 0, "every answer is whole");
        // Every line of the head with its own "\r\n".
        QList<QByteArray> lines = stream.left(end + 2).split('\n');
        // Cutting at end + 2 keeps the last header's "\r\n", so "A\r\nB\r\n" splits into "A\r",
        // "B\r" and an empty last piece, which is dropped here.
        lines.removeLast();
        const QByteArray statusLine = lines.first();
        // In "HTTP/1.1 200 OK\r" the version and its space take 9 bytes, the digits sit at 9-11
        // and a space at 12; one reason byte plus '\r' makes 14 the shortest line.
        promise(statusLine.startsWith("HTTP/1.1 ") && statusLine.size() >= 14 &&
                    statusLine.endsWith('\r') && statusLine[12] == ' ',
                "a status line");
        WireAnswer answer;
        bool number = false;
        answer.status = statusLine.mid(9, 3).toInt(&number);
        promise(number, "a status number");
        // mid(13).chopped(1) drops "HTTP/1.1 NNN " and the '\r', so the reason must equal
        // lanReasonPhrase for that status exactly.
        promise(statusLine.mid(13).chopped(1) == lanReasonPhrase(answer.status),
                "the status's own reason");
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray& line = lines[i];
            const qsizetype colon = line.indexOf(": ");
            // The name is what lies left of the first ": " and must not be empty; the value runs
            // from after it to the '\r'.
            promise(colon > 0 && line.endsWith('\r'), "a header line");
            answer.headers.append({line.left(colon).toLower(), line.mid(colon + 2).chopped(1)});
        }
        qsizetype length = 0;
        // A 304 has no body, so its length stays 0 and no Content-Length is required; every other
        // status must give a non-negative number.
        if (answer.status != 304) {
            bool ok = false;
            length = answer.header("content-length").toLongLong(&ok);
            promise(ok && length >= 0, "a content length");
        }
        // The body must already be wholly received. Example: with end 40 and length 5, at least 49
        // bytes are needed.
        promise(stream.size() >= end + 4 + length, "the whole body");
        answer.body = stream.mid(end + 4, length);
        // Removing the head, the blank line and the body leaves the next answer at the front for
        // the following round.
        stream.remove(0, end + 4 + length);
        const QByteArray connection = answer.header("connection");
        promise(connection == "close" || connection == "keep-alive", "a connection header");
        answers.append(std::move(answer));
    }
    return answers;
}

/// The peer: a plain socket, so what it writes reaches the server exactly
/// as given, in the pieces given.
class RawPeer {
public:
    explicit RawPeer(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        promise(m_fd >= 0, "a peer socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel completes a loopback connect from the listen backlog.
        // A busy machine can be short of local ports or interrupt the call for
        // a moment: that is the harness's limit, not the server's, so it tries
        // again; a refusal (nobody listening) still breaks the promise.
        int connected = -1;
        int error = 0;
        // Up to 100 tries 10 ms apart, about a second in all; EISCONN means an earlier try already
        // connected, so it counts as success.
        for (int attempt = 0; attempt < 100 && connected != 0; ++attempt) {
            connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            error = connected == 0 ? 0 : errno;
            if (error == EISCONN) {
                connected = 0;
                break;
            }
            // Any other error, a refusal included, stops retrying, and the promise below fails.
            if (error != EADDRNOTAVAIL && error != EAGAIN && error != EINTR) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (connected != 0) {
            // Prints errno before the promise aborts, so the cause of a failed connect shows in
            // the log.
            std::fprintf(stderr, "connect: errno %d\n", error);
        }
        promise(connected == 0, "the peer connects");
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    }
    ~RawPeer()
    {
        // A reset, not a close: no connection waits out TIME_WAIT, so a long
        // run does not use up the loopback ports.
        const linger reset{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(m_fd);
    }
    // The peer owns the descriptor and its destructor closes it, so a copy would close it twice.
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    /// False once the server stopped taking bytes (it closed or cut).
    template <typename Settle>
    bool write(QByteArrayView bytes, Settle settle)
    {
        while (!bytes.isEmpty()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of
            // SIGPIPE, so the last branch can report false.
            const ssize_t sent = ::send(m_fd, bytes.data(), size_t(bytes.size()), MSG_NOSIGNAL);
            if (sent > 0) {
                bytes = bytes.sliced(sent);
            } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // A full send buffer means the server must run to read. The peer also drains its
                // own receive side, because a server stalled writing answers would read no more.
                settle();
                drain();
            } else if (sent < 0 && errno == EINTR) {
                // An interrupted send is retried with the same bytes.
                continue;
            } else {
                // Any other error, or a send of zero, means the server has stopped taking bytes.
                return false;
            }
        }
        return true;
    }

    /// Takes what arrived; notes the end of the server's sending.
    void drain()
    {
        char chunk[16384];
        for (;;) {
            // MSG_DONTWAIT keeps this read nonblocking whatever the socket's flags are.
            const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (got > 0) {
                m_received.append(chunk, got);
            } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                // A zero read (an orderly end) or a hard error such as a reset marks the end;
                // m_ended is never cleared afterwards.
                m_ended = true;
                return;
            } else if (errno != EINTR) {
                // Here errno is EAGAIN or EWOULDBLOCK, so nothing more is waiting; EINTR instead
                // loops and reads again.
                return;
            }
        }
    }

    const QByteArray& received() const { return m_received; }
    bool ended() const { return m_ended; }

private:
    int m_fd = -1;
    // Holds every byte the server sent over the peer's whole life, parsed in one go afterwards.
    QByteArray m_received;
    bool m_ended = false;
};

/// The mobile host holder as the LAN server sees it: password "Secret-42",
/// a current frame, and a native side that carries out every input. The
/// quality payload is read as the holder reads it.
class WireMobileHost final : public LanRelayMobileHost {
public:
    WireMobileHost() : m_service(m_channel)
    {
        // Every input method the holder may call is answered true, and the clipboard read gives
        // fixed text, so handlers reach their success paths.
        for (const QString& method :
             {u"showRemoteTapIndicator"_s, u"performRemoteLongPress"_s, u"performRemoteDrag"_s,
              u"performRemoteDragPath"_s, u"wakeScreen"_s, u"performRemoteAction"_s,
              u"performRemoteTextInput"_s, u"setClipboardText"_s}) {
            m_channel.answer(method, true);
        }
        m_channel.answer(u"getClipboardText"_s, u"clip"_s);
    }

    const AndroidHostState& hostState() const override { return m_state; }
    std::optional<AndroidHostFrame> latestFrame() const override
    {
        // The same fixed four-byte frame, two by two, on every call.
        return AndroidHostFrame{QByteArray("\xff\xd8\xff\xd9", 4), 2, 2, 1000};
    }
    QCoro::Task<> registerPreviewHost() override { co_return; }
    QCoro::Task<QString> getActiveAccessPassword() override { co_return u"Secret-42"_s; }
    QCoro::Task<> trustIncomingViewer(QString, QString, QString) override { co_return; }
    AndroidHostService& mobileHost() override { return m_service; }
    void inputArriving() override {}
    QCoro::Task<bool> applyCaptureQualityPayload(Json payload) override
    {
        // Succeeds only when "quality" is a number; "fps" is read as well so its reader also meets
        // the body, and its result is ignored.
        const std::optional<double> quality = command_payload::optionalNumber(payload, "quality");
        (void)command_payload::optionalNumber(payload, "fps");
        co_return quality.has_value();
    }

private:
    // Declared before m_service, which the constructor builds from it, so member order makes the
    // channel exist first.
    test::FakeMethodChannel m_channel{channels::androidHost};
    AndroidHostService m_service;
    AndroidHostState m_state;
};

/// A relay server with a fake holder: password "Secret-42", a current
/// frame, input that records, a fake clock and a random source of zeros.
/// The mobile one serves the mobile route set over the same core.
class WireServer {
public:
    explicit WireServer(bool shortDeadlines, bool mobile = false)
    {
        ensureFuzzApplication();
        m_channel.answer(u"captureDiagnostics"_s, QVariantMap{{u"backend"_s, u"xshm"_s}});
        m_channel.answer(u"listDisplays"_s,
                         QVariantList{QVariantMap{{u"name"_s, u"Main"_s}, {u"index"_s, 0}}});
        for (const QString& method : {u"performKeyPress"_s, u"launchMissionControlAction"_s,
                                      u"switchDisplay"_s, u"activateApp"_s}) {
            m_channel.answer(method, true);
        }
        // Built only after the channel's answers are set; held on the heap so the server can be
        // made last, from either holder.
        m_desktop = std::make_unique<DesktopHostService>(m_channel, m_input, DesktopHostLimits(),
                                                         m_clock);
        m_host = std::make_unique<test::FakeLanRelayHost>(*m_desktop, m_clock);
        m_host->frame = AndroidHostFrame{QByteArray("\xff\xd8\xff\xd9", 4), 2, 2, 1000};
        LanRelayOptions options = test::loopbackLanOptions();
        // The limits come from LanWireLimits, so the header-limit check in exerciseLanRequests
        // compares against the same numbers.
        options.http.maxHeaderBytes = LanWireLimits::headerBytes;
        options.http.maxBodyBytes = LanWireLimits::bodyBytes;
        options.tokenBodyBytes = LanWireLimits::tokenBodyBytes;
        // Deadlines are real timers: long unless the input asks to meet them.
        options.http.headerTimeout = shortDeadlines ? 20ms : 600s;
        // Short idle and header deadlines let an unfinished peer be cut within the five-second
        // wait; 600 s keeps them from firing during an ordinary run.
        options.http.idleTimeout = shortDeadlines ? 60ms : 600s;
        if (mobile) {
            m_server = std::make_unique<LanRelayServer>(m_mobile, m_clock, m_random, options);
        } else {
            m_server = std::make_unique<LanRelayServer>(*m_host, m_clock, m_random, options);
        }
        // The start task is kept alive in this local while settle() runs it; isRunning then shows
        // whether it succeeded.
        auto start = m_server->ensureStarted();
        settle();
        promise(m_server->isRunning(), "the server starts");
    }
    ~WireServer()
    {
        // The server goes first, and settle() runs its deferred deletes while the host, clock and
        // loop it uses still exist.
        m_server.reset();
        settle();
    }

    quint16 port() const { return m_server->port(); }
    int connectionCount() const { return m_server->connectionCount(); }

    /// Runs what is ready (socket reads, resumed handlers, deferred deletes)
    /// and then the fake clock's timers (throttle spacing, frame holds),
    /// until nothing is left to run. Real timers are left to fire on their own.
    void settle()
    {
        for (int round = 0; round < 64; ++round) {
            // Events are flushed until three empty passes in a row, or 100000 turns; then the fake
            // clock jumps to its next deadline, for at most 64 rounds, ending early once no fake
            // timer is active.
            for (int idle = 0, turns = 0; idle < 3 && turns < 100000; ++turns) {
                const bool worked = m_loop.processEvents(QEventLoop::AllEvents);
                // Objects released with deleteLater are sent their deletion on every turn, so
                // closed connections leave at once.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                idle = worked ? 0 : idle + 1;
            }
            if (m_clock.activeTimerCount() == 0) {
                return;
            }
            // Example: with the clock at 1000 and the next deadline at 1050 it advances 50; a
            // deadline already past gives 0, never a negative step.
            m_clock.advance(std::max<qint64>(0, m_clock.nextDeadline() - m_clock.monotonicMs()));
        }
    }

private:
    QEventLoop m_loop;
    test::FakeClock m_clock;
    test::FakeMethodChannel m_channel{channels::desktopHost};
    test::RecordingHostInput m_input;
    test::FakeRandomSource m_random;
    std::unique_ptr<DesktopHostService> m_desktop;
    std::unique_ptr<test::FakeLanRelayHost> m_host;
    WireMobileHost m_mobile;
    std::unique_ptr<LanRelayServer> m_server;
};

/// How the peer splits what it writes.
QList<QByteArrayView> pieces(QByteArrayView bytes, unsigned mode, unsigned splitAt)
{
    QList<QByteArrayView> out;
    // Only the two low bits choose the split; bit 2 is read separately for the deadlines.
    switch (mode & 3) {
    case 0:
        out.append(bytes);
        break;
    case 1: {
        // splitAt is one byte, 0-255, clamped to the size; 0 gives an empty first piece, which
        // write() sends as nothing.
        const qsizetype at = std::min<qsizetype>(splitAt, bytes.size());
        out.append(bytes.first(at));
        out.append(bytes.sliced(at));
        break;
    }
    case 2:
        while (!bytes.isEmpty()) {
            const qsizetype end = bytes.indexOf('\n');
            // Each piece ends just after its '\n', keeping it; a tail without one becomes the last
            // piece.
            const qsizetype take = end < 0 ? bytes.size() : end + 1;
            out.append(bytes.first(take));
            bytes = bytes.sliced(take);
        }
        break;
    default:
        while (!bytes.isEmpty()) {
            // Seven-byte pieces split heads and header lines mid-token, so the server must join
            // partial reads.
            const qsizetype take = std::min<qsizetype>(7, bytes.size());
            out.append(bytes.first(take));
            bytes = bytes.sliced(take);
        }
    }
    return out;
}

// Counts non-overlapping "\r\n\r\n", the request heads a peer finished; the search resumes after
// the four bytes, so "\r\n\r\n\r\n\r\n" counts two.
qsizetype headEnds(QByteArrayView bytes)
{
    qsizetype count = 0;
    for (qsizetype at = bytes.indexOf("\r\n\r\n"); at >= 0;
         at = bytes.indexOf("\r\n\r\n", at + 4)) {
        ++count;
    }
    return count;
}

// Checks what every answer must hold and returns the statuses in order; "Connection: close" is
// allowed only on the last answer.
QList<int> checkCommonPromises(const QList<WireAnswer>& answers)
{
    QList<int> statuses;
    for (qsizetype i = 0; i < answers.size(); ++i) {
        const WireAnswer& answer = answers[i];
        promise(answer.status < 500, "no 5xx for what a peer sends");
        promise(answer.header("cache-control") == "no-store", "every answer is no-store");
        promise(!answer.closes() || i == answers.size() - 1, "nothing after a closing answer");
        statuses.append(answer.status);
    }
    return statuses;
}

} // namespace

QByteArray lanWireToken()
{
    // 64 '0' characters, matching the token the header says a zero-only random source produces.
    return QByteArray(64, '0');
}

QByteArray lanWireTrustRequest()
{
    // Content-Length is computed from the body, so it always matches.
    const QByteArray body =
        R"({"deviceId":"123456789","hostname":"viewer","peerOs":"linux","password":"Secret-42"})";
    return "POST /session/trust HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Content-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QList<int> exerciseLanRequests(QByteArrayView input)
{
    if (input.isEmpty()) {
        return {};
    }
    const unsigned mode = static_cast<unsigned char>(input[0]);
    const QByteArrayView bytes = input.sliced(1);
    const bool shortDeadlines = (mode & 4) != 0;
    // The split point is the first byte after the mode byte, and that byte is still sent as part
    // of what the peer writes.
    const unsigned splitAt = bytes.isEmpty() ? 0 : static_cast<unsigned char>(bytes[0]);

    // The server lives outside the peer's block, so after the peer is gone its connection count
    // can be checked.
    WireServer server(shortDeadlines);
    QList<int> statuses;
    {
        RawPeer peer(server.port());
        for (const QByteArrayView piece : pieces(bytes, mode, splitAt)) {
            // A false write means the server has closed, so later pieces have nowhere to go.
            if (!peer.write(piece, [&] { server.settle(); })) {
                break;
            }
            server.settle();
            peer.drain();
        }
        server.settle();
        peer.drain();
        if (shortDeadlines) {
            // Whatever the peer left unfinished, the deadlines end it.
            QElapsedTimer waited;
            waited.start();
            // Polls up to five seconds of real time, since the short deadlines are real timers
            // that fire only while settle() runs the loop.
            while (!peer.ended() && waited.elapsed() < 5000) {
                std::this_thread::sleep_for(1ms);
                server.settle();
                peer.drain();
            }
            promise(peer.ended(), "the deadlines end every connection");
        }

        const QList<WireAnswer> answers = readWireAnswers(peer.received());
        statuses = checkCommonPromises(answers);
        const qsizetype heads = headEnds(bytes);
        // Each finished head earns at most one answer, plus one more for a head the server refused
        // before it was finished.
        promise(answers.size() <= heads + 1, "at most one answer per request");
        if (answers.size() == heads + 1) {
            // The one answer without a head of its own: a refused head.
            const int status = answers.last().status;
            promise((status == 408 || status == 431) && answers.last().closes(),
                    "an answer without a head refuses it");
        }
        // After a closing answer the server must also end the socket, which drain() sees as a zero
        // read or an error.
        if (!answers.isEmpty() && answers.last().closes()) {
            promise(peer.ended(), "a closing answer ends the connection");
        }
        // With short deadlines a slow delivery may meet the deadline first.
        const qsizetype firstEnd = bytes.indexOf("\r\n\r\n");
        // Example with a 1024-byte limit: 1500 bytes with no blank line, or a first blank line at
        // 1021 (a 1025-byte head), must give one 431. With firstEnd -1 the second test is 3 >
        // 1024, so only the first clause covers a missing head.
        if (!shortDeadlines && ((firstEnd < 0 && bytes.size() > LanWireLimits::headerBytes) ||
                                firstEnd + 4 > LanWireLimits::headerBytes)) {
            promise(answers.size() == 1 && answers[0].status == 431, "the header limit holds");
        }
    }
    // The peer's destructor has reset the socket; settling lets the server notice and drop the
    // connection.
    server.settle();
    promise(server.connectionCount() == 0, "a gone peer leaves no connection");
    return statuses;
}

namespace {

QList<int> exerciseLanBodiesOn(QByteArrayView input, bool mobile)
{
    // The mobile set has a drag path; the desktop one answers it 404 (a
    // client's fault as well).
    static const QByteArray routes[] = {"/session/trust",   "/input/tap",    "/input/long_press",
                                        "/input/drag",      "/input/action", "/input/text",
                                        "/clipboard/set",   "/settings/quality",
                                        "/input/drag_path"};
    // The trust request goes first, so the token sent with every later request is already valid;
    // each route gets the same body, with a Content-Length equal to its size.
    QByteArray wire = lanWireTrustRequest();
    for (const QByteArray& route : routes) {
        wire += "POST " + route + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json"
                "\r\nX-Session-Token: " + lanWireToken() +
                "\r\nContent-Length: " + QByteArray::number(input.size()) + "\r\n\r\n";
        wire += input;
    }

    WireServer server(false, mobile);
    RawPeer peer(server.port());
    // A refusal may not cut the connection, so every request must be taken; settle() runs whenever
    // the socket buffer fills.
    promise(peer.write(wire, [&] { server.settle(); }), "the server takes every request");
    server.settle();
    peer.drain();
    const QList<WireAnswer> answers = readWireAnswers(peer.received());
    const QList<int> statuses = checkCommonPromises(answers);
    // One trust answer plus one per route: 1 + 9 = 10.
    promise(answers.size() == 1 + qsizetype(std::size(routes)), "one answer per request");
    promise(answers[0].status == 200 && answers[0].body.contains(lanWireToken()),
            "the right password earns the token");
    for (const WireAnswer& answer : answers) {
        promise(answer.status == 200 || answer.status == 400 || answer.status == 401 ||
                    (!mobile && answer.status == 404),
                "a body is taken or refused as the client's fault");
        promise(!answer.closes(), "a bad body keeps the connection");
    }
    promise(!peer.ended(), "a bad body keeps the connection");
    return statuses;
}

} // namespace

QList<int> exerciseLanBodies(QByteArrayView input)
{
    // Inputs above tokenBodyBytes are skipped; anything else goes unchanged to the desktop server
    // and then the mobile one.
    if (input.size() > LanWireLimits::tokenBodyBytes) {
        return {};
    }
    QList<int> statuses = exerciseLanBodiesOn(input, false);
    statuses += exerciseLanBodiesOn(input, true);
    return statuses;
}

} // namespace tessivo::fuzz
