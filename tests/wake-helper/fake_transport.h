#pragma once

#include "http_transport.h"

#include <deque>
#include <string>
#include <vector>

namespace wake::test {

/// The server behind the client, scripted: each request gets the next reply in line (none
/// left: "network_or_tls", as a server that went away) and is kept as it was sent.
class FakeTransport : public HttpTransport {
public:
    Result<HttpReply> perform(const HttpRequest& request) override
    {
        requests.push_back(request);
        if (replies.empty()) {
            return fault("network_or_tls");
        }
        Result<HttpReply> next = std::move(replies.front());
        replies.pop_front();
        return next;
    }

    void answer(int status, std::string body = {})
    {
        HttpReply reply;
        reply.status = status;
        reply.body = std::move(body);
        replies.emplace_back(std::move(reply));
    }

    std::deque<Result<HttpReply>> replies;
    std::vector<HttpRequest> requests;
};

} // namespace wake::test
