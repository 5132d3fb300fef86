/*
 * Sends HTTP(S) requests through one QNetworkAccessManager per client and lets a coroutine await
 * each of them. send checks the address, builds a QNetworkRequest with manual redirects and with
 * cookies and cache bypassed, and picks the manager call by method and body. It then hands the
 * reply to a QtHttpExchange and awaits it. The exchange follows the reply's signals and its own
 * timers, gathers the body or streams it to a sink, and settles once with a response or an
 * HttpError. The client tracks its exchanges in flight so that close and destruction can cancel
 * them, and it drops pooled connections once none are left.
 */
#include "platform/qt_http_client.h"

#include <QIODevice>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslError>

#include <coroutine>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace detail {

/// One request in flight: watches its reply and its limits, collects the
/// body and settles exactly once. The coroutine waiting on it is resumed
/// from the event loop, never from inside abort() or close().
class QtHttpExchange final : public QObject {
public:
    // A value set on the request wins over the client's options for the body cap and the headers,
    // body and total limits; the connect limit always comes from the options.
    QtHttpExchange(HttpRequest request, const HttpClientOptions& options)
        : m_request(std::move(request)),
          m_maxBody(m_request.maxBodyBytes.value_or(options.maxBodyBytes)),
          m_connectLimit(options.connectLimit),
          m_headersLimit(m_request.headersLimit ? m_request.headersLimit : options.headersLimit),
          m_bodyLimit(m_request.bodyLimit ? m_request.bodyLimit : options.bodyLimit),
          m_totalLimit(m_request.totalLimit ? m_request.totalLimit : options.totalLimit)
    {
    }

    ~QtHttpExchange() override
    {
        if (m_reply) {
            // Only this exchange's connections are cut, and the reply is deleted later from the
            // event loop. If the reply is already gone, the QPointer is null and nothing is
            // touched.
            m_reply->disconnect(this);
            m_reply->deleteLater();
        }
    }

    void start(QNetworkReply* reply)
    {
        m_reply = reply;
        // A TLS handshake, a sent request or any uploaded byte each show that the connection is
        // up, so each of them stops the connect timer.
        connect(reply, &QNetworkReply::encrypted, this, &QtHttpExchange::connected);
        connect(reply, &QNetworkReply::requestSent, this, &QtHttpExchange::connected);
        connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
            if (sent > 0) {
                connected();
            }
            // Upload progress is passed on only while the exchange is unsettled.
            if (m_request.onUploadProgress && !m_failure && !m_done) {
                m_request.onUploadProgress(sent, total);
            }
        });
        connect(reply, &QNetworkReply::metaDataChanged, this, &QtHttpExchange::onHeaders);
        connect(reply, &QIODevice::readyRead, this, &QtHttpExchange::onReadyRead);
        connect(reply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError>& errors) {
            // Only the first TLS error's text is kept; classifyReplyError later uses it as the Tls
            // message.
            if (!errors.isEmpty() && m_sslError.isEmpty()) {
                m_sslError = errors.first().errorString();
            }
        });
        connect(reply, &QNetworkReply::finished, this, &QtHttpExchange::onFinished);

        // The connect timer is always armed, while the headers and total timers are armed only
        // when their limits exist. The body timer waits for onHeaders.
        armTimer(m_connectTimer, m_connectLimit, [this] {
            fail(HttpError::Kind::TimedOut,
                 u"connecting timed out after %1 ms"_s.arg(m_connectLimit.count()));
        });
        if (m_headersLimit) {
            armTimer(m_headersTimer, *m_headersLimit, [this] {
                fail(HttpError::Kind::TimedOut,
                     u"no reply within %1 ms"_s.arg(m_headersLimit->count()));
            });
        }
        if (m_totalLimit) {
            armTimer(m_totalTimer, *m_totalLimit, [this] {
                fail(HttpError::Kind::TimedOut,
                     u"exchange not done within %1 ms"_s.arg(m_totalLimit->count()));
            });
        }
    }

    /// Ends the exchange with `kind` unless it has settled already.
    void fail(HttpError::Kind kind, const QString& message)
    {
        // This guard is what keeps settling to a single time.
        if (m_done || m_failure) {
            return;
        }
        m_failure.emplace(kind, message, m_request.url);
        if (m_reply && m_reply->isRunning()) {
            // If abort's finished has already settled the exchange, the settle below returns at
            // its m_done check.
            m_reply->abort(); // emits finished, which settles
        }
        settle();
    }

    struct Awaiter {
        QtHttpExchange* exchange;
        // An exchange that has already settled lets co_await continue without suspending.
        // Otherwise settle resumes the stored handle.
        bool await_ready() const noexcept { return exchange->m_done; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { exchange->m_waiter = waiter; }
        void await_resume() const noexcept {}
    };
    Awaiter completion() { return Awaiter{this}; }

    const std::optional<HttpError>& failure() const { return m_failure; }
    HttpResponse takeResponse() { return std::move(m_response); }

private:
    template <typename F> void armTimer(QTimer& timer, std::chrono::milliseconds limit, F onTimeout)
    {
        timer.setSingleShot(true);
        // This is the context object, so a timeout can never reach an exchange that has been
        // destroyed.
        connect(&timer, &QTimer::timeout, this, onTimeout);
        timer.start(limit);
    }

    void connected() { m_connectTimer.stop(); }

    void onHeaders()
    {
        // This runs on metaDataChanged, again before each read, and at finish. It acts once, and
        // only after a status code exists.
        if (!m_reply || m_headersSeen) {
            return;
        }
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) {
            return;
        }
        m_headersSeen = true;
        connected();
        m_headersTimer.stop();
        m_response.status = status.toInt();
        m_response.headers = m_reply->rawHeaderPairs();
        // Only a 2xx body goes to the sink. An error page is kept in body, so the caller can read
        // it.
        m_toSink = m_request.sink && m_response.status >= 200 && m_response.status < 300;
        bool known = false;
        const qint64 announced =
            m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        m_announcedBytes = known ? announced : -1;
        // With a cap of 1000 bytes, an announced length of 5000 fails as TooLarge before a single
        // body byte is read.
        if (m_maxBody >= 0 && known && announced > m_maxBody) {
            failTooLarge();
            return;
        }
        if (m_bodyLimit) {
            // The body timer starts only once the headers have arrived.
            armTimer(m_bodyTimer, *m_bodyLimit, [this] {
                fail(HttpError::Kind::TimedOut,
                     u"body not complete within %1 ms"_s.arg(m_bodyLimit->count()));
            });
        }
        if (m_request.onHead) {
            m_request.onHead(m_response);
        }
    }

    void onReadyRead()
    {
        if (!m_reply || m_failure) {
            return;
        }
        onHeaders();
        const qint64 available = m_reply->bytesAvailable();
        if (available <= 0) {
            return;
        }
        // The check counts bytes that have not been read yet. With a cap of 100, 80 bytes held and
        // 30 available, 110 > 100 fails, and bodyBytes reports 110.
        if (m_maxBody >= 0 && m_response.bodyBytes + available > m_maxBody) {
            m_response.bodyBytes += available;
            failTooLarge();
            return;
        }
        if (m_toSink) {
            const QByteArray chunk = m_reply->read(available);
            m_response.bodyBytes += chunk.size();
            // A short write to the sink fails the exchange as Socket, with the sink's own error
            // text.
            if (m_request.sink->write(chunk) != chunk.size()) {
                fail(HttpError::Kind::Socket,
                     u"could not store the body: %1"_s.arg(m_request.sink->errorString()));
                return;
            }
        } else if (!appendToBody(available)) {
            return;
        }
        if (m_request.onProgress) {
            // The total passed here is -1 when no Content-Length came.
            m_request.onProgress(m_response.bodyBytes, m_announcedBytes);
        }
    }

    /// Reads what the reply holds straight into the body, which is sized
    /// for the announced length once: a frame of many chunks is copied once
    /// and never moved as it grows.
    bool appendToBody(qint64 available)
    {
        QByteArray& body = m_response.body;
        const qsizetype held = body.size();
        // The buffer is reserved only when the announced length is more than is held, more than
        // the current capacity, and within the cap (or within kMaxReservedBody when there is no
        // cap). This stops a header from forcing a huge allocation.
        if (m_announcedBytes > held && body.capacity() < m_announcedBytes &&
            m_announcedBytes <= (m_maxBody >= 0 ? m_maxBody : kMaxReservedBody)) {
            body.reserve(m_announcedBytes);
        }
        // The buffer grows by the amount available so the reply can read straight into it. It is
        // then trimmed back to what was actually read, or to its old size on an error.
        body.resize(held + available);
        const qint64 got = m_reply->read(body.data() + held, available);
        if (got < 0) {
            body.resize(held);
            fail(HttpError::Kind::Socket, m_reply->errorString());
            return false;
        }
        body.resize(held + got);
        m_response.bodyBytes += got;
        return true;
    }

    /// Without a body cap an announced length is believed up to this much.
    static constexpr qint64 kMaxReservedBody = 64 << 20;

    void failTooLarge()
    {
        fail(HttpError::Kind::TooLarge, u"reply body larger than %1 bytes"_s.arg(m_maxBody));
    }

    void onFinished()
    {
        if (m_done) {
            return;
        }
        // Whatever data is still buffered is drained first; onReadyRead also records the headers
        // if they are still pending.
        if (!m_failure) {
            onReadyRead();
        }
        if (!m_failure) {
            classifyReplyError();
        }
        settle();
    }

    void classifyReplyError()
    {
        // For example, a 404 comes as ContentNotFoundError (203), which lies in 201..299, so it is
        // returned as a response with status 404. Protocol errors 301..399 stay failures, except
        // the 400 case.
        const QNetworkReply::NetworkError error = m_reply->error();
        const int code = static_cast<int>(error);
        // 2xx..4xx of the enum are HTTP statuses the server answered with:
        // that is a reply, not a failure.
        // Qt reports a plain 400 as ProtocolInvalidOperationError.
        const bool badRequest = error == QNetworkReply::ProtocolInvalidOperationError &&
                                m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 400;
        const bool httpStatusError =
            (code >= 201 && code <= 299) || (code >= 401 && code <= 499) || badRequest;
        if (error == QNetworkReply::NoError || (m_headersSeen && httpStatusError)) {
            // A reply without error but with no status code ever seen falls through to a Socket
            // failure.
            if (!m_headersSeen) {
                onHeaders();
            }
            if (m_headersSeen) {
                return;
            }
        }
        HttpError::Kind kind = HttpError::Kind::Socket;
        QString message = m_reply->errorString();
        // Any TLS error that was seen earlier makes the failure Tls, even if the final code is
        // different.
        if (error == QNetworkReply::SslHandshakeFailedError || !m_sslError.isEmpty()) {
            kind = HttpError::Kind::Tls;
            if (!m_sslError.isEmpty()) {
                message = m_sslError;
            }
        } else if (error == QNetworkReply::OperationCanceledError) {
            kind = HttpError::Kind::Cancelled;
            message = u"request cancelled"_s;
        } else if (error == QNetworkReply::TimeoutError) {
            kind = HttpError::Kind::TimedOut;
        }
        m_failure.emplace(kind, message, m_request.url);
    }

    void settle()
    {
        if (m_done) {
            return;
        }
        // m_failure may already be set by now; m_done alone marks the end.
        m_done = true;
        m_connectTimer.stop();
        m_headersTimer.stop();
        m_bodyTimer.stop();
        m_totalTimer.stop();
        if (m_waiter) {
            const std::coroutine_handle<> waiter = std::exchange(m_waiter, {});
            // The resume is queued, so the awaiting coroutine never runs inside the call stack of
            // fail, abort or close. std::exchange makes sure it is resumed only once.
            QMetaObject::invokeMethod(
                this, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        }
    }

    HttpRequest m_request;
    // A negative value means there is no body cap.
    qint64 m_maxBody;
    std::chrono::milliseconds m_connectLimit;
    std::optional<std::chrono::milliseconds> m_headersLimit;
    std::optional<std::chrono::milliseconds> m_bodyLimit;
    std::optional<std::chrono::milliseconds> m_totalLimit;

    QPointer<QNetworkReply> m_reply;
    QTimer m_connectTimer;
    QTimer m_headersTimer;
    QTimer m_bodyTimer;
    QTimer m_totalTimer;
    QString m_sslError;
    bool m_headersSeen = false;
    bool m_toSink = false;
    // This is -1 when the length is unknown.
    qint64 m_announcedBytes = -1;

    HttpResponse m_response;
    std::optional<HttpError> m_failure;
    bool m_done = false;
    std::coroutine_handle<> m_waiter;
};

} // namespace detail

QtHttpClient::QtHttpClient(const HttpClientOptions& options,
                           const QList<QSslCertificate>& extraCaCertificates, QObject* parent)
    : QObject(parent), m_options(options), m_ssl(QSslConfiguration::defaultConfiguration()),
      m_manager(new QNetworkAccessManager(this))
{
    // Redirects stay manual here as well as on each request, so a 3xx comes back to the caller as
    // a response.
    m_manager->setProxy(QNetworkProxy::NoProxy);
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    if (!extraCaCertificates.isEmpty()) {
        // The configuration is copied from the process default, so the extra roots apply only to
        // this client.
        m_ssl.addCaCertificates(extraCaCertificates);
    }
    m_idleTimer.setSingleShot(true);
    // After an idle period the pooled connections are dropped; exchangeStarted stops this timer
    // again.
    connect(&m_idleTimer, &QTimer::timeout, m_manager,
            &QNetworkAccessManager::clearConnectionCache);
}

QtHttpClient::~QtHttpClient()
{
    // The client is marked closed first, so no new send can begin. The exchanges that were
    // cancelled resume later, find self null and throw Cancelled.
    m_closed = true;
    abortAll();
}

QCoro::Task<HttpResponse> QtHttpClient::send(HttpRequest request)
{
    // The URL is copied because the request is moved into the exchange below.
    const QUrl url = request.url;
    if (m_closed) {
        throw HttpError(HttpError::Kind::Cancelled, u"client closed"_s, url);
    }
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http"_s && scheme != u"https"_s)) {
        throw HttpError(HttpError::Kind::Socket, u"not an http(s) address"_s, url);
    }

    QNetworkRequest netRequest(url);
    netRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                            QNetworkRequest::ManualRedirectPolicy);
    netRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    netRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    netRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                            QNetworkRequest::AlwaysNetwork);
    netRequest.setSslConfiguration(m_ssl);
    for (const auto& [name, value] : request.headers) {
        netRequest.setRawHeader(name, value);
    }

    // The method is uppercased, so "get" also goes through get(). The body and its device are
    // taken out before the request is moved.
    const QByteArray method = request.method.toUpper();
    QIODevice* bodyDevice = request.bodyDevice;
    const QByteArray body = request.body;
    auto exchange = std::make_unique<detail::QtHttpExchange>(std::move(request), m_options);

    QNetworkReply* reply = nullptr;
    // A body device always uses a custom request. GET, HEAD and DELETE with an empty body use the
    // manager's own calls, and everything else, including an empty POST, sends the byte body.
    if (bodyDevice) {
        reply = m_manager->sendCustomRequest(netRequest, method, bodyDevice);
    } else if (body.isEmpty() && method == "GET") {
        reply = m_manager->get(netRequest);
    } else if (body.isEmpty() && method == "HEAD") {
        reply = m_manager->head(netRequest);
    } else if (body.isEmpty() && method == "DELETE") {
        reply = m_manager->deleteResource(netRequest);
    } else {
        reply = m_manager->sendCustomRequest(netRequest, method, body);
    }
    exchange->start(reply);
    // Registering the exchange is what lets abortAll reach it, and it also stops the idle timer.
    exchangeStarted(exchange.get());

    QPointer<QtHttpClient> self(this);
    co_await exchange->completion();
    // If the client was destroyed during the wait, exchangeEnded must not run on it.
    if (!self) {
        throw HttpError(HttpError::Kind::Cancelled, u"client closed"_s, url);
    }
    // The exchange leaves the set before the coroutine can unwind and destroy it, so the set never
    // holds a dead pointer.
    exchangeEnded(exchange.get());
    if (exchange->failure()) {
        throw *exchange->failure();
    }
    co_return exchange->takeResponse();
}

void QtHttpClient::close(bool force)
{
    m_closed = true;
    if (force) {
        // Right after abortAll the set is still full, because exchanges leave it only when their
        // coroutines resume. In that case the connection cache is cleared later, by exchangeEnded.
        abortAll();
    }
    if (m_inFlight.empty()) {
        m_idleTimer.stop();
        m_manager->clearConnectionCache();
    }
}

void QtHttpClient::exchangeStarted(detail::QtHttpExchange* exchange)
{
    m_idleTimer.stop();
    m_inFlight.insert(exchange);
}

void QtHttpClient::exchangeEnded(detail::QtHttpExchange* exchange)
{
    m_inFlight.erase(exchange);
    if (!m_inFlight.empty()) {
        return;
    }
    // When the last exchange ends, a closed client drops its connections at once; an open one
    // starts the idle countdown.
    if (m_closed) {
        m_manager->clearConnectionCache();
    } else {
        m_idleTimer.start(m_options.idleLimit);
    }
}

void QtHttpClient::abortAll()
{
    // The loop walks a copy. Each exchange settles here and is removed from m_inFlight later, when
    // its coroutine resumes.
    const auto inFlight = m_inFlight;
    for (detail::QtHttpExchange* exchange : inFlight) {
        exchange->fail(HttpError::Kind::Cancelled, u"client closed"_s);
    }
}

} // namespace tessivo
