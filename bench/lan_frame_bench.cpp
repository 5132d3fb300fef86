// How the LAN relay serves /frame.jpg to 4 viewers on keep-alive loopback
// connections while the screen changes at the capture rate (30/s): each
// viewer asks as the product's viewer does, a conditional GET naming the
// picture it holds (its request head is taken from the product's own HTTP
// client), so a request waits for the next picture. Printed, from rounds
// taken in turns: the server's measured CPU (this process less the viewers'
// threads, over the round: % of a core and per served frame) beside its
// floor, a bare responder on the same event loop that parks a request
// naming the current picture and, on each change, writes the same answer
// bytes with one writev, without routing or token checks. As context, the
// same two answering unconditional GETs of one fixed frame back to back.
// Each viewer checks every body against the picture its tag names.
#include "bench_event_loop.h"
#include "bench_pictures.h"
#include "bench_verdict.h"

#include "platform/clock.h"
#include "platform/host_input.h"
#include "platform/http_client.h"
#include "platform/http_request.h"
#include "platform/http_response.h"
#include "platform/method_channel.h"
#include "platform/qt_http_client_factory.h"
#include "platform/random_source.h"
#include "services/desktop_host_service.h"
#include "services/lan_relay_host.h"
#include "services/lan_relay_server.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Number of viewer threads in each round; BenchHost also reports it as the active viewer count.
constexpr int viewers = 4;
constexpr int rounds = 5;
// At the capture rate a round sees about 45 changes (1500 ms / 33 ms), which is the denominator
// the slowest viewer's share is judged against.
constexpr auto roundLength = std::chrono::milliseconds(1500);
// The change timer runs every 1000 / 30 = 33 ms by integer division, so the real rate is slightly
// above 30/s.
constexpr int changesPerSecond = 30;
// Pictures are used in a cycle by change count modulo 4, so change 5 shows picture 1 again.
constexpr int pictureCount = 4;
/// Frame timestamps start here; a picture's tag is its timestamp.
constexpr qint64 firstStamp = 1704067200000LL;

// A method channel that answers every call with an empty QVariant; it exists only so
// DesktopHostService can be built.
class IdleChannel final : public tessivo::MethodChannel {
public:
    QString name() const override { return u"bench"_s; }
    QCoro::Task<QVariant> invokeMethod(const QString&, const QVariant&) override
    {
        co_return QVariant();
    }
};

// Host input that reports a 1920x1080 display and reports success for every action without doing
// anything.
class IdleInput final : public tessivo::HostInput {
protected:
    QCoro::Task<std::optional<QRectF>> readDisplayBounds(std::optional<int>) override
    {
        co_return QRectF(0, 0, 1920, 1080);
    }
    QCoro::Task<bool> doClick(QPointF) override { co_return true; }
    QCoro::Task<bool> doRightClick(QPointF) override { co_return true; }
    QCoro::Task<bool> doDrag(QPointF, QPointF) override { co_return true; }
    QCoro::Task<bool> doScroll(int) override { co_return true; }
    QCoro::Task<bool> doTypeText(const QString&) override { co_return true; }
    QCoro::Task<std::optional<QString>> readClipboardText() override
    {
        co_return std::optional<QString>();
    }
    QCoro::Task<bool> writeClipboardText(const QString&) override { co_return true; }
    QCoro::Task<bool> doWakeDisplay() override { co_return true; }
};

/// The screen: one of a few pictures, the next one at each change, with a
/// timestamp that grows by one per change (so the server's tag for it is
/// "\"<timestamp>\"").
class BenchHost final : public tessivo::LanRelayHost {
public:
    // Both are held by reference, so the pictures vector and the desktop service must outlive the
    // host; main keeps all three on its stack.
    BenchHost(tessivo::DesktopHostService& desktop, const std::vector<QByteArray>& pictures)
        : m_desktop(desktop), m_pictures(pictures)
    {
    }
    // Generation 1 is the only one ever reported, so only it counts as current.
    bool hostCurrent(int generation) const override { return generation == 1; }
    int hostGeneration() const override { return 1; }
    bool hostingEnabled() const override { return true; }
    QString hostStateText() const override { return u"running"_s; }
    int activeViewerCount() const override { return viewers; }
    int uploadedFrames() const override { return 0; }
    bool hasPermission() const override { return true; }
    // The frame follows the change count: after 5 changes it is picture 1 with stamp firstStamp +
    // 5, so the stamp alone tells a viewer which picture a body must be.
    std::optional<tessivo::AndroidHostFrame> latestFrame() const override
    {
        return tessivo::AndroidHostFrame{m_pictures[size_t(m_change % pictureCount)], 1920, 1080,
                                         firstStamp + m_change};
    }
    void syncCaptureDemand() override {}
    QCoro::Task<> registerPreviewHost() override { co_return; }
    // The same password that trustToken sends, so the trust request succeeds.
    QCoro::Task<QString> getActiveAccessPassword() override { co_return u"bench-password"_s; }
    QCoro::Task<> trustIncomingViewer(QString, QString, QString) override { co_return; }
    tessivo::DesktopHostService& desktopHost() override { return m_desktop; }

    // Only advances the count; the server is not told of the change here, which is why main's
    // serverChange also calls frameChanged.
    void change() { ++m_change; }
    qint64 changeCount() const { return m_change; }

private:
    tessivo::DesktopHostService& m_desktop;
    const std::vector<QByteArray>& m_pictures;
    qint64 m_change = 0;
};

// The quoted decimal stamp, as the server writes its tag and as viewers echo it in If-None-Match;
// change 3 gives the quotes around firstStamp + 3.
QByteArray tagOf(qint64 change)
{
    return '"' + QByteArray::number(firstStamp + change) + '"';
}

/// The floor: plain non-blocking sockets watched by the same event loop. A
/// request head naming the current tag is parked until the next change;
/// any other is answered at once: a head and the picture's bytes in one
/// writev, the rest when the socket takes more.
class BareResponder {
public:
    // Binds loopback port 0 so the kernel picks a free port, read back with getsockname. If any
    // step fails the responder stays without a port or an accept notifier.
    explicit BareResponder(const std::vector<QByteArray>& pictures) : m_pictures(pictures)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_listener, 16) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        m_port = ntohs(address.sin_port);
        // Fires while connections are pending; acceptAll drains them all in one go.
        m_accept = std::make_unique<QSocketNotifier>(m_listener, QSocketNotifier::Read);
        QObject::connect(m_accept.get(), &QSocketNotifier::activated, [this] { acceptAll(); });
    }
    // Connections go first so their notifiers are gone before their fds close, and the accept
    // notifier goes before the listener fd closes.
    ~BareResponder()
    {
        m_connections.clear();
        m_accept.reset();
        if (m_listener >= 0) {
            ::close(m_listener);
        }
    }
    BareResponder(const BareResponder&) = delete;
    BareResponder& operator=(const BareResponder&) = delete;

    quint16 port() const { return m_port; }

    // The count must rise before answering, because answer reads m_change to pick the picture and
    // the tag.
    void change()
    {
        ++m_change;
        for (auto& [fd, connection] : m_connections) {
            if (connection->parked) {
                connection->parked = false;
                answer(*connection);
            }
        }
    }
    /// Ends every connection (the viewers of a round are gone).
    void closeAll() { m_connections.clear(); }

private:
    // in holds request bytes not yet parsed; head and body are the answer being written, sent
    // counts bytes of both already written, and parked marks a request waiting for the next
    // change.
    struct Connection {
        int fd = -1;
        std::unique_ptr<QSocketNotifier> readable;
        std::unique_ptr<QSocketNotifier> writable;
        std::string in;
        QByteArray head;
        QByteArray body;
        size_t sent = 0;
        bool parked = false;
        // Notifiers are destroyed before the fd closes so none is left watching a closed
        // descriptor.
        ~Connection()
        {
            readable.reset();
            writable.reset();
            if (fd >= 0) {
                ::close(fd);
            }
        }
    };

    // The listener is non-blocking, so accept4 fails once the queue is empty and the loop ends.
    void acceptAll()
    {
        for (;;) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                return;
            }
            // Keeps the short head from being held back before the body is written.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto connection = std::make_unique<Connection>();
            connection->fd = fd;
            connection->readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            connection->writable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
            // Off until a write would block; a writable notifier left on would fire continuously
            // on an idle socket.
            connection->writable->setEnabled(false);
            // The raw pointer stays valid for as long as the lambdas can run, because the map owns
            // the connection and the notifiers die with it.
            Connection* raw = connection.get();
            QObject::connect(raw->readable.get(), &QSocketNotifier::activated, [this, raw] { read(*raw); });
            QObject::connect(raw->writable.get(), &QSocketNotifier::activated, [this, raw] { flush(*raw); });
            m_connections[fd] = std::move(connection);
        }
    }

    // One recv per notification. A return of 0 or a hard error erases the connection; a spurious
    // wakeup with EAGAIN leaves it in place.
    void read(Connection& c)
    {
        char chunk[4096];
        const ssize_t got = ::recv(c.fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                m_connections.erase(c.fd); // c is gone
            }
            return;
        }
        c.in.append(chunk, size_t(got));
        size_t end = 0;
        // Handles several pipelined heads from one read. Each head is taken to have no body.
        while ((end = c.in.find("\r\n\r\n")) != std::string::npos) {
            const std::string head = c.in.substr(0, end);
            c.in.erase(0, end + 4);
            const QByteArray current = tagOf(m_change);
            const size_t condition = head.find("If-None-Match: ");
            // Parks only when the text after "If-None-Match: " (15 characters) starts with the
            // current tag. The header name is matched with exact case and one space; a stale tag
            // gets an answer at once.
            c.parked = condition != std::string::npos &&
                       head.compare(condition + 15, size_t(current.size()), current.constData()) == 0;
            if (!c.parked) {
                answer(c);
            }
        }
    }

    // Builds a 200 with Content-Length and ETag for the current change, restarts the write
    // position and starts writing.
    void answer(Connection& c)
    {
        c.body = m_pictures[size_t(m_change % pictureCount)];
        c.head = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                 QByteArray::number(c.body.size()) + "\r\nETag: " + tagOf(m_change) + "\r\n\r\n";
        c.sent = 0;
        flush(c);
    }

    // While the head is unfinished, the head's rest and the whole body go in one writev; after
    // that only the body's rest goes. For example, with a 100-byte head, a writev of 65636 bytes
    // leaves sent at 65636, and the next pass starts at body offset 65536.
    void flush(Connection& c)
    {
        const size_t total = size_t(c.head.size() + c.body.size());
        while (c.sent < total) {
            iovec parts[2];
            int count = 0;
            if (c.sent < size_t(c.head.size())) {
                parts[count++] = {c.head.data() + c.sent, size_t(c.head.size()) - c.sent};
                parts[count++] = {c.body.data(), size_t(c.body.size())};
            } else {
                const size_t at = c.sent - size_t(c.head.size());
                parts[count++] = {c.body.data() + at, size_t(c.body.size()) - at};
            }
            const ssize_t n = ::writev(c.fd, parts, count);
            if (n <= 0) {
                // The write notifier stays on only when the socket would block, so flush resumes
                // once it drains.
                c.writable->setEnabled(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
                return;
            }
            c.sent += size_t(n);
        }
        c.writable->setEnabled(false);
    }

    const std::vector<QByteArray>& m_pictures;
    int m_listener = -1;
    quint16 m_port = 0;
    qint64 m_change = 0;
    std::unique_ptr<QSocketNotifier> m_accept;
    // Keyed by fd so read can erase its own connection; erasing destroys it.
    std::map<int, std::unique_ptr<Connection>> m_connections;
};

// --- the viewers: plain blocking sockets on their own threads -------------------

int connectLoopback(quint16 port)
{
    // A blocking socket. The 5 s receive timeout below makes a stalled server end a viewer's recv
    // with an error instead of hanging the round.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

// tag keeps the ETag exactly as sent, quotes included.
struct Answer {
    int status = 0;
    std::string tag;
    std::string body;
};

/// A header's value in a head, compared without regard to case; empty when absent.
std::string headerValue(const std::string& head, const std::string& name)
{
    // The name is looked up in a lowercased copy, so callers pass it in lowercase, and the value
    // is cut from the original. The leading CRLF in the search keeps the status line from
    // matching. For "\r\netag: \"5\"", start is at + 3 + 4, just past the colon, then spaces are
    // skipped.
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const size_t at = lower.find("\r\n" + name + ":");
    if (at == std::string::npos) {
        return {};
    }
    size_t start = at + 3 + name.size();
    while (start < head.size() && head[start] == ' ') {
        ++start;
    }
    return head.substr(start, head.find("\r\n", start) - start);
}

/// Reads one answer; none when the connection failed.
std::optional<Answer> readAnswer(int fd, std::string& buffer)
{
    // buffer carries bytes past one answer into the next call on a keep-alive connection. A
    // missing Content-Length counts as 0, so a bodiless 304 completes. The status is read at
    // offset 9, after "HTTP/1.1 ". recv failing, including the receive timeout, gives none.
    char chunk[65536];
    for (int guard = 0; guard < 100000; ++guard) {
        const size_t end = buffer.find("\r\n\r\n");
        if (end != std::string::npos) {
            // Keeps the final header's CRLF so headerValue can find where its value ends.
            const std::string head = buffer.substr(0, end + 2);
            const std::string length = headerValue(head, "content-length");
            const size_t size = length.empty() ? 0 : std::stoul(length);
            if (buffer.size() >= end + 4 + size) {
                Answer answer;
                answer.status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
                answer.tag = headerValue(head, "etag");
                answer.body = buffer.substr(end + 4, size);
                buffer.erase(0, end + 4 + size);
                return answer;
            }
        }
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            return std::nullopt;
        }
        buffer.append(chunk, static_cast<size_t>(got));
    }
    return std::nullopt;
}

// Loops over partial sends and stops silently on error; the caller learns of a failure when
// readAnswer gets nothing.
void sendAll(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        sent += static_cast<size_t>(n);
    }
}

// Trusts a viewer with the bench host's password and takes the 64 characters after
// "session_token":" in the JSON body. It is empty if the request or the parse fails.
std::string trustToken(quint16 port)
{
    const int fd = connectLoopback(port);
    if (fd < 0) {
        return {};
    }
    const std::string body =
        R"({"deviceId":"bench","hostname":"bench","peerOs":"linux","password":"bench-password"})";
    sendAll(fd, "POST /session/trust HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json"
                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    std::string buffer;
    const std::optional<Answer> answer = readAnswer(fd, buffer);
    ::close(fd);
    const std::string key = "\"session_token\":\"";
    if (!answer || answer->body.find(key) == std::string::npos) {
        return {};
    }
    return answer->body.substr(answer->body.find(key) + key.size(), 64);
}

// Placeholders that requestFor replaces with the real token and tag in each request.
constexpr const char* tokenMark = "TOKENTOKEN";
constexpr const char* tagMark = "\"TAGTAG\"";

/// The head of a frame request as the product's HTTP client writes it for
/// the viewer (a GET of /frame.jpg with the session token and the tag it
/// holds), with marks where the token and the tag go.
std::string viewerRequestHead()
{
    // A throwaway local server that records the first request head the product's client sends. It
    // answers 304 so the client's send completes.
    QTcpServer recorder;
    if (!recorder.listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        return {};
    }
    QByteArray seen;
    QObject::connect(&recorder, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = recorder.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [&seen, socket] {
            seen += socket->readAll();
            if (seen.contains("\r\n\r\n")) {
                socket->write("HTTP/1.1 304 Not Modified\r\nContent-Length: 0\r\n\r\n");
            }
        });
    });
    tessivo::QtHttpClientFactory factory;
    tessivo::HttpRequest request = tessivo::HttpRequest::get(
        QUrl(u"http://127.0.0.1:%1/frame.jpg?session_token=%2"_s.arg(recorder.serverPort()).arg(
            QLatin1StringView(tokenMark))));
    // Added here so the recorded head shows where the client places this header.
    request.headers.append({QByteArray("If-None-Match"), QByteArray(tagMark)});
    // Shared with the task: on a timeout it is still waiting in send() after
    // this function has returned, so it must own the client and its flag.
    struct Pending {
        std::unique_ptr<tessivo::HttpClient> client;
        bool done = false;
    };
    // The coroutine holds its own copy of the shared pointer, so the client and its flag outlive
    // this function if the wait times out.
    const auto pending = std::make_shared<Pending>(Pending{factory.create()});
    // An immediately started coroutine. Any exception is swallowed so done is set whether send
    // succeeded or not.
    [](std::shared_ptr<Pending> state, tessivo::HttpRequest r) -> QCoro::Task<> {
        try {
            co_await state->client->send(std::move(r));
        } catch (...) {
        }
        state->done = true;
    }(pending, std::move(request));
    // Waits up to 5 s for the client to finish.
    tessivo::bench::waitFor([&] { return pending->done; }, 5000);
    // The head through its blank line, or empty if no full head arrived.
    const qsizetype end = seen.indexOf("\r\n\r\n");
    return end < 0 ? std::string() : seen.left(end + 4).toStdString();
}

// The token mark is assumed present; main checks this before any round.
std::string requestFor(std::string head, const std::string& token, const std::string& tag)
{
    head.replace(head.find(tokenMark), std::strlen(tokenMark), token);
    const size_t at = head.find(tagMark);
    if (tag.empty()) {
        // The first request holds no picture: the whole header line goes.
        const size_t lineStart = head.rfind("\r\n", at) + 2;
        head.erase(lineStart, head.find("\r\n", at) + 2 - lineStart);
    } else {
        head.replace(at, std::strlen(tagMark), tag);
    }
    return head;
}

// CPU time of the given clock in seconds; process and per-thread clocks are subtracted from each
// other.
double cpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Round {
    double seconds = 0;
    double serverCpuSeconds = 0; ///< the process less the viewers' threads
    long frames = 0;             ///< 200 answers to all viewers
    long notModified = 0;
    long fewestDistinct = 0; ///< the viewer with the fewest new pictures
    // Timer ticks during the round, that is, screen changes made.
    double changes = 0;
    bool broken = false; ///< a failed connection or a body unlike its tag's picture
};

/// Four viewers ask for one round while the UI loop serves them and, when
/// `change` is given, the screen changes at the capture rate; with
/// `conditional` each names the picture it holds.
Round runRound(quint16 port, const std::string& head, const std::string& token,
               const std::vector<QByteArray>& pictures, const std::function<void()>& change,
               bool conditional)
{
    // Viewer threads block on their own sockets while this thread runs the event loop that serves
    // them. The loop ends once every viewer has reported back.
    std::atomic<bool> stop{false};
    std::atomic<bool> broken{false};
    // Indexed by viewer; each slot is written only by its own thread and read after the joins.
    std::vector<long> frames(viewers, 0);
    std::vector<long> unchanged(viewers, 0);
    std::vector<long> distinct(viewers, 0);
    std::vector<double> viewerCpu(viewers, 0);
    QEventLoop loop;
    int finished = 0;
    std::vector<std::thread> threads;
    // Taken before the viewers start, so their CPU is inside the process figure and can be
    // subtracted from it.
    const double processStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto wallStart = std::chrono::steady_clock::now();
    for (int v = 0; v < viewers; ++v) {
        threads.emplace_back([&, v] {
            const double cpuStart = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            const int fd = connectLoopback(port);
            std::string buffer;
            std::string held;
            // A failed connect skips the loop, and that viewer only reports back.
            while (fd >= 0 && !stop.load()) {
                // Without a condition no If-None-Match is sent, so every request is answered at
                // once with the current frame.
                sendAll(fd, requestFor(head, token, conditional ? held : std::string()));
                const std::optional<Answer> answer = readAnswer(fd, buffer);
                if (!answer || (answer->status != 200 && answer->status != 304)) {
                    broken = true;
                    break;
                }
                // A 304 leaves held unchanged, so the same tag is sent again.
                if (answer->status == 304) {
                    ++unchanged[size_t(v)];
                    continue;
                }
                // The tag is the picture's timestamp: which of the pictures it is.
                const qint64 stamp = std::atoll(answer->tag.c_str() + (answer->tag.empty() ? 0 : 1));
                const QByteArray& expected = pictures[size_t((stamp - firstStamp) % pictureCount)];
                if (answer->body.size() != size_t(expected.size()) ||
                    std::memcmp(answer->body.data(), expected.constData(), answer->body.size()) != 0) {
                    broken = true;
                    break;
                }
                ++frames[size_t(v)];
                // The first 200 always counts, since held starts empty.
                distinct[size_t(v)] += answer->tag != held ? 1 : 0;
                held = answer->tag;
            }
            if (fd >= 0) {
                ::close(fd);
            }
            viewerCpu[size_t(v)] = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart;
            // Queued to the loop's thread, so finished is only touched there.
            QMetaObject::invokeMethod(&loop, [&] {
                if (++finished == viewers) {
                    loop.quit();
                }
            }, Qt::QueuedConnection);
        });
    }
    // Changes keep firing until the loop exits, so a viewer parked on the current tag still gets
    // an answer and can see stop.
    QTimer changes;
    changes.setTimerType(Qt::PreciseTimer);
    int changed = 0;
    if (change) {
        QObject::connect(&changes, &QTimer::timeout, [&] {
            ++changed;
            change();
        });
        changes.start(1000 / changesPerSecond);
    }
    // Viewers check stop only between requests, so the round ends once each one's current request
    // returns.
    QTimer::singleShot(roundLength, [&] { stop = true; });
    loop.exec();
    changes.stop();
    Round round;
    // Wall time runs to the loop's exit, including the time viewers take to finish their last
    // request.
    round.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    double viewersCpu = 0;
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const double cpu : viewerCpu) {
        viewersCpu += cpu;
    }
    // Server CPU is the process total less the viewer threads: the event loop's work on this
    // thread plus anything else in the process.
    round.serverCpuSeconds = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart - viewersCpu;
    round.changes = changed;
    round.broken = broken;
    // The slowest viewer sets the round's share of pictures.
    round.fewestDistinct = *std::min_element(distinct.begin(), distinct.end());
    for (int v = 0; v < viewers; ++v) {
        round.frames += frames[size_t(v)];
        round.notModified += unchanged[size_t(v)];
    }
    return round;
}

// For an even count this takes the upper middle: with 4 values, index 2. For the 5 rounds it is
// the true median.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

/// A few screen-like pictures, each with a box of its own in another place.
std::vector<QByteArray> changingPictures()
{
    // The same background with a box moved 300 px and tinted differently per picture, so the four
    // JPEGs differ and a wrong body is detected.
    std::vector<QByteArray> pictures;
    for (int i = 0; i < pictureCount; ++i) {
        QImage image(1920, 1080, QImage::Format_RGB32);
        QPainter painter(&image);
        tessivo::bench::paintScreenLikeBackground(painter, 7);
        painter.fillRect(200 + 300 * i, 300, 400, 240, QColor(240, 120 + 30 * i, 40));
        painter.end();
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 80);
        pictures.push_back(jpeg);
    }
    return pictures;
}

using tessivo::bench::verdict;

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::vector<QByteArray> pictures = changingPictures();

    IdleChannel channel;
    IdleInput input;
    tessivo::DesktopHostService desktop(channel, input);
    BenchHost host(desktop, pictures);
    tessivo::LanRelayOptions options;
    options.bindAddress = QHostAddress(QHostAddress::LocalHost);
    // Port 0 lets the system choose; server.port() reads it back.
    options.preferredPort = 0;
    options.closeDelay = std::chrono::milliseconds(0);
    tessivo::LanRelayServer server(host, tessivo::Clock::system(), tessivo::RandomSource::system(),
                                   options);
    bool started = false;
    // Starts the server in a coroutine, and processEvents spins until it reports started.
    [](tessivo::LanRelayServer& s, bool& done) -> QCoro::Task<> {
        co_await s.ensureStarted();
        done = true;
    }(server, started);
    while (!started) {
        QCoreApplication::processEvents();
    }

    std::string token;
    std::atomic<bool> trusted{false};
    const quint16 port = server.port();
    // trustToken blocks on a socket while the server needs this thread's event loop to answer, so
    // it runs on its own thread.
    std::thread trust([&] {
        token = trustToken(port);
        trusted = true;
    });
    while (!trusted.load()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    trust.join();
    const std::string head = viewerRequestHead();
    // A short token or a head without both marks would make requestFor build wrong requests, so
    // the bench stops here.
    if (token.size() != 64 || head.find(tokenMark) == std::string::npos ||
        head.find(tagMark) == std::string::npos) {
        std::fprintf(stderr, "lan_frame_bench: %s\n", token.size() != 64 ? "trust failed"
                                                                          : "no viewer request seen");
        return 1;
    }
    BareResponder floor(pictures);
    // The host advances its frame and the server is told; the responder below only bumps its own
    // count.
    const auto serverChange = [&] {
        host.change();
        server.frameChanged();
    };
    const auto floorChange = [&] { floor.change(); };

    // The first line of /proc/loadavg, newline stripped, or empty if it cannot be read.
    char load[64] = {};
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(load, sizeof load, f)) {
            load[0] = 0;
        }
        std::fclose(f);
    }
    load[std::strcspn(load, "\n")] = 0;
    std::printf("frames: 1920x1080 JPEGs of about %lld bytes, %d pictures in turn; %d viewers on keep-alive "
                "loopback connections; load average %s\n",
                static_cast<long long>(pictures[0].size()), pictureCount, viewers, load);

    struct Figures {
        std::vector<double> cpuPercent;
        std::vector<double> cpuPerFrameUs;
        std::vector<double> framesPerSecond;
        std::vector<double> distinctShare; ///< the slowest viewer's new pictures against the changes
        bool broken = false;
    };
    // For example, 0.3 s of server CPU over a 1.5 s round is 20 %. Frames below 1 are clamped to 1
    // for the per-frame figure. The share for 41 distinct pictures over 45 changes is 41 / 46,
    // about 0.89.
    const auto note = [](Figures& f, const Round& r) {
        f.cpuPercent.push_back(r.serverCpuSeconds / r.seconds * 100);
        f.cpuPerFrameUs.push_back(r.serverCpuSeconds * 1e6 / double(std::max(1L, r.frames)));
        f.framesPerSecond.push_back(double(r.frames) / r.seconds);
        // The picture shown at the start counts too.
        f.distinctShare.push_back(r.changes > 0 ? double(r.fewestDistinct) / (r.changes + 1) : 0);
        f.broken = f.broken || r.broken;
    };
    Figures lan;
    Figures bare;
    Figures lanFlood;
    Figures bareFlood;
    // Warm both, then rounds in turns, each side going first in turn.
    runRound(port, head, token, pictures, serverChange, true);
    runRound(floor.port(), head, token, pictures, floorChange, true);
    // Drops any responder connection a round left, so the next round starts with none.
    floor.closeAll();
    // Alternating which side goes first, so drift in load is shared between them.
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            note(lan, runRound(port, head, token, pictures, serverChange, true));
            note(bare, runRound(floor.port(), head, token, pictures, floorChange, true));
        } else {
            note(bare, runRound(floor.port(), head, token, pictures, floorChange, true));
            note(lan, runRound(port, head, token, pictures, serverChange, true));
        }
        floor.closeAll();
    }
    // No change function and no condition: one fixed frame asked back to back, as context only.
    for (int r = 0; r < 3; ++r) {
        note(lanFlood, runRound(port, head, token, pictures, {}, false));
        note(bareFlood, runRound(floor.port(), head, token, pictures, {}, false));
        floor.closeAll();
    }

    const double cpu = median(lan.cpuPercent);
    const double share = median(lan.distinctShare);
    std::printf("changing screen, %d changes/s, conditional GETs as the viewer sends them, %d rounds of %lld ms "
                "each way, medians:\n",
                changesPerSecond, rounds, static_cast<long long>(roundLength.count()));
    std::printf("    LAN /frame.jpg     %.1f %% of a core, %.1f us per served frame, %.0f frames/s to all "
                "viewers, slowest viewer %.0f %% of the pictures\n",
                cpu, median(lan.cpuPerFrameUs), median(lan.framesPerSecond), share * 100);
    std::printf("    bare responder     %.1f %% of a core, %.1f us per served frame, %.0f frames/s to all "
                "viewers, slowest viewer %.0f %% of the pictures\n",
                median(bare.cpuPercent), median(bare.cpuPerFrameUs), median(bare.framesPerSecond),
                median(bare.distinctShare) * 100);
    // The floor of 1e-9 avoids dividing by zero when the responder's figure is 0.
    std::printf("    ratio to the bare responder: %.2fx CPU per served frame\n",
                median(lan.cpuPerFrameUs) / std::max(1e-9, median(bare.cpuPerFrameUs)));
    // Passes when the LAN server uses under one core and the slowest viewer saw at least 90 % of
    // the pictures.
    std::printf("    goal: %d viewers served at the capture rate with < 1 core: %.1f %% of a core, every "
                "viewer >= 90 %% of the pictures (%.0f %%): %s\n",
                viewers, cpu, share * 100, verdict(cpu < 100 && share >= 0.9));
    std::printf("context, one fixed frame asked back to back without a condition, 3 rounds, medians:\n");
    std::printf("    LAN /frame.jpg     %.0f answers/s, %.1f us CPU per answer (%.0f %% of a core)\n",
                median(lanFlood.framesPerSecond), median(lanFlood.cpuPerFrameUs), median(lanFlood.cpuPercent));
    std::printf("    bare responder     %.0f answers/s, %.1f us CPU per answer (%.0f %% of a core)\n",
                median(bareFlood.framesPerSecond), median(bareFlood.cpuPerFrameUs),
                median(bareFlood.cpuPercent));
    // The run counts as working only if no round broke and the slowest viewer of both
    // changing-screen sides got at least one new picture.
    const bool worked = !lan.broken && !bare.broken && !lanFlood.broken && !bareFlood.broken &&
                        share > 0 && median(bare.distinctShare) > 0;
    std::printf("work check: every answer whole, every body the picture its tag names, new pictures to every "
                "viewer: %s\n",
                worked ? "ok" : "FAILED");
    // The exit code reflects only the work check; the CPU goal is printed but does not fail the
    // run.
    return worked ? 0 : 1;
}
