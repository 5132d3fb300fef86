#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class QIODevice;

namespace tessivo {

struct HttpResponse;

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

/// One HTTP request. Limits left empty fall back to the client's options.
struct HttpRequest {
    QByteArray method = QByteArrayLiteral("GET");
    QUrl url;
    HttpHeaders headers;
    /// The body, unless `bodyDevice` is set.
    QByteArray body;
    /// A body streamed from an open device that outlives the request's task.
    QIODevice* bodyDevice = nullptr;

    /// From sending until the status line and headers arrived.
    std::optional<std::chrono::milliseconds> headersLimit;
    /// From the headers until the last body byte.
    std::optional<std::chrono::milliseconds> bodyLimit;
    /// The whole exchange.
    std::optional<std::chrono::milliseconds> totalLimit;
    /// Largest body accepted; a bigger one fails as `HttpError::Kind::TooLarge`.
    /// Negative: no cap.
    std::optional<qint64> maxBodyBytes;

    /// When set, a 2xx body is written here as it arrives instead of being
    /// collected (other statuses still collect theirs). Must outlive the task.
    QIODevice* sink = nullptr;
    /// Called once with the status and headers (body still empty) as soon
    /// as they arrive, before any body byte reaches the sink or onProgress,
    /// so a caller can refuse a reply by its head alone.
    std::function<void(const HttpResponse& head)> onHead;
    /// Called as body bytes arrive: received so far, announced total or -1.
    std::function<void(qint64 received, qint64 total)> onProgress;
    /// Called as the request body goes out: sent so far, total or -1.
    std::function<void(qint64 sent, qint64 total)> onUploadProgress;

    static HttpRequest get(const QUrl& url)
    {
        HttpRequest r;
        r.url = url;
        return r;
    }
    static HttpRequest post(const QUrl& url, const QByteArray& body, const QByteArray& contentType)
    {
        HttpRequest r;
        r.method = QByteArrayLiteral("POST");
        r.url = url;
        r.body = body;
        r.headers.append({QByteArrayLiteral("Content-Type"), contentType});
        return r;
    }
    HttpRequest& withHeader(const QByteArray& name, const QByteArray& value)
    {
        headers.append({name, value});
        return *this;
    }
};

} // namespace tessivo
