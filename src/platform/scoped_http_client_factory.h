#pragma once

#include "platform/http_client_factory.h"

#include <memory>

namespace tessivo {

namespace scoped_http_detail {
struct Kept;
}

/// Hands out the clients of another factory and keeps them itself: what the
/// caller receives is a handle. When this factory goes, every client still
/// alive is closed with force and destroyed, whoever still holds its handle,
/// so a task that waits on a reply after its owner went keeps no connection
/// and no network thread; it resumes from the loop as cancelled, and the
/// handle fails every later request as cancelled. A handle destroyed first
/// destroys its client with it. `inner` must outlive this factory.
class ScopedHttpClientFactory final : public HttpClientFactory {
public:
    explicit ScopedHttpClientFactory(HttpClientFactory& inner);
    ~ScopedHttpClientFactory() override;
    ScopedHttpClientFactory(const ScopedHttpClientFactory&) = delete;
    ScopedHttpClientFactory& operator=(const ScopedHttpClientFactory&) = delete;

    std::unique_ptr<HttpClient> create(const HttpClientOptions& options = {}) override;

private:
    HttpClientFactory& m_inner;
    /// Shared with the handles, which may outlive the factory.
    std::shared_ptr<scoped_http_detail::Kept> m_kept;
};

} // namespace tessivo
