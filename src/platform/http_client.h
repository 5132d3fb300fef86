#pragma once

#include "platform/http_client_options.h"
#include "platform/http_error.h"
#include "platform/http_request.h"
#include "platform/http_response.h"

#include <QCoro/QCoroTask>

namespace tessivo {

/// An HTTP client: kept connections, its own limits, no proxy, no redirects
/// followed. Lives on the UI thread; send() never blocks.
class HttpClient {
public:
    virtual ~HttpClient() = default;

    /// Sends one request and gives its reply, whatever the status (a 3xx is a
    /// status, not followed). Fails with `HttpError` (never with a status
    /// kind). A client destroyed meanwhile fails the task as cancelled.
    virtual QCoro::Task<HttpResponse> send(HttpRequest request) = 0;

    /// Closes the client: later requests fail as cancelled. With `force`,
    /// requests in flight are aborted at once and fail as cancelled;
    /// otherwise they may finish. Closing twice does nothing more.
    virtual void close(bool force = false) = 0;

    virtual bool isClosed() const = 0;
    virtual const HttpClientOptions& options() const = 0;
};

} // namespace tessivo
