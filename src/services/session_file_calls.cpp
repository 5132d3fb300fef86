/*
 * Runs the viewer's file operations against the server's file API and the local disk. Remote
 * listing and upload first pull the relay credentials out of the session endpoint's query. They
 * then ask the ApiBaseSource for the current server base and send through a fresh client from the
 * factory, so each call has its own connection and limits. Transfers pair that client with a
 * StallWatch, which aborts when no bytes move, and with sendTransfer, which attaches the caller's
 * cancel switch only while the request runs and turns the outcome into a reply or a user-facing
 * AppError. Every failure surfaces as an AppError carrying user text and a short code.
 */
#include "services/session_file_calls.h"

#include "models/app_error.h"
#include "models/json_read.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/http_client_factory.h"
#include "services/local_directory.h"
#include "utils/debug_log.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace tessivo {

// Named, not anonymous: coroutines of this file keep its helper types
// across a suspension, and a frame compiled in a batch may not hold a
// type of an anonymous namespace.
namespace session_file_calls_detail {

// User texts thrown in AppError; the ones used below as prefixes get a reason appended, the others
// stand alone.
const QString kNoSessionList = u"会话不存在或已断开，无法浏览远程目录"_s;
const QString kNoCredentialsList = u"缺少远程设备凭据，无法浏览远程目录"_s;
const QString kListUnreadable = u"远程目录读取失败：服务端返回了无法解析的数据"_s;
const QString kListFailed = u"远程目录读取失败："_s;
const QString kNoSessionUpload = u"会话不存在或已断开，无法上传文件"_s;
const QString kNoCredentialsUpload = u"缺少远程设备凭据，无法上传文件"_s;
const QString kUploadFailed = u"文件上传失败："_s;
const QString kDownloadFailed = u"文件下载失败："_s;
const QString kDownloadUnimplemented = u"远程文件下载功能尚未实现"_s;

struct RelayCredentials {
    QString deviceId;
    QString token;
};

// Both values must be present and non-empty: a query with device_id=a and token=b gives {a, b},
// while a query lacking either gives nothing, which the callers turn into "no_credentials".
std::optional<RelayCredentials> relayCredentials(const QUrl& endpoint)
{
    const QUrlQuery query(endpoint);
    RelayCredentials credentials{query.queryItemValue(u"device_id"_s, QUrl::FullyDecoded),
                                 query.queryItemValue(u"token"_s, QUrl::FullyDecoded)};
    if (credentials.deviceId.isEmpty() || credentials.token.isEmpty()) {
        return std::nullopt;
    }
    return credentials;
}

// Every value fully percent-encoded, so "&", "=" and "+" in a file name
// stay inside their value.
void addEncoded(QUrlQuery& query, const QString& key, const QString& value)
{
    // QUrlQuery sees only percent sequences here, so a file name "a&b=c.txt" travels as
    // "a%26b%3Dc.txt" and cannot split into extra query items.
    query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
}

// Keeps the base's scheme, host and port but swaps in the API path and drops its query and
// fragment, so nothing the base carries lands on the API request; each caller adds its own
// credentials.
QUrl apiUrl(const QUrl& base, const QString& path)
{
    QUrl url = base;
    url.setPath(path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

// The listing sends its credentials in the JSON body, not the URL; ordered_json keeps the keys in
// the order device_id, token, path.
QByteArray listBody(const RelayCredentials& credentials, const QString& remotePath)
{
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["device_id"] = credentials.deviceId.toStdString();
    body["token"] = credentials.token.toStdString();
    body["path"] = remotePath.toStdString();
    return QByteArray::fromStdString(body.dump());
}

// The reply's "files" is a text that itself holds the JSON array. Throws
// AppError with the final user text.
QList<FileEntry> readListing(const HttpResponse& reply, const QDateTime& now)
{
    // A non-200 status or a missing or non-string "files" is an unreadable reply ("bad_reply"); a
    // body that is not an object, or a "files" text that is not an array, is "list_failed" with a
    // reason after the list prefix.
    if (reply.status != 200) {
        throw AppError(kListUnreadable, u"bad_reply"_s);
    }
    const auto object = json::parseOrDiscarded(reply.body);
    if (!object.is_object()) {
        throw AppError(kListFailed + u"回复不是 JSON 对象"_s, u"list_failed"_s);
    }
    const auto files = object.find("files");
    if (files == object.end() || !files->is_string()) {
        throw AppError(kListUnreadable, u"bad_reply"_s);
    }
    // The second parse: a body of {"files":"[{…},{…}]"} yields a two-element array here.
    const auto array = json::parseOrDiscarded(files->get_ref<const std::string&>());
    if (!array.is_array()) {
        throw AppError(kListFailed + u"文件列表不是 JSON 数组"_s, u"list_failed"_s);
    }
    QList<FileEntry> entries;
    entries.reserve(static_cast<qsizetype>(array.size()));
    // A single entry that FileEntry::fromJson rejects fails the whole listing, and its message is
    // kept after the list prefix.
    try {
        for (const auto& element : array) {
            entries.append(FileEntry::fromJson(element, now));
        }
    } catch (const AppError& error) {
        throw AppError(kListFailed + error.message(), u"list_failed"_s);
    }
    return entries;
}

/// Ends a transfer whose bytes stop moving: every sign of life restarts it;
/// when it fires the client is closed, aborting the request.
class StallWatch {
public:
    // The timer starts at construction, so the stall limit already runs before the first byte
    // moves.
    StallWatch(const Clock& clock, HttpClient& client, std::chrono::milliseconds limit)
        : m_timer(clock.createTimer()), m_client(client), m_limit(limit.count())
    {
        m_timer->setSingleShot(true);
        // Closing the client is what aborts the request; m_fired lets transferError report the
        // stall rather than the transport error that the close causes.
        QObject::connect(m_timer.get(), &ClockTimer::timeout, m_timer.get(), [this] {
            m_fired = true;
            m_client.close(true);
        });
        m_timer->start(m_limit);
    }

    // Each progress callback restarts the single-shot timer; once it has fired, a restart is
    // refused so the abort stands.
    void alive()
    {
        if (!m_fired) {
            m_timer->start(m_limit);
        }
    }
    // sendTransfer calls this once the request ends, so a late timeout cannot close a client that
    // has already finished.
    void stop() { m_timer->stop(); }
    bool fired() const { return m_fired; }

private:
    std::unique_ptr<ClockTimer> m_timer;
    HttpClient& m_client;
    qint64 m_limit;
    bool m_fired = false;
};

/// The error a failed transfer request ends with, named by what ended it.
AppError transferError(const QString& prefix, const HttpError& error, bool cancelled, bool stalled)
{
    // A cancel and a stall both end by closing the client, so the transport error says little; the
    // cancel switch wins over the stall, and only then is the HttpError's own kind consulted.
    if (cancelled) {
        return AppError(prefix + u"已取消"_s, u"cancelled"_s);
    }
    if (stalled) {
        return AppError(prefix + u"长时间没有数据往来"_s, u"timeout"_s);
    }
    if (error.kind() == HttpError::Kind::TimedOut) {
        return AppError(prefix + error.message(), u"timeout"_s);
    }
    return AppError(prefix + error.message(), u"transfer_failed"_s);
}

AppError cancelledError(const QString& prefix)
{
    return AppError(prefix + u"已取消"_s, u"cancelled"_s);
}

/// What a transfer request came to: its reply, or the failure the user
/// sees (cancelled, stalled, broken).
struct TransferOutcome {
    std::optional<HttpResponse> reply;
    std::optional<AppError> failure;
};

/// Sends a transfer on its own client with the cancel switch attached for
/// the length of the request; the client is closed on every way out.
QCoro::Task<TransferOutcome> sendTransfer(HttpClient& client, HttpRequest request,
                                          StallWatch& watch,
                                          std::shared_ptr<FileTransferCancel> cancel,
                                          QString prefix)
{
    // The switch points at this client only while the send runs; uploadFile and fetchToFile check
    // cancelled() themselves before it starts.
    if (cancel) {
        cancel->attach(&client);
    }
    TransferOutcome outcome;
    try {
        HttpResponse reply = co_await client.send(std::move(request));
        outcome.reply.emplace(std::move(reply));
    } catch (const HttpError& error) {
        // Read after the send failed, so a cancel that closed the client is told apart from a
        // plain network error.
        const bool cancelled = cancel && cancel->cancelled();
        outcome.failure.emplace(transferError(prefix, error, cancelled, watch.fired()));
    }
    // Reached after both the reply path and the HttpError path, so the watch, the switch and the
    // client are released whether the request succeeded or failed.
    watch.stop();
    if (cancel) {
        cancel->attach(nullptr);
    }
    client.close(true);
    co_return outcome;
}

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

bool isSuccess(int status)
{
    return status >= 200 && status < 300;
}

} // namespace session_file_calls_detail
using namespace session_file_calls_detail;

SessionFileCalls::SessionFileCalls(HttpClientFactory& http, Clock& clock, ApiBaseSource apiBase,
                                   Limits limits)
    : m_http(http), m_clock(clock), m_apiBase(std::move(apiBase)), m_limits(limits)
{
}

QCoro::Task<QList<FileEntry>> SessionFileCalls::listRemoteDirectory(Target target,
                                                                    QString remotePath)
{
    if (!target) {
        throw AppError(kNoSessionList, u"no_session"_s);
    }
    const std::optional<RelayCredentials> credentials = relayCredentials(target->endpoint);
    if (!credentials) {
        throw AppError(kNoCredentialsList, u"no_credentials"_s);
    }
    Clock& clock = m_clock;
    const Limits limits = m_limits;
    // Each listing gets a fresh client with the list's own connect limit.
    HttpClientOptions options;
    options.connectLimit = limits.listConnect;
    std::unique_ptr<HttpClient> client = m_http.create(options);

    QList<FileEntry> entries;
    try {
        const QUrl base = co_await m_apiBase();
        HttpRequest request =
            HttpRequest::post(apiUrl(base, u"/api/file/list"_s), listBody(*credentials, remotePath),
                              "application/json; charset=utf-8");
        // The reply gets the listReply limit end to end and a 16 MiB cap on its body.
        request.totalLimit = limits.listReply;
        request.maxBodyBytes = 16 * 1024 * 1024;
        const HttpResponse reply = co_await client->send(std::move(request));
        // readListing throws the final AppError itself; now() is taken once, so every entry is
        // read against the same moment.
        entries = readListing(reply, clock.now());
    } catch (const HttpError& error) {
        debugPrint(tags::app, u"listRemoteDirectory failed: "_s + error.message());
        throw AppError(kListFailed + error.message(), u"list_failed"_s);
    } catch (const AppError&) {
        throw;
    } catch (const std::exception& error) {
        throw AppError(kListFailed + QString::fromUtf8(error.what()), u"list_failed"_s);
    }
    // The one-off client goes with this frame, closing its connection.
    co_return entries;
}

QCoro::Task<> SessionFileCalls::uploadFile(Target target, QString localPath, QString remotePath,
                                           TransferOptions options)
{
    if (!target) {
        throw AppError(kNoSessionUpload, u"no_session"_s);
    }
    const std::optional<RelayCredentials> credentials = relayCredentials(target->endpoint);
    if (!credentials) {
        throw AppError(kNoCredentialsUpload, u"no_credentials"_s);
    }
    // The name sent to the server is the last '/'-separated segment, so a path ending in '/' gives
    // an empty name and is refused as file_missing, as a folder is.
    const QString fileName = localPath.section(u'/', -1);
    const QFileInfo info(localPath);
    if (!info.exists() || !info.isFile() || fileName.isEmpty()) {
        throw AppError(u"本地文件不存在，无法上传："_s + localPath, u"file_missing"_s);
    }
    // Streamed from disk: the network layer reads the open file as it sends.
    // Deleted late, after the reply that reads it is gone.
    const std::unique_ptr<QFile, DeleteLater> file(new QFile(localPath));
    if (!file->open(QIODevice::ReadOnly)) {
        throw AppError(u"无法读取本地文件："_s + file->errorString(), u"file_unreadable"_s);
    }
    // Content-Length and the progress total both come from this size, read once when the file is
    // opened.
    const qint64 total = file->size();
    const Clock& clock = m_clock;
    const Limits limits = m_limits;

    const QUrl base = co_await m_apiBase();
    // A cancel that arrives during the base lookup ends the call here, before any client or
    // request exists.
    if (options.cancel && options.cancel->cancelled()) {
        throw cancelledError(kUploadFailed);
    }
    QUrl url = apiUrl(base, u"/api/file/upload"_s);
    QUrlQuery query;
    addEncoded(query, u"device_id"_s, credentials->deviceId);
    addEncoded(query, u"token"_s, credentials->token);
    addEncoded(query, u"filename"_s, fileName);
    addEncoded(query, u"remote_path"_s, remotePath);
    url.setQuery(query);

    HttpClientOptions clientOptions;
    clientOptions.connectLimit = limits.transferConnect;
    std::unique_ptr<HttpClient> client = m_http.create(clientOptions);
    StallWatch watch(clock, *client, limits.transferStall);
    qint64 reported = 0;
    // Not `auto`: a lambda's own type has no linkage, and this frame is compiled in a batch.
    const std::function<void(qint64)> report = [&options, &reported, total](qint64 sent) {
        if (options.onProgress && sent > reported) {
            reported = sent;
            options.onProgress(sent, total);
        }
    };

    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.bodyDevice = file.get();
    request.withHeader("Content-Type", "application/octet-stream");
    request.withHeader("Content-Length", QByteArray::number(total));
    // Caps the reply body at 1 MiB; the file itself streams from bodyDevice.
    request.maxBodyBytes = 1024 * 1024;
    // Both callbacks capture locals of this frame by reference; those locals live until
    // sendTransfer, awaited below, returns.
    request.onUploadProgress = [&watch, &report](qint64 sent, qint64) {
        watch.alive();
        report(sent);
    };
    // Reply bytes also count as life, so a server that is still answering after the upload is not
    // cut off.
    request.onProgress = [&watch](qint64, qint64) { watch.alive(); };

    TransferOutcome outcome =
        co_await sendTransfer(*client, std::move(request), watch, options.cancel, kUploadFailed);
    std::optional<AppError> failure = outcome.failure;
    // A reply that arrived but is not 2xx becomes a "status" failure: a 413 gives the upload
    // prefix plus "413".
    if (outcome.reply && !isSuccess(outcome.reply->status)) {
        failure.emplace(kUploadFailed + u"服务端返回 "_s + QString::number(outcome.reply->status),
                        u"status"_s);
    }
    // Every occurrence of the token is masked and the code is kept, so the logged and thrown text
    // does not repeat it.
    if (failure && failure->message().contains(credentials->token)) {
        // A transport text may quote the address, whose query holds the token.
        QString message = failure->message();
        const QString code = failure->code();
        message.replace(credentials->token, u"…"_s);
        failure.emplace(message, code);
    }
    if (failure) {
        debugPrint(tags::app, u"uploadFile "_s + fileName + u": "_s + failure->message());
        throw *failure;
    }
    // A final call with the full size: if the last callback reported 900 of 1000 bytes, the caller
    // now sees 1000 of 1000; if 1000 was already reported, report skips it.
    report(total);
}

QCoro::Task<> SessionFileCalls::downloadFile(Target, QString, QString, TransferOptions)
{
    // The co_return below makes this a coroutine, so the exception is stored in the returned task
    // and surfaces when it is awaited, like the other calls' failures.
    throw AppError(kDownloadUnimplemented, u"unimplemented"_s);
    co_return;
}

QCoro::Task<> SessionFileCalls::fetchToFile(QUrl url, QString localPath, TransferOptions options)
{
    const Clock& clock = m_clock;
    const Limits limits = m_limits;
    // Checked before the save file opens, so an already cancelled fetch creates no temporary file.
    if (options.cancel && options.cancel->cancelled()) {
        throw cancelledError(kDownloadFailed);
    }
    // The body lands in a temporary file beside the target; the target is
    // replaced only by commit(), so a cut-off body never looks complete.
    QSaveFile file(localPath);
    // Without the direct-write fallback, open fails rather than writing straight into localPath
    // when no temporary file can be made beside it.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        throw AppError(kDownloadFailed + file.errorString(), u"write_failed"_s);
    }

    HttpClientOptions clientOptions;
    clientOptions.connectLimit = limits.transferConnect;
    std::unique_ptr<HttpClient> client = m_http.create(clientOptions);
    StallWatch watch(clock, *client, limits.transferStall);

    HttpRequest request = HttpRequest::get(url);
    request.sink = &file;
    request.maxBodyBytes = -1;
    // Each chunk received keeps the stall watch alive and is passed on unfiltered.
    request.onProgress = [&watch, &options](qint64 received, qint64 total) {
        watch.alive();
        if (options.onProgress) {
            options.onProgress(received, total);
        }
    };

    TransferOutcome outcome =
        co_await sendTransfer(*client, std::move(request), watch, options.cancel, kDownloadFailed);
    std::optional<AppError> failure = outcome.failure;
    // The file is committed only for a 2xx reply; a failed commit becomes "write_failed".
    if (outcome.reply && !isSuccess(outcome.reply->status)) {
        failure.emplace(kDownloadFailed + u"服务端返回 "_s + QString::number(outcome.reply->status),
                        u"status"_s);
    } else if (outcome.reply && !file.commit()) {
        failure.emplace(kDownloadFailed + file.errorString(), u"write_failed"_s);
    }
    if (failure) {
        // Discards the temporary file, so localPath stays as it was whether the send failed, the
        // status was wrong or the commit failed.
        file.cancelWriting();
        debugPrint(tags::app, u"fetchToFile: "_s + failure->message());
        throw *failure;
    }
}

QCoro::Task<QList<FileEntry>> SessionFileCalls::listLocalDirectory(QString path) const
{
    // No suspension: the folder is read inside the coroutine and its entries are returned as they
    // are.
    co_return readLocalDirectory(path);
}

} // namespace tessivo
