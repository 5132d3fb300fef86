#pragma once

#include "platform/http_client_factory.h"

#include <QList>
#include <QSslCertificate>

namespace tessivo {

/// Makes QtHttpClient instances; extra CA certificates (for a private server
/// or a test CA) are trusted beside the system's roots.
class QtHttpClientFactory final : public HttpClientFactory {
public:
    explicit QtHttpClientFactory(QList<QSslCertificate> extraCaCertificates = {})
        : m_extraCa(std::move(extraCaCertificates))
    {
    }
    std::unique_ptr<HttpClient> create(const HttpClientOptions& options = {}) override;

private:
    QList<QSslCertificate> m_extraCa;
};

} // namespace tessivo
