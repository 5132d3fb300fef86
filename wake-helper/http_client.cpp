/*
 * Sends one HTTPS request at a time through a libcurl multi handle that lives as long as the
 * client, so connections can be reused between calls. perform builds a fresh easy handle with
 * fixed options, then drives it in a loop of curl_multi_perform and curl_multi_poll that also
 * wakes on the cancel token's descriptor. onHeader and onBody fill a Transfer on perform's stack,
 * recording the final status and capping the body. The loop adds the response-header deadline, and
 * the outcome is then mapped to Cancelled, a fault, or a reply flagged bodyTooLarge or bodyFailed.
 */
#include "http_client.h"

#include "cancel_token.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace wake {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Per-request state that both callbacks reach through HEADERDATA and WRITEDATA. lastStatus follows
// every status line, 1xx ones included; reply.status takes it only when a final block ends.
struct Transfer {
    std::size_t cap = 0;
    HttpReply reply;
    int lastStatus = 0;
    bool headersDone = false;
};

// libcurl calls this once per header line, status lines and each block's closing blank line
// included; returning anything but n would abort the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        // "HTTP/1.1 200 OK" or "HTTP/2 200": the status follows the first space.
        const auto space = line.find(' ');
        // Three characters after the space: "HTTP/2 204" gives "204", so 204. Non-digits give 0,
        // which never ends a header block.
        t->lastStatus = space == std::string_view::npos
                            ? 0
                            : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    } else if (line == "\r\n" || line == "\n") {
        // 1xx interim blocks are followed by the real reply's headers.
        if (t->lastStatus >= 200) {
            // For "HTTP/1.1 100 Continue", blank, "HTTP/1.1 200 OK", …, blank, the first blank
            // line sees 100 and is skipped; the second sets status 200. A 3xx also ends here
            // because redirects are not followed.
            t->reply.status = t->lastStatus;
            t->headersDone = true;
        }
    }
    return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // Room lets the body reach exactly cap + 1 bytes. With cap 65536, a body of 65500 and a
    // 100-byte chunk, room is 37 and the body becomes 65537. Once over the cap this returns 0, so
    // libcurl never calls again and room cannot wrap.
    const size_t room = t->cap + 1 - t->reply.body.size();
    t->reply.body.append(data, std::min(n, room));
    if (t->reply.body.size() > t->cap) {
        // Stop reading: anything beyond the cap is refused whatever follows.
        t->reply.bodyTooLarge = true;
        // Returning 0 makes libcurl end with CURLE_WRITE_ERROR, which perform accepts as an
        // expected stop when bodyTooLarge is set.
        return 0;
    }
    return n;
}

void globalInit()
{
    static std::once_flag once;
    // call_once runs the process-wide libcurl setup once, however many clients are built; its
    // result is not checked here.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

} // namespace

// Keeps libcurl types out of the header and owns the multi handle.
struct HttpClient::Impl {
    CURLM* multi = nullptr;
    ~Impl()
    {
        if (multi) {
            curl_multi_cleanup(multi);
        }
    }
};

HttpClient::HttpClient(const CancelToken* cancel, HttpLimits limits)
    : m_impl(std::make_unique<Impl>()), m_cancel(cancel), m_limits(limits)
{
    globalInit();
    // If this fails, multi stays null and every perform returns "network_or_tls".
    m_impl->multi = curl_multi_init();
    if (m_impl->multi) {
        // The connection cache of the multi handle outlives each request: idle connections
        // are reused between calls, at most this many.
        curl_multi_setopt(m_impl->multi, CURLMOPT_MAXCONNECTS, m_limits.idleConnections);
    }
}

HttpClient::~HttpClient() = default;

Result<HttpReply> HttpClient::perform(const HttpRequest& request)
{
    // A token already tripped returns before any handle is built or any byte is sent.
    if (m_cancel && m_cancel->cancelled()) {
        return Cancelled{};
    }
    if (!m_impl->multi) {
        return fault("network_or_tls");
    }
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        return fault("network_or_tls");
    }
    CURL* e = easy.get();
    Transfer t;
    t.cap = m_limits.bodyCap;

    std::unique_ptr<curl_slist, ListDeleter> headers;
    // No "Expect: 100-continue" round trip for our small bodies.
    std::vector<std::string> lines = request.headers;
    // An empty "Expect:" header tells libcurl to leave that header out.
    lines.emplace_back("Expect:");
    for (const std::string& h : lines) {
        // Appending to a list returns its (unchanged) head, or null when out of memory.
        curl_slist* head = curl_slist_append(headers.get(), h.c_str());
        if (!head) {
            return fault("invalid_request");
        }
        (void)headers.release();
        // Releasing first means reset does not free the old head, which after the first append is
        // the same node as head.
        headers.reset(head);
    }

    bool setupOk = curl_easy_setopt(e, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
    // A URL with any other scheme is refused by libcurl with CURLE_UNSUPPORTED_PROTOCOL before
    // headers arrive, which becomes "invalid_request".
    setupOk &= curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
    setupOk &= curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
    // No redirect is followed; a 3xx comes back as an ordinary reply.
    setupOk &= curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    // An empty proxy turns off every proxy, those named by the environment included.
    setupOk &= curl_easy_setopt(e, CURLOPT_PROXY, "") == CURLE_OK;
    setupOk &= curl_easy_setopt(e, CURLOPT_NOPROXY, "*") == CURLE_OK;
    // The peer's certificate chain must verify and its name must match the URL's host.
    setupOk &= curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    setupOk &= curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    setupOk &= curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                                static_cast<long>(m_limits.handshake.count())) == CURLE_OK;
    setupOk &= curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                                static_cast<long>(m_limits.wholeRequest.count())) == CURLE_OK;
    // Cached connections idle longer than idleTime seconds are not reused.
    setupOk &= curl_easy_setopt(e, CURLOPT_MAXAGE_CONN,
                                static_cast<long>(m_limits.idleTime.count())) == CURLE_OK;
    setupOk &= curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
    setupOk &= curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader) == CURLE_OK;
    setupOk &= curl_easy_setopt(e, CURLOPT_HEADERDATA, &t) == CURLE_OK;
    setupOk &= curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody) == CURLE_OK;
    setupOk &= curl_easy_setopt(e, CURLOPT_WRITEDATA, &t) == CURLE_OK;
    // GET uses HTTPGET; POSTFIELDS makes libcurl send a POST, and any other method such as DELETE
    // is named through CUSTOMREQUEST and keeps a body if one is given. POSTFIELDS does not copy,
    // so request.body must outlive this call, which the const reference guarantees.
    if (request.method == "GET") {
        setupOk &= curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    } else {
        if (request.method != "POST") {
            setupOk &=
                curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK;
        }
        if (request.body) {
            setupOk &= curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                                        static_cast<curl_off_t>(request.body->size())) == CURLE_OK;
            setupOk &= curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body->data()) == CURLE_OK;
        } else if (request.method == "POST") {
            // A POST without a body still goes out as a POST, with a zero length.
            setupOk &= curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                                        static_cast<curl_off_t>(0)) == CURLE_OK;
            setupOk &= curl_easy_setopt(e, CURLOPT_POSTFIELDS, "") == CURLE_OK;
        }
    }
    if (!setupOk) {
        return fault("invalid_request");
    }
    if (curl_multi_add_handle(m_impl->multi, e) != CURLM_OK) {
        return fault("network_or_tls");
    }

    // The header limit runs from the moment the request starts going out.
    std::optional<steady_clock::time_point> sentAt;
    bool headerTimeout = false;
    bool cancelled = false;
    CURLcode done = CURLE_OK;
    bool finished = false;
    // Bounded by the whole-request limit that libcurl enforces; the loop only adds the
    // header limit and the cancellation.
    while (!finished) {
        int running = 0;
        if (curl_multi_perform(m_impl->multi, &running) != CURLM_OK) {
            // A multi-interface failure is treated like a failed connection.
            done = CURLE_COULDNT_CONNECT;
            break;
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(m_impl->multi, &queued)) {
            // The message queue is drained each pass; only this handle's completion counts.
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
                done = msg->data.result;
                finished = true;
            }
        }
        if (finished) {
            break;
        }
        if (m_cancel && m_cancel->cancelled()) {
            cancelled = true;
            break;
        }
        if (!sentAt) {
            curl_off_t pre = 0;
            // PRETRANSFER time becomes nonzero once connecting and the handshake are done and the
            // request is about to go out, so the header deadline starts there.
            if (curl_easy_getinfo(e, CURLINFO_PRETRANSFER_TIME_T, &pre) == CURLE_OK && pre > 0) {
                sentAt = steady_clock::now();
            }
        }
        // After the headers, the loop wakes at least once a second to check the token until
        // libcurl's whole-request limit ends the transfer.
        int waitMs = 1000;
        if (sentAt && !t.headersDone) {
            // Rounding up keeps 0.4 ms left from reading as 0 and timing out early; 2500.3 ms left
            // becomes 2501.
            const auto left = std::chrono::ceil<milliseconds>(*sentAt + m_limits.responseHeaders -
                                                              steady_clock::now());
            if (left.count() <= 0) {
                headerTimeout = true;
                break;
            }
            waitMs = std::min<int>(waitMs, static_cast<int>(left.count()));
        } else if (!sentAt) {
            // Until the request goes out, look again soon so the header limit starts on time.
            waitMs = 20;
        }
        curl_waitfd extra{};
        unsigned extraCount = 0;
        // Polling the token's descriptor lets a cancel wake the wait at once instead of after
        // waitMs.
        if (m_cancel && m_cancel->fd() >= 0) {
            extra.fd = m_cancel->fd();
            extra.events = CURL_WAIT_POLLIN;
            extraCount = 1;
        }
        int numfds = 0;
        if (curl_multi_poll(m_impl->multi, extraCount ? &extra : nullptr, extraCount, waitMs,
                            &numfds) != CURLM_OK) {
            done = CURLE_COULDNT_CONNECT;
            break;
        }
    }
    // Detaching returns the connection to the multi handle's cache before the easy handle and
    // Transfer go away.
    curl_multi_remove_handle(m_impl->multi, e);

    // A cancel that races a transfer which already finished cleanly still yields the reply;
    // otherwise the cancel wins.
    if (cancelled || (m_cancel && m_cancel->cancelled() && !(finished && done == CURLE_OK))) {
        return Cancelled{};
    }
    // Only a multi-interface error leaves the loop unfinished, without a header timeout and
    // without headers.
    if (!finished && !headerTimeout && !t.headersDone) {
        return fault("network_or_tls");
    }
    if (!t.headersDone) {
        if (done == CURLE_URL_MALFORMAT || done == CURLE_UNSUPPORTED_PROTOCOL) {
            return fault("invalid_request");
        }
        return fault("network_or_tls");
    }
    // With headers in hand, an unfinished loop or any libcurl error other than the oversize stop
    // marks the body as failed; for example, CURLE_OPERATION_TIMEDOUT mid-body keeps the partial
    // body with bodyFailed set.
    if (!finished || (done != CURLE_OK && !(t.reply.bodyTooLarge && done == CURLE_WRITE_ERROR))) {
        t.reply.bodyFailed = true;
    }
    return std::move(t.reply);
}

} // namespace wake
