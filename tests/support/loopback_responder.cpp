/*
 * Holds the answer side of one request, shared with the connection through a
 * LoopbackResponderState that every copy of the responder points to. Each answer method checks and
 * sets the shared answered flag first, so only the first call across all copies reaches the
 * connection. When the connection is gone, an answer only marks the request answered.
 */
#include "support/loopback_responder.h"

#include "support/loopback_connection.h"

#include <QTimer>

namespace tessivo::test {

LoopbackResponder::LoopbackResponder(std::shared_ptr<LoopbackResponderState> state)
    : m_state(std::move(state))
{
}

const LoopbackRequest& LoopbackResponder::request() const
{
    return m_state->request;
}

void LoopbackResponder::reply(int status, const QByteArray& body, const Headers& headers)
{
    if (m_state->answered) {
        return;
    }
    // The flag is set before the connection is touched, so a second call made from inside
    // respond() returns at once.
    m_state->answered = true;
    if (m_state->connection) {
        m_state->connection->respond(*m_state, status, body, headers);
    }
}

void LoopbackResponder::replyAfter(std::chrono::milliseconds delay, int status,
                                   const QByteArray& body, const Headers& headers)
{
    // Unlike the other answers, a delayed answer with no connection leaves the request unanswered.
    if (m_state->answered || !m_state->connection) {
        return;
    }
    m_state->answered = true;
    // The lambda holds its own copy of the shared state, so the state outlives this responder
    // until the timer fires.
    auto state = m_state;
    // The connection is the timer's context object: if the connection is destroyed first, Qt never
    // calls the lambda.
    QTimer::singleShot(delay, m_state->connection.data(), [state, status, body, headers] {
        if (state->connection) {
            state->connection->respond(*state, status, body, headers);
        }
    });
}

void LoopbackResponder::replyTrickling(int status, const QByteArray& body, int chunkBytes,
                                       std::chrono::milliseconds interval, const Headers& headers)
{
    if (m_state->answered) {
        return;
    }
    m_state->answered = true;
    if (m_state->connection) {
        m_state->connection->respondTrickling(*m_state, status, body, chunkBytes, interval,
                                              headers);
    }
}

void LoopbackResponder::replyRaw(const QByteArray& bytes, bool closeAfter)
{
    if (m_state->answered) {
        return;
    }
    m_state->answered = true;
    if (m_state->connection) {
        m_state->connection->writeRaw(bytes, closeAfter);
    }
}

void LoopbackResponder::drop()
{
    if (m_state->answered) {
        return;
    }
    m_state->answered = true;
    if (m_state->connection) {
        m_state->connection->dropNow();
    }
}

bool LoopbackResponder::answered() const
{
    return m_state->answered;
}

bool LoopbackResponder::connectionOpen() const
{
    return !m_state->connection.isNull();
}

} // namespace tessivo::test
