#pragma once

#include "platform/qt_http_client_factory.h"

#include <memory>

namespace tessivo::test {

/// The real HTTP client factory, counting the clients it made that are still
/// alive. A call in flight keeps its client, and it may borrow what the
/// fixture owns (a clock, stores): when its reply comes as the test ends, it
/// resumes from the loop and reads them. A fixture waits for its calls with
/// `waitForNoClients` before those go.
class CountingHttpClientFactory final : public HttpClientFactory {
public:
    explicit CountingHttpClientFactory(QList<QSslCertificate> extraCaCertificates = {});

    std::unique_ptr<HttpClient> create(const HttpClientOptions& options = {}) override;

    int liveClients() const { return *m_live; }
    /// Runs the loop until none of its clients is alive, at most `limitMs`;
    /// whether none is.
    bool waitForNoClients(int limitMs = 5000);

private:
    QtHttpClientFactory m_real;
    /// Shared with the clients, which may outlive the factory.
    std::shared_ptr<int> m_live = std::make_shared<int>(0);
};

} // namespace tessivo::test
