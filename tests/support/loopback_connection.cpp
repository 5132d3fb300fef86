/*
 * Serves HTTP/1.1 on one accepted socket of the loopback server. start() connects readyRead. The
 * first arrival is checked for a WebSocket upgrade without being consumed; otherwise bytes are
 * appended to a buffer, and parse() cuts out one request at a time (the head, then a chunked or
 * Content-Length body) and dispatches it to the server with a shared responder state. m_busy stops
 * further parsing until respond, respondTrickling or writeRaw finishes the answer and calls
 * requestDone, which either resumes parsing pipelined bytes or closes. Once m_closing is set,
 * nothing more is written.
 */
#include "support/loopback_connection.h"

#include "support/loopback_server.h"

#include <QTimer>

using namespace Qt::StringLiterals;

namespace tessivo::test {

namespace {

// Status codes not listed here get the generic phrase "Status" in the status line.
QByteArray reason(int status)
{
    switch (status) {
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 413:
        return "Content Too Large";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Header names compare case-insensitively, so a caller's "content-length" stops head() from adding
// a second one.
bool hasHeader(const LoopbackConnection::Headers& headers, QByteArrayView name)
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// Parses a request head ("GET /x HTTP/1.1\r\nName: value\r\n…"), without the
// blank line. False when it is not one.
bool parseHead(const QByteArray& head, LoopbackRequest& request)
{
    // Lines are split on '\n' and trimmed, so both CRLF and bare LF heads parse. Header lines
    // without a colon, or starting with one, are skipped, and repeated headers are all kept in
    // order.
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    if (first.size() != 3 || !first[2].startsWith("HTTP/1.")) {
        return false;
    }
    request.method = first[0];
    request.target = first[1];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            continue;
        }
        request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return true;
}

// Decodes a complete chunked body at the start of `data`; gives the number
// of bytes it used, 0 when incomplete, -1 when malformed.
qsizetype decodeChunked(const QByteArray& data, QByteArray& body)
{
    // For example, "3\r\nabc\r\n0\r\n\r\n" gives the body "abc" and returns 13, the whole input. A
    // final zero-size chunk must be followed by an empty line.
    qsizetype at = 0;
    body.clear();
    // Bounds the loop; a body needing more chunks than this is treated as malformed.
    for (int guard = 0; guard < 1000000; ++guard) {
        const qsizetype lineEnd = data.indexOf("\r\n", at);
        if (lineEnd < 0) {
            return 0;
        }
        bool ok = false;
        // Chunk extensions after ';' are ignored, and the size is read in hex.
        const qsizetype size =
            data.mid(at, lineEnd - at).split(';').value(0).trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0) {
            return -1;
        }
        at = lineEnd + 2;
        if (size == 0) {
            const qsizetype end = data.indexOf("\r\n", at); // no trailers expected
            return end < 0 ? 0 : end + 2;
        }
        // Waits until the whole chunk and the two bytes after it have arrived.
        if (data.size() < at + size + 2) {
            return 0;
        }
        body += data.mid(at, size);
        at += size + 2;
    }
    return -1;
}

} // namespace

LoopbackConnection::LoopbackConnection(LoopbackServer* server, QTcpSocket* socket, int id)
    : QObject(server), m_server(server), m_socket(socket), m_id(id)
{
    socket->setParent(this);
}

LoopbackConnection::~LoopbackConnection() = default;

void LoopbackConnection::start()
{
    connect(m_socket, &QTcpSocket::readyRead, this, &LoopbackConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    // Bytes that arrived before readyRead was connected would otherwise wait for the next signal.
    if (m_socket->bytesAvailable() > 0) {
        onReadyRead();
    }
}

void LoopbackConnection::onReadyRead()
{
    if (!m_socket || m_closing) {
        return;
    }
    // An upgrade is considered only on a fresh connection, before any request has been handled or
    // buffered.
    if (m_handled == 0 && m_buffer.isEmpty() && tryUpgrade()) {
        return;
    }
    m_buffer += m_socket->readAll();
    parse();
}

// A WebSocket client opens a connection of its own: look at its first head
// without reading it, so the WebSocket server can take the socket as it came.
bool LoopbackConnection::tryUpgrade()
{
    const QByteArray peeked = m_socket->peek(m_socket->bytesAvailable());
    const qsizetype end = peeked.indexOf("\r\n\r\n");
    if (end < 0) {
        // True here means "wait": nothing is read until the head is complete. A head larger than
        // 64 KiB without its end falls back to plain parsing.
        return peeked.size() < 65536; // wait for the rest of the head
    }
    LoopbackRequest request;
    if (!parseHead(peeked.left(end), request) ||
        request.header("upgrade").compare("websocket", Qt::CaseInsensitive) != 0) {
        return false;
    }
    request.connection = m_id;
    const QUrl target(QString::fromUtf8(request.target));
    request.path = target.path();
    request.query = QUrlQuery(target);
    request.url = m_server->webSocketUrl(QString::fromUtf8(request.target));
    if (!m_server->hasWebSocketRoute(request.path)) {
        // With no WebSocket route, the same unread bytes go through parse(), so the server answers
        // them as an ordinary request.
        return false; // answered as a plain request (404)
    }
    // Disconnecting the signals, nulling m_socket and unparenting the socket keep this object's
    // deleteLater from closing or deleting a socket that the server now owns.
    disconnect(m_socket, nullptr, this, nullptr);
    QTcpSocket* socket = m_socket;
    m_socket = nullptr;
    socket->setParent(nullptr);
    m_server->upgrade(request, socket);
    deleteLater();
    return true;
}

void LoopbackConnection::parse()
{
    // Handles pipelined requests one at a time; the loop stops while an answer is pending or the
    // connection is closing.
    while (!m_busy && !m_closing) {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        LoopbackRequest request;
        // A bad head gets a 400 and the connection closes, dropping anything still in the buffer.
        if (!parseHead(m_buffer.left(end), request)) {
            writeRaw("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                     true);
            return;
        }
        const QByteArray rest = m_buffer.mid(end + 4);
        qsizetype used = 0;
        if (request.header("transfer-encoding").toLower().contains("chunked")) {
            used = decodeChunked(rest, request.body);
            if (used < 0) {
                writeRaw(
                    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                    true);
                return;
            }
            if (used == 0) {
                return;
            }
        } else {
            // A missing or non-numeric Content-Length reads as 0, so the body is empty.
            const qsizetype length = request.header("content-length").toLongLong();
            if (rest.size() < length) {
                return;
            }
            request.body = rest.left(length);
            used = length;
        }
        // Bytes after this request stay buffered for the next one.
        m_buffer = rest.mid(used);

        request.connection = m_id;
        const QUrl target(QString::fromUtf8(request.target));
        request.path = target.path();
        request.query = QUrlQuery(target);
        request.url = m_server->url(QString::fromUtf8(request.target));

        auto state = std::make_shared<LoopbackResponderState>();
        state->connection = this;
        state->request = request;
        // Any Connection value other than "close", including none at all, keeps the connection
        // alive.
        state->keepAlive = request.header("connection").toLower() != "close";
        // Stays busy until a responder answers through respond, respondTrickling or writeRaw.
        m_busy = true;
        ++m_handled;
        m_server->dispatch(this, std::move(request), state);
    }
}

// A null `length` means no Content-Length header is sent. For example, status 200 with body "{}"
// gives "HTTP/1.1 200 OK", "Content-Length: 2", "Connection: keep-alive" and a blank line.
QByteArray LoopbackConnection::head(int status, const QByteArray& length, const Headers& headers,
                                    bool keepAlive) const
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    for (const auto& [key, value] : headers) {
        out += key + ": " + value + "\r\n";
    }
    if (!length.isNull() && !hasHeader(headers, "content-length")) {
        out += "Content-Length: " + length + "\r\n";
    }
    out += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    out += "\r\n";
    return out;
}

void LoopbackConnection::respond(LoopbackResponderState& state, int status, const QByteArray& body,
                                 const Headers& headers)
{
    if (!m_socket || m_closing) {
        return;
    }
    // For 204, 304 and HEAD, neither the length nor the body is written.
    const bool noBody = status == 204 || status == 304 || state.request.method == "HEAD";
    m_socket->write(head(status, noBody ? QByteArray() : QByteArray::number(body.size()), headers,
                         state.keepAlive));
    if (!noBody) {
        m_socket->write(body);
    }
    requestDone(state.keepAlive);
}

void LoopbackConnection::respondTrickling(LoopbackResponderState& state, int status,
                                          const QByteArray& body, int chunkBytes,
                                          std::chrono::milliseconds interval,
                                          const Headers& headers)
{
    if (!m_socket || m_closing) {
        return;
    }
    // The head announces the full length at once; only the body is slowed down.
    m_socket->write(head(status, QByteArray::number(body.size()), headers, state.keepAlive));
    m_socket->flush();
    const bool keepAlive = state.keepAlive;
    auto* timer = new QTimer(this);
    auto offset = std::make_shared<qsizetype>(0);
    // A chunk size of zero or less is treated as one byte. For example, a 10-byte body with
    // chunkBytes 4 goes out as 4, 4 and 2 bytes on three ticks, followed by requestDone.
    const int step = std::max(1, chunkBytes);
    connect(timer, &QTimer::timeout, this, [this, timer, offset, body, step, keepAlive] {
        // If the socket is gone, the timer is discarded and requestDone is never called.
        if (!m_socket) {
            timer->deleteLater();
            return;
        }
        m_socket->write(body.mid(*offset, step));
        m_socket->flush();
        *offset += step;
        if (*offset >= body.size()) {
            timer->stop();
            timer->deleteLater();
            requestDone(keepAlive);
        }
    });
    timer->start(interval);
}

void LoopbackConnection::writeRaw(const QByteArray& bytes, bool closeAfter)
{
    if (!m_socket || m_closing) {
        return;
    }
    m_socket->write(bytes);
    // Closing marks the connection as closing, so no later answer can be written. Otherwise the
    // bytes count as a finished answer on a kept-alive connection.
    if (closeAfter) {
        m_closing = true;
        m_socket->disconnectFromHost();
    } else {
        requestDone(true);
    }
}

// Aborting resets the connection without flushing anything already written.
void LoopbackConnection::dropNow()
{
    m_closing = true;
    if (m_socket) {
        m_socket->abort();
    }
    deleteLater();
}

// Clears busy first so that parse() can continue.
void LoopbackConnection::requestDone(bool keepAlive)
{
    m_busy = false;
    if (!keepAlive) {
        m_closing = true;
        m_socket->disconnectFromHost();
        return;
    }
    if (!m_buffer.isEmpty()) {
        // Parsing waits for the next event-loop turn, so the current respond call returns before
        // the next request is dispatched.
        QTimer::singleShot(0, this, &LoopbackConnection::parse);
    }
}

} // namespace tessivo::test
