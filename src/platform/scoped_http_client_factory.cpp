#include "platform/scoped_http_client_factory.h"

#include <algorithm>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace tessivo {

// Named, not anonymous: the header names Kept, and the coroutine below
// may not be compiled in a batch with a type of an anonymous namespace.
namespace scoped_http_detail {

struct Kept {
    std::vector<std::unique_ptr<HttpClient>> clients;
};

QCoro::Task<HttpResponse> cancelled(QUrl url)
{
    throw HttpError(HttpError::Kind::Cancelled, u"client closed"_s, url);
    co_return HttpResponse{};
}

class Handle final : public HttpClient {
public:
    Handle(const std::shared_ptr<Kept>& kept, HttpClient* client)
        : m_kept(kept), m_client(client), m_options(client->options())
    {
    }

    ~Handle() override
    {
        if (const std::shared_ptr<Kept> kept = m_kept.lock()) {
            // Out of the list before it goes, so the list is whole whatever
            // its destructor does.
            auto found = std::find_if(kept->clients.begin(), kept->clients.end(),
                                      [this](const auto& c) { return c.get() == m_client; });
            if (found != kept->clients.end()) {
                std::unique_ptr<HttpClient> client = std::move(*found);
                kept->clients.erase(found);
            }
        }
    }

    // The task runs on the client itself, not on this handle: a client
    // destroyed while it waits fails it as cancelled.
    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        if (m_kept.expired()) {
            return cancelled(request.url);
        }
        return m_client->send(std::move(request));
    }

    void close(bool force) override
    {
        if (!m_kept.expired()) {
            m_client->close(force);
        }
    }

    bool isClosed() const override { return m_kept.expired() || m_client->isClosed(); }
    const HttpClientOptions& options() const override { return m_options; }

private:
    std::weak_ptr<Kept> m_kept;
    HttpClient* m_client;
    HttpClientOptions m_options;
};

} // namespace scoped_http_detail

using scoped_http_detail::Kept;

ScopedHttpClientFactory::ScopedHttpClientFactory(HttpClientFactory& inner)
    : m_inner(inner), m_kept(std::make_shared<Kept>())
{
}

ScopedHttpClientFactory::~ScopedHttpClientFactory()
{
    std::vector<std::unique_ptr<HttpClient>> ending = std::move(m_kept->clients);
    // The handles see the end before any client goes.
    m_kept.reset();
    for (const std::unique_ptr<HttpClient>& client : ending) {
        client->close(true);
    }
}

std::unique_ptr<HttpClient> ScopedHttpClientFactory::create(const HttpClientOptions& options)
{
    std::unique_ptr<HttpClient> client = m_inner.create(options);
    auto handle = std::make_unique<scoped_http_detail::Handle>(m_kept, client.get());
    m_kept->clients.push_back(std::move(client));
    return handle;
}

} // namespace tessivo
