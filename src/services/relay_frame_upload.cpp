/*
 * Gives one capture run its own HTTP client, built with only a connect limit, and a one-way cancel
 * after which check() always throws.
 */
#include "services/relay_frame_upload.h"

#include "models/app_error.h"

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {
HttpClientOptions slotOptions(std::chrono::milliseconds connectLimit)
{
    HttpClientOptions options;
    options.connectLimit = connectLimit;
    return options;
}
} // namespace

RelayFrameUpload::RelayFrameUpload(HttpClientFactory& factory,
                                   std::chrono::milliseconds connectLimit)
    : m_client(factory.create(slotOptions(connectLimit)))
{
}

void RelayFrameUpload::cancel()
{
    m_cancelled = true;
    // The flag is set before the close, so anything the abort resumes finds it already set.
    m_client->close(true);
}

void RelayFrameUpload::check() const
{
    if (m_cancelled) {
        throw AppError(u"capture stopped"_s, u"capture_stopped"_s);
    }
}

} // namespace tessivo
