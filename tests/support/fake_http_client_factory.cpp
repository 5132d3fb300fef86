/*
 * Fake HTTP clients made by one factory share one state object: the route table, the log of every
 * call, the requests still waiting, and each client's closed flags. A client's send records the
 * call, takes the newest route matching method and path (or a 404), and parks a Pending record. A
 * queued event-loop task settles that record, or a hold leaves it for releaseHeld or failHeld. The
 * coroutine suspends on the record and, once resumed from the loop, turns the settled answer into
 * a response or a thrown HttpError. Force-closing a client, destroying it, or destroying the
 * factory settles its outstanding records as Cancelled.
 */
#include "fake_http_client_factory.h"

#include "support/pending_waits.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QMetaObject>
#include <QPointer>
#include <QUrlQuery>

#include <coroutine>
#include <deque>

using namespace Qt::StringLiterals;

namespace tessivo::test {

// Compares names ignoring case and returns the first match; an absent header gives an empty array,
// the same as a header sent empty.
QByteArray FakeHttpCall::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

QString FakeHttpCall::query(const QString& key) const
{
    return QUrlQuery(url).queryItemValue(key, QUrl::FullyDecoded);
}

// Named, not anonymous: the shared state below, a type with linkage, holds
// these, which a batch of files may not do with anonymous types.
namespace fake_http_detail {

// A request waiting for its answer; resumed from the event loop.
struct Pending {
    int client = 0;
    bool held = false;
    // Once set it is never replaced: settle ignores later values, so the first of a reply, failure
    // or cancellation wins.
    std::optional<FakeHttpAnswer> answer;
    std::coroutine_handle<> waiter;

    // Resumes through a queued call, so whoever settles finishes first and the send coroutine runs
    // on a later loop turn. If the coroutine has not suspended yet, only the answer is stored and
    // await_ready sees it.
    void settle(FakeHttpAnswer value)
    {
        if (answer) {
            return;
        }
        answer = std::move(value);
        if (waiter) {
            const auto h = std::exchange(waiter, {});
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
        }
    }

    struct Awaiter {
        Pending* pending;
        bool await_ready() const noexcept { return pending->answer.has_value(); }
        void await_suspend(std::coroutine_handle<> h) noexcept { pending->waiter = h; }
        void await_resume() const noexcept {}
    };
};

struct Route {
    QByteArray method;
    QString path;
    FakeHttpClientFactory::Handler handler;
};

} // namespace fake_http_detail

using fake_http_detail::Pending;
using fake_http_detail::Route;

// Held by the factory, by every client and by every running send through shared pointers, so it
// outlives the factory while any of them remain. held is oldest first; clients is indexed by
// creation order.
struct FakeHttpState {
    QList<Route> routes;
    QList<FakeHttpCall> calls;
    std::deque<std::shared_ptr<Pending>> held;
    std::vector<std::shared_ptr<Pending>> inFlight;
    struct ClientInfo {
        bool closed = false;
        bool forced = false;
    };
    std::vector<ClientInfo> clients;
};

namespace {

class FakeHttpClient final : public HttpClient {
public:
    FakeHttpClient(std::shared_ptr<FakeHttpState> state, int index, HttpClientOptions options)
        : m_state(std::move(state)), m_index(index), m_options(options),
          m_alive(std::make_shared<bool>(true))
    {
    }
    // Marking the client dead before cancelling makes every send it still has throw Cancelled,
    // even one whose reply was already queued.
    ~FakeHttpClient() override
    {
        *m_alive = false;
        abortInFlight();
    }

    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        // The coroutine can resume after this client is gone, so it keeps its own copies of the
        // alive flag and the state, and touches members only after alive is confirmed.
        const std::shared_ptr<bool> alive = m_alive;
        const std::shared_ptr<FakeHttpState> state = m_state;
        const QUrl url = request.url;
        // A closed client refuses before recording, so calls() never lists the request.
        if (state->clients[m_index].closed) {
            throw HttpError(HttpError::Kind::Cancelled, u"client closed"_s, url);
        }
        FakeHttpCall call;
        call.client = m_index;
        call.clientOptions = m_options;
        call.method = request.method.toUpper();
        call.url = url;
        call.headers = request.headers;
        call.body = request.bodyDevice ? request.bodyDevice->readAll() : request.body;
        call.request = request;
        state->calls.append(call);

        // Routes are searched newest first on upper-cased method and exact path, query ignored:
        // after answer(GET, /a, 200) and answer(GET, /a, 500), GET /a?x=1 gets 500, and GET /b
        // gets this 404.
        FakeHttpAnswer answer = HttpResponse{404, {}, {}, 0};
        for (auto it = state->routes.crbegin(); it != state->routes.crend(); ++it) {
            if (it->method == call.method && it->path == url.path()) {
                answer = it->handler(call);
                break;
            }
        }

        auto pending = std::make_shared<Pending>();
        pending->client = m_index;
        // Registered before any answer exists, so a force close or either destructor can cancel
        // it.
        state->inFlight.push_back(pending);
        if (std::holds_alternative<FakeHttpHold>(answer)) {
            pending->held = true;
            state->held.push_back(pending);
        } else {
            // Answer on the next turn of the loop, as a real reply would.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [pending, answer = std::move(answer)]() mutable {
                    pending->settle(std::move(answer));
                },
                Qt::QueuedConnection);
        }
        {
            const PendingWait waiting;
            co_await Pending::Awaiter{pending.get()};
        }
        std::erase(state->inFlight, pending);
        std::erase(state->held, pending);
        // Checked after resuming: if the client was destroyed meanwhile, the send fails with
        // Cancelled whatever answer arrived.
        if (!*alive) {
            throw HttpError(HttpError::Kind::Cancelled, u"client closed"_s, url);
        }

        if (auto* error = std::get_if<HttpError>(&*pending->answer)) {
            throw *error;
        }
        HttpResponse response = std::get<HttpResponse>(*pending->answer);
        // The request's limit overrides the client's, and a negative cap disables the check; with
        // cap 10, a 12-byte body throws TooLarge before any callback runs.
        const qint64 cap = request.maxBodyBytes.value_or(m_options.maxBodyBytes);
        response.bodyBytes = response.body.size();
        if (cap >= 0 && response.bodyBytes > cap) {
            throw HttpError(HttpError::Kind::TooLarge,
                            u"reply body larger than %1 bytes"_s.arg(cap), url);
        }
        if (request.onHead) {
            request.onHead(HttpResponse{response.status, response.headers, {}, 0});
        }
        // Only a 2xx body goes to the sink and is then cleared; other statuses keep their body in
        // the response.
        if (request.sink && response.status >= 200 && response.status < 300) {
            request.sink->write(response.body);
            response.body.clear();
        }
        // Progress is reported once, as complete, from the size taken before the sink cleared the
        // body.
        if (request.onProgress && response.bodyBytes > 0) {
            request.onProgress(response.bodyBytes, response.bodyBytes);
        }
        co_return response;
    }

    void close(bool force) override
    {
        auto& info = m_state->clients[m_index];
        info.closed = true;
        // forced stays true once any close was forced. A plain close only refuses new sends;
        // waiting requests still complete.
        info.forced = info.forced || force;
        if (force) {
            abortInFlight();
        }
    }
    bool isClosed() const override { return m_state->clients[m_index].closed; }
    const HttpClientOptions& options() const override { return m_options; }

private:
    void abortInFlight()
    {
        const auto inFlight = m_state->inFlight;
        for (const auto& pending : inFlight) {
            if (pending->client == m_index) {
                // A request that already has an answer keeps it, since settle ignores this
                // cancellation.
                pending->settle(HttpError(HttpError::Kind::Cancelled, u"client closed"_s));
            }
        }
    }

    std::shared_ptr<FakeHttpState> m_state;
    int m_index;
    HttpClientOptions m_options;
    std::shared_ptr<bool> m_alive;
};

} // namespace

FakeHttpClientFactory::FakeHttpClientFactory() : m_state(std::make_shared<FakeHttpState>()) {}
FakeHttpClientFactory::~FakeHttpClientFactory()
{
    // Held and queued requests end with the service, as a real one's would
    // by its reply limit; their callers resume from the loop.
    for (const auto& pending : std::vector(m_state->inFlight)) {
        pending->settle(HttpError(HttpError::Kind::Cancelled, u"service gone"_s));
    }
}

std::unique_ptr<HttpClient> FakeHttpClientFactory::create(const HttpClientOptions& options)
{
    // The index is the client's slot in clients and the client number in recorded calls.
    const int index = static_cast<int>(m_state->clients.size());
    m_state->clients.push_back({});
    return std::make_unique<FakeHttpClient>(m_state, index, options);
}

void FakeHttpClientFactory::route(const QByteArray& method, const QString& path, Handler handler)
{
    m_state->routes.append({method.toUpper(), path, std::move(handler)});
}

void FakeHttpClientFactory::answer(const QByteArray& method, const QString& path, int status,
                                   const QByteArray& body, const HttpHeaders& headers)
{
    route(method, path, [=](const FakeHttpCall&) -> FakeHttpAnswer {
        return HttpResponse{status, headers, body, body.size()};
    });
}

void FakeHttpClientFactory::failWith(const QByteArray& method, const QString& path,
                                     const HttpError& error)
{
    route(method, path, [error](const FakeHttpCall&) -> FakeHttpAnswer { return error; });
}

void FakeHttpClientFactory::hold(const QByteArray& method, const QString& path)
{
    route(method, path, [](const FakeHttpCall&) -> FakeHttpAnswer { return FakeHttpHold{}; });
}

// Settles the oldest held request still without an answer, skipping any already settled but not
// yet resumed; with none, it does nothing.
void FakeHttpClientFactory::releaseHeld(const HttpResponse& response)
{
    for (const auto& pending : m_state->held) {
        if (!pending->answer) {
            pending->settle(response);
            return;
        }
    }
}

void FakeHttpClientFactory::failHeld(const HttpError& error)
{
    for (const auto& pending : m_state->held) {
        if (!pending->answer) {
            pending->settle(error);
            return;
        }
    }
}

// Counts only unsettled held requests, so a release lowers the count at once, before the resumed
// send removes its entry.
int FakeHttpClientFactory::heldCount() const
{
    int count = 0;
    for (const auto& pending : m_state->held) {
        count += pending->answer ? 0 : 1;
    }
    return count;
}

const QList<FakeHttpCall>& FakeHttpClientFactory::calls() const
{
    return m_state->calls;
}

QList<FakeHttpCall> FakeHttpClientFactory::callsTo(const QString& path) const
{
    QList<FakeHttpCall> out;
    for (const auto& call : m_state->calls) {
        if (call.url.path() == path) {
            out.append(call);
        }
    }
    return out;
}

int FakeHttpClientFactory::clientsCreated() const
{
    return static_cast<int>(m_state->clients.size());
}

bool FakeHttpClientFactory::clientClosed(int index) const
{
    return m_state->clients.at(static_cast<size_t>(index)).closed;
}

bool FakeHttpClientFactory::clientForceClosed(int index) const
{
    return m_state->clients.at(static_cast<size_t>(index)).forced;
}

} // namespace tessivo::test
