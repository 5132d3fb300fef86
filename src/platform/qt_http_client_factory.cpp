/*
 * Makes QtHttpClient instances that all trust this factory's extra CA certificates.
 */
#include "platform/qt_http_client_factory.h"

#include "platform/qt_http_client.h"

namespace tessivo {

std::unique_ptr<HttpClient> QtHttpClientFactory::create(const HttpClientOptions& options)
{
    return std::make_unique<QtHttpClient>(options, m_extraCa);
}

} // namespace tessivo
