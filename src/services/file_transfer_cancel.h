#pragma once

namespace tessivo {

class HttpClient;

/// The cancel switch of one file transfer, shared by the caller and the
/// transfer. Cancelling closes the transfer's client at once, so the request
/// in flight is aborted rather than left to finish.
class FileTransferCancel {
public:
    FileTransferCancel() = default;
    FileTransferCancel(const FileTransferCancel&) = delete;
    FileTransferCancel& operator=(const FileTransferCancel&) = delete;

    void cancel();
    bool cancelled() const { return m_cancelled; }

    /// The transfer's client while its request runs (nullptr to let go).
    void attach(HttpClient* client) { m_client = client; }

private:
    HttpClient* m_client = nullptr;
    bool m_cancelled = false;
};

} // namespace tessivo
