/*
 * Wraps each client from the real Qt factory in a counting decorator that shares one live counter
 * with the factory. A fixture can then run the event loop until every client it handed out has
 * been destroyed, including clients still finishing a call. Building a client raises the count and
 * destroying it lowers it; every call passes straight to the real client.
 */
#include "support/counting_http_client_factory.h"

#include <QTest>

namespace tessivo::test {

namespace {

class CountedClient final : public HttpClient {
public:
    CountedClient(std::unique_ptr<HttpClient> real, std::shared_ptr<int> live)
        : m_real(std::move(real)), m_live(std::move(live))
    {
        ++*m_live;
    }
    // The counter is reached through the shared pointer, so this still works after the factory
    // itself is gone.
    ~CountedClient() override { --*m_live; }

    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        return m_real->send(std::move(request));
    }
    void close(bool force) override { m_real->close(force); }
    bool isClosed() const override { return m_real->isClosed(); }
    const HttpClientOptions& options() const override { return m_real->options(); }

private:
    std::unique_ptr<HttpClient> m_real;
    std::shared_ptr<int> m_live;
};

} // namespace

CountingHttpClientFactory::CountingHttpClientFactory(QList<QSslCertificate> extraCaCertificates)
    : m_real(std::move(extraCaCertificates))
{
}

std::unique_ptr<HttpClient> CountingHttpClientFactory::create(const HttpClientOptions& options)
{
    return std::make_unique<CountedClient>(m_real.create(options), m_live);
}

bool CountingHttpClientFactory::waitForNoClients(int limitMs)
{
    // qWaitFor spins the event loop so pending replies can resume and drop their clients; it
    // returns false if clients remain after limitMs.
    return QTest::qWaitFor([this] { return *m_live == 0; }, limitMs);
}

} // namespace tessivo::test
