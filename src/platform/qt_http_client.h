#pragma once

#include "platform/http_client.h"

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include <set>

class QNetworkAccessManager;

namespace tessivo {

namespace detail {
class QtHttpExchange;
}

/// HttpClient over QNetworkAccessManager: proxy off, manual redirects, its
/// own connection pool that is dropped after `idleLimit` without traffic.
class QtHttpClient final : public QObject, public HttpClient {
public:
    /// `extraCaCertificates` are trusted beside the system's roots.
    explicit QtHttpClient(const HttpClientOptions& options = {},
                          const QList<QSslCertificate>& extraCaCertificates = {},
                          QObject* parent = nullptr);
    ~QtHttpClient() override;

    QCoro::Task<HttpResponse> send(HttpRequest request) override;
    void close(bool force = false) override;
    bool isClosed() const override { return m_closed; }
    const HttpClientOptions& options() const override { return m_options; }

private:
    void exchangeStarted(detail::QtHttpExchange* exchange);
    void exchangeEnded(detail::QtHttpExchange* exchange);
    void abortAll();

    HttpClientOptions m_options;
    QSslConfiguration m_ssl;
    QNetworkAccessManager* m_manager;
    QTimer m_idleTimer;
    std::set<detail::QtHttpExchange*> m_inFlight;
    bool m_closed = false;
};

} // namespace tessivo
