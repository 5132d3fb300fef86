#pragma once

#include "support/loopback_request.h"

#include <chrono>
#include <memory>

namespace tessivo::test {

struct LoopbackResponderState;

/// The answer side of one request. Copyable; keep a copy to answer later
/// (from a timer, another request, a coroutine). The first answer counts;
/// answers after the connection is gone are ignored. Not answering at all
/// keeps the request open (a stall).
class LoopbackResponder {
public:
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    explicit LoopbackResponder(std::shared_ptr<LoopbackResponderState> state);

    const LoopbackRequest& request() const;

    void reply(int status, const QByteArray& body = {}, const Headers& headers = {});
    /// Answers after `delay`.
    void replyAfter(std::chrono::milliseconds delay, int status, const QByteArray& body = {},
                    const Headers& headers = {});
    /// Sends the status and headers now and the body in pieces of
    /// `chunkBytes`, one every `interval`.
    void replyTrickling(int status, const QByteArray& body, int chunkBytes,
                        std::chrono::milliseconds interval, const Headers& headers = {});
    /// Sends `bytes` as they stand (a malformed or partial answer).
    void replyRaw(const QByteArray& bytes, bool closeAfter = true);
    /// Closes the connection without an answer.
    void drop();

    bool answered() const;
    /// Whether the connection is still there to answer on.
    bool connectionOpen() const;

private:
    std::shared_ptr<LoopbackResponderState> m_state;
};

} // namespace tessivo::test
