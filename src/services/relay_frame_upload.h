#pragma once

#include "platform/http_client_factory.h"

#include <chrono>
#include <memory>

namespace tessivo {

/// The upload slot of one capture run of the host: its own HTTP client, so
/// cancelling the run cuts only that run's uploads. The one record with a
/// mutable part: the cancel flag. Shared by the run and its uploads.
class RelayFrameUpload {
public:
    static constexpr std::chrono::milliseconds defaultConnectLimit{2000};

    explicit RelayFrameUpload(HttpClientFactory& factory,
                              std::chrono::milliseconds connectLimit = defaultConnectLimit);
    RelayFrameUpload(const RelayFrameUpload&) = delete;
    RelayFrameUpload& operator=(const RelayFrameUpload&) = delete;

    HttpClient& client() const { return *m_client; }
    bool cancelled() const { return m_cancelled; }

    /// Sets the flag and closes the client at once, aborting what is in flight.
    void cancel();
    /// Fails with the state error "capture stopped" (code "capture_stopped")
    /// once cancelled; does nothing otherwise.
    void check() const;

private:
    std::unique_ptr<HttpClient> m_client;
    bool m_cancelled = false;
};

} // namespace tessivo
