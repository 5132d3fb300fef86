/*
 * Declares the connection class and the state it shares with the responders it hands out.
 * Responders keep a LoopbackResponderState, whose QPointer becomes null once the connection is
 * deleted.
 */
#pragma once

#include "support/loopback_request.h"
#include "support/loopback_responder.h"

#include <QObject>
#include <QPointer>
#include <QTcpSocket>

#include <chrono>
#include <memory>

namespace tessivo::test {

class LoopbackServer;
class LoopbackConnection;

// One per dispatched request; parse() fills in the connection, the request and keepAlive.
struct LoopbackResponderState {
    QPointer<LoopbackConnection> connection;
    LoopbackRequest request;
    bool answered = false;
    // False when the request sent "Connection: close"; the connection then closes after answering.
    bool keepAlive = true;
};

/// One accepted connection of the loopback server: parses requests one at a
/// time and writes the answers its responders give.
class LoopbackConnection final : public QObject {
public:
    using Headers = LoopbackResponder::Headers;

    LoopbackConnection(LoopbackServer* server, QTcpSocket* socket, int id);
    ~LoopbackConnection() override;

    int id() const { return m_id; }
    void start();

    void respond(LoopbackResponderState& state, int status, const QByteArray& body,
                 const Headers& headers);
    void respondTrickling(LoopbackResponderState& state, int status, const QByteArray& body,
                          int chunkBytes, std::chrono::milliseconds interval,
                          const Headers& headers);
    void writeRaw(const QByteArray& bytes, bool closeAfter);
    void dropNow();

private:
    void onReadyRead();
    void parse();
    bool tryUpgrade();
    void requestDone(bool keepAlive);
    QByteArray head(int status, const QByteArray& length, const Headers& headers,
                    bool keepAlive) const;

    LoopbackServer* m_server;
    // Null after an upgrade hands the socket to the server, or once the socket is deleted.
    QPointer<QTcpSocket> m_socket;
    int m_id;
    QByteArray m_buffer;
    // True from dispatch until requestDone.
    bool m_busy = false;
    bool m_closing = false;
    // Counts dispatched requests; an upgrade is tried only while this is zero.
    int m_handled = 0;
};

} // namespace tessivo::test
