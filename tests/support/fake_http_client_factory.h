#pragma once

#include "platform/http_client_factory.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace tessivo::test {

/// One request a fake client received.
struct FakeHttpCall {
    int client = 0; ///< index of the client in the order the factory made them
    HttpClientOptions clientOptions;
    QByteArray method;
    QUrl url;
    HttpHeaders headers;
    QByteArray body; ///< also what was read from a body device
    HttpRequest request;

    QByteArray header(QByteArrayView name) const;
    QString path() const { return url.path(); }
    QString query(const QString& key) const;
};

/// What a scripted route answers: a reply, a failure, or nothing yet (the
/// request is held until released, failed, or its client is force-closed).
struct FakeHttpHold {};
using FakeHttpAnswer = std::variant<HttpResponse, HttpError, FakeHttpHold>;

struct FakeHttpState;

/// Hands out fake clients that record every request and answer from a
/// script. Unscripted requests get 404. Answers arrive on the next turn of
/// the event loop, like real ones.
class FakeHttpClientFactory final : public HttpClientFactory {
public:
    using Handler = std::function<FakeHttpAnswer(const FakeHttpCall& call)>;

    FakeHttpClientFactory();
    ~FakeHttpClientFactory() override;

    std::unique_ptr<HttpClient> create(const HttpClientOptions& options = {}) override;

    /// Routes by method and path (query ignored); later routes win.
    void route(const QByteArray& method, const QString& path, Handler handler);
    void answer(const QByteArray& method, const QString& path, int status,
                const QByteArray& body = {}, const HttpHeaders& headers = {});
    void failWith(const QByteArray& method, const QString& path, const HttpError& error);
    void hold(const QByteArray& method, const QString& path);

    /// Settles the oldest held request.
    void releaseHeld(const HttpResponse& response);
    void failHeld(const HttpError& error);
    int heldCount() const;

    const QList<FakeHttpCall>& calls() const;
    QList<FakeHttpCall> callsTo(const QString& path) const;
    int clientsCreated() const;
    /// Whether client `index` was closed, and whether with force.
    bool clientClosed(int index) const;
    bool clientForceClosed(int index) const;

private:
    std::shared_ptr<FakeHttpState> m_state;
};

} // namespace tessivo::test
