#pragma once

#include "waiter.h"

namespace wake {

class CancelToken;

/// The real waiter: sleeps in poll() on the cancel token's pipe.
class CancelWaiter : public Waiter {
public:
    explicit CancelWaiter(const CancelToken& token) : m_token(token) {}
    bool wait(std::chrono::milliseconds duration) override;
    bool cancelled() const override;

private:
    const CancelToken& m_token;
};

} // namespace wake
