/*
 * Checks for, downloads, verifies and opens app updates. check fetches the release manifest
 * through guardedGet into a ManifestSink and parses it into an UpdateRelease. download streams the
 * package through a PackageSink into a ".part" file from AppUpdateCache and renames it once size
 * and SHA-256 match. openInstaller hashes the file again with verify before running the platform
 * opener, and sends iOS to the store instead. Each exchange gets its own HttpClient, and the
 * service holds the current check and download clients so a newer check or cancelDownload can
 * close them. A generation counter marks the running download, and a QPointer lets resumed
 * coroutines see that the service was destroyed.
 */
#include "services/app_update_service.h"

#include "models/json_read.h"
#include "models/update_cancelled.h"
#include "models/update_failure.h"
#include "models/update_format_error.h"
#include "platform/clock.h"
#include "platform/http_client_factory.h"
#include "platform/method_channel.h"
#include "platform/process_runner.h"
#include "platform/qprocess_runner.h"
#include "platform/qt_http_client_factory.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

#include <coroutine>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using OrderedJson = nlohmann::ordered_json;

namespace tessivo {

// Named, not anonymous: coroutines of this file keep its helper types
// across a suspension, and a frame compiled in a batch may not hold a
// type of an anonymous namespace.
namespace update_service_detail {

const QString unavailableText = u"更新服务暂不可用，请稍后重试"_s;

// Only the media type before any ';' counts, case-insensitively: "Text/HTML; charset=utf-8" gives
// "text/html" and is refused.
bool isHtml(const QByteArray& contentType)
{
    const QByteArray mime = contentType.split(';').first().trimmed().toLower();
    return mime == "text/html";
}

/// Judges a reply by its head and then receives its 200 body chunk by chunk,
/// watching the time to the head and the gaps after it. A rule that fails
/// records its failure and closes the client, which ends the exchange at
/// once; nothing that arrives after a failure is taken.
class BodySink : public QIODevice {
public:
    // The single-shot watch first runs for headLimit; head and progress restart it with the gap,
    // so each restart allows one more gap.
    BodySink(HttpClient& client, const Clock& clock, std::chrono::milliseconds headLimit,
             std::chrono::milliseconds gap)
        : m_client(client), m_gap(gap), m_watch(clock.createTimer())
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        m_watch->setSingleShot(true);
        connect(m_watch.get(), &ClockTimer::timeout, this, [this, headLimit] {
            // The message tells which wait ran out: the wait for the head, or a gap between chunks
            // after it.
            const QString what = m_headSeen ? u"no body data within %1 ms"_s.arg(m_gap.count())
                                            : u"no reply head within %1 ms"_s.arg(headLimit.count());
            fail(std::make_exception_ptr(HttpError(HttpError::Kind::TimedOut, what)));
        });
        m_watch->start(headLimit.count());
    }

    qint64 count() const noexcept { return m_count; }
    const std::exception_ptr& failure() const noexcept { return m_failure; }

    /// Status, then content type, then declared length: an HTML page is
    /// refused as such whatever its size, before a byte of it is taken.
    /// The idle watch runs from here on. Later calls do nothing.
    void head(const HttpResponse& response)
    {
        // Only the first call judges. guardedGet calls head again after send, and that call does
        // nothing when onHead already ran.
        if (m_headSeen) {
            return;
        }
        m_headSeen = true;
        // A timeout before the head still marks the head seen, but a failed exchange is not
        // judged.
        if (m_failure) {
            return;
        }
        m_watch->start(m_gap.count());
        if (response.status != 200) {
            fail(std::make_exception_ptr(UpdateFailure(unavailableText)));
            return;
        }
        if (isHtml(response.header("content-type"))) {
            fail(std::make_exception_ptr(UpdateFailure(u"更新服务返回了无效内容"_s)));
            return;
        }
        bool known = false;
        // A missing or non-numeric header leaves known false, and the length is then not checked
        // up front; consume still limits the bytes taken.
        const qint64 announced = response.header("content-length").trimmed().toLongLong(&known);
        if (known) {
            if (std::exception_ptr f = checkAnnounced(announced)) {
                fail(f);
            }
        }
    }

    /// The client's progress report, after each chunk.
    void progress()
    {
        if (m_failure) {
            return;
        }
        // Each chunk restarts the gap timer.
        m_watch->start(m_gap.count());
        chunkDone();
    }

    void stopWatching() { m_watch->stop(); }

protected:
    /// The failure for a declared length, or none.
    virtual std::exception_ptr checkAnnounced(qint64 length) const = 0;
    /// Takes one chunk; returns a failure to end the exchange.
    virtual std::exception_ptr consume(QByteArrayView chunk) = 0;
    /// After a chunk was taken.
    virtual void chunkDone() {}

    void fail(std::exception_ptr failure)
    {
        // Only the first failure is kept, so the error raised is the earliest one.
        if (m_failure) {
            return;
        }
        m_failure = std::move(failure);
        m_watch->stop();
        // Not from inside the client's own read handler.
        QMetaObject::invokeMethod(
            this, [this] { m_client.close(true); }, Qt::QueuedConnection);
    }

private:
    qint64 writeData(const char* data, qint64 length) override
    {
        // Bytes arriving before the head or after a failure are dropped, yet the full length is
        // returned so the client sees no write error.
        if (m_headSeen && !m_failure) {
            m_count += length;
            if (std::exception_ptr f = consume(QByteArrayView(data, length))) {
                fail(f);
            }
        }
        return length;
    }
    qint64 readData(char*, qint64) override { return -1; }

    HttpClient& m_client;
    std::chrono::milliseconds m_gap;
    std::unique_ptr<ClockTimer> m_watch;
    qint64 m_count = 0;
    bool m_headSeen = false;
    std::exception_ptr m_failure;
};

class ManifestSink final : public BodySink {
public:
    using BodySink::BodySink;
    // The manifest body, never larger than UpdateRelease::maxManifestBytes.
    QByteArray bytes;

private:
    std::exception_ptr checkAnnounced(qint64 length) const override
    {
        return length > UpdateRelease::maxManifestBytes
                   ? std::make_exception_ptr(UpdateFailure(u"更新清单过大"_s))
                   : nullptr;
    }

    std::exception_ptr consume(QByteArrayView chunk) override
    {
        // The limit is checked before appending. With a limit of 1000, 900 bytes held and a
        // 200-byte chunk, the chunk is refused and bytes stays at 900.
        if (bytes.size() + chunk.size() > UpdateRelease::maxManifestBytes) {
            return std::make_exception_ptr(UpdateFailure(u"更新清单过大"_s));
        }
        bytes.append(chunk);
        return nullptr;
    }
};

class PackageSink final : public BodySink {
public:
    PackageSink(HttpClient& client, const Clock& clock, std::chrono::milliseconds headLimit,
                std::chrono::milliseconds gap, QFile& file, qint64 expected,
                std::function<bool()> current, AppUpdateService::Progress onProgress)
        : BodySink(client, clock, headLimit, gap), m_file(file), m_expected(expected),
          m_current(std::move(current)), m_onProgress(std::move(onProgress))
    {
    }

    QString digest() const { return QString::fromLatin1(m_hash.result().toHex()); }

private:
    std::exception_ptr checkAnnounced(qint64 length) const override
    {
        // The declared length must equal the release size exactly; a smaller length is refused as
        // well.
        return length != m_expected
                   ? std::make_exception_ptr(UpdateFailure(u"安装包大小不匹配，请重新检查更新"_s))
                   : nullptr;
    }

    std::exception_ptr consume(QByteArrayView chunk) override
    {
        // Checked on every chunk, so a cancel or a destroyed service stops the writing at the next
        // chunk.
        if (!m_current()) {
            return std::make_exception_ptr(UpdateCancelled());
        }
        // writeData has already added this chunk to count(). With 100 expected, 60 taken and a
        // 50-byte chunk, count() is 110 and the chunk is refused before it is written.
        if (count() > m_expected || count() > UpdateRelease::maxPackageBytes) {
            return std::make_exception_ptr(UpdateFailure(u"安装包大小超出预期"_s));
        }
        // The hash covers every chunk handed on for writing; a short write ends the exchange.
        m_hash.addData(chunk);
        if (m_file.write(chunk.data(), chunk.size()) != chunk.size()) {
            return std::make_exception_ptr(
                std::runtime_error("cannot write the package: " + m_file.errorString().toStdString()));
        }
        return nullptr;
    }

    void chunkDone() override
    {
        if (m_onProgress) {
            // Reports the running byte count, including this chunk.
            m_onProgress(count());
        }
    }

    QFile& m_file;
    qint64 m_expected;
    std::function<bool()> m_current;
    AppUpdateService::Progress m_onProgress;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
};

/// Resumes the awaiting coroutine on the next turn of the event loop.
struct YieldToEventLoop {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) const
    {
        // The resume is posted to the application object, so other queued events run between the
        // chunks of a long loop.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

YieldToEventLoop yieldToEventLoop()
{
    return {};
}

HttpClientOptions clientOptions(const AppUpdateLimits& limits)
{
    HttpClientOptions options;
    options.connectLimit = limits.connect;
    // -1 lifts the client's own body cap.
    options.maxBodyBytes = -1; // the sinks enforce their own limits
    return options;
}

/// GET with redirects off and no compressed transfer; the sink judges the
/// head (within its limit) and takes the body. Gives the reply (its body is
/// in the sink).
QCoro::Task<HttpResponse> guardedGet(HttpClient& client, const QUrl& url, BodySink& sink,
                                     std::optional<std::chrono::milliseconds> bodyLimit,
                                     std::optional<std::chrono::milliseconds> totalLimit)
{
    HttpRequest request = HttpRequest::get(url);
    // Asks for identity encoding, so the bytes counted and hashed are the file's bytes as stored.
    request.withHeader("accept-encoding", "identity");
    request.bodyLimit = bodyLimit;
    request.totalLimit = totalLimit;
    // The client caps every body, the sink's too; the sink keeps its own
    // limits, and a refused reply is ended at its head.
    request.maxBodyBytes = -1;
    request.sink = &sink;
    request.onHead = [&sink](const HttpResponse& head) { sink.head(head); };
    request.onProgress = [&sink](qint64, qint64) { sink.progress(); };

    std::optional<HttpResponse> response;
    std::exception_ptr sendError;
    try {
        response = co_await client.send(std::move(request));
    } catch (...) {
        sendError = std::current_exception();
    }
    // Stopped first, so a late timeout cannot fail the sink after the exchange has ended.
    sink.stopWatching();
    if (response) {
        sink.head(*response); // a reply whose head was not reported
    }
    // The sink's failure wins over the send error. A failure recorded by the sink closes the
    // client, so its send then throws too, and the sink's reason is the one raised.
    if (sink.failure()) {
        std::rethrow_exception(sink.failure());
    }
    // No reply and no sink failure: the send error itself is raised.
    if (!response) {
        std::rethrow_exception(sendError);
    }
    co_return std::move(*response);
}

/// Streams the package into the prepared ".part" file and renames it once
/// size and digest match. `current` tells whether this download still runs.
QCoro::Task<QString> fetchPackage(HttpClient& client, const UpdateRelease& release,
                                  AppUpdateCache::Download& prepared,
                                  std::function<bool()> current,
                                  AppUpdateService::Progress onProgress,
                                  const AppUpdateLimits& limits, const Clock& clock)
{
    // The head must come within limits.headers and later chunks within limits.downloadIdle of each
    // other; the expected size is release.bytes().
    PackageSink sink(client, clock, limits.headers, limits.downloadIdle, *prepared.file,
                     release.bytes(), current, std::move(onProgress));
    // The download is bounded by downloadTotal as its body limit, with no total limit.
    co_await guardedGet(client, release.url(), sink, limits.downloadTotal, std::nullopt);

    // flush and then fsync, so the bytes are on disk before the rename. The outcome is kept and
    // the file is closed either way.
    const bool flushed = prepared.file->flush() && ::fsync(prepared.file->handle()) == 0;
    prepared.file->close();
    // Cancellation is checked before the rename, so a cancelled download never leaves a finished
    // file.
    if (!current()) {
        throw UpdateCancelled();
    }
    // The final file sits beside the ".part" in the same folder, so the rename stays within one
    // folder.
    const QString finalPath = QFileInfo(prepared.partPath).absolutePath() + u'/' + release.filename();
    // Every check must pass; a size, digest, flush or rename failure all give the same message.
    if (!flushed || sink.count() != release.bytes() || sink.digest() != release.sha256() ||
        ::rename(QFile::encodeName(prepared.partPath).constData(),
                 QFile::encodeName(finalPath).constData()) != 0) {
        throw UpdateFailure(u"安装包校验失败，请重新下载"_s);
    }
    co_return finalPath;
}

} // namespace update_service_detail
using namespace update_service_detail;

AppUpdateService::AppUpdateService(HttpClientFactory& http, ProcessRunner& processes,
                                   MethodChannel& channel, QString cacheParent, QString host,
                                   AppUpdateLimits limits, UrlOpener openUrl, const Clock& clock)
    : m_http(&http), m_processes(&processes), m_channel(&channel), m_clock(&clock),
      m_cache(std::move(cacheParent)), m_host(std::move(host)), m_limits(limits),
      m_openUrl(std::move(openUrl))
{
    // With an empty keep set, every "download-" folder present in the cache at construction is
    // removed.
    m_cache.removeStale();
}

// Takes only the cache parent and host, and unlike the other constructor removes no stale folders.
AppUpdateService::AppUpdateService(QString cacheParent, QString host)
    : m_cache(std::move(cacheParent)), m_host(std::move(host))
{
}

AppUpdateService::~AppUpdateService()
{
    dispose();
}

std::unique_ptr<AppUpdateService> AppUpdateService::createDefault()
{
    // A function-local static, so the factory lives for the whole process.
    static QtHttpClientFactory http;
    return createDefault(http);
}

std::unique_ptr<AppUpdateService> AppUpdateService::createDefault(HttpClientFactory& http)
{
    static NativeMethodChannel channel(channels::appUpdate);
    return std::make_unique<AppUpdateService>(http, QProcessRunner::instance(), channel);
}

QUrl AppUpdateService::feed(const QString& host)
{
    return QUrl(u"https://"_s + host + u"/tessivo/releases.json"_s);
}

QString AppUpdateService::openerFor(const QString& platformId)
{
    // macOS uses /usr/bin/open; every other platform id uses xdg-open.
    return platformId == u"macos"_s ? u"/usr/bin/open"_s : u"xdg-open"_s;
}

QCoro::Task<UpdateRelease> AppUpdateService::check(UpdateTarget target)
{
    // Each check gets a new client, and an earlier check's client is closed, which ends that
    // check's exchange.
    std::shared_ptr<HttpClient> client(m_http->create(clientOptions(m_limits)));
    if (m_checkClient) {
        m_checkClient->close(true);
    }
    m_checkClient = client;
    // Everything needed is copied before the first co_await, because the service may be destroyed
    // while this coroutine waits; afterwards only self is used to reach it.
    const QPointer<AppUpdateService> self(this);
    const AppUpdateLimits limits = m_limits;
    const Clock& clock = *m_clock;
    const QUrl address = feed(m_host);
    const QString host = m_host;

    std::exception_ptr failure;
    std::optional<UpdateRelease> release;
    try {
        ManifestSink sink(*client, clock, limits.headers, limits.checkIdle);
        co_await guardedGet(*client, address, sink, std::nullopt, limits.checkTotal);
        // Stateless decoding, so any invalid UTF-8 sequence sets hasError.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(sink.bytes);
        if (decoder.hasError()) {
            throw std::runtime_error("the release manifest is not UTF-8");
        }
        const OrderedJson manifest = json::parse(text);
        if (!manifest.is_object()) {
            throw UpdateFormatError(u"更新清单格式无效"_s);
        }
        release.emplace(UpdateRelease::fromManifest(manifest, target, host));
    } catch (...) {
        failure = std::current_exception();
    }
    // The client is closed whatever the outcome. m_checkClient is cleared only while it still
    // holds this client, not a newer check's.
    client->close(true);
    if (self && self->m_checkClient == client) {
        self->m_checkClient.reset();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return std::move(*release);
}

QCoro::Task<QString> AppUpdateService::download(UpdateRelease release, Progress onProgress)
{
    // iOS releases are never downloaded; openInstaller sends them to the store.
    if (release.id() == u"ios"_s) {
        throw UpdateFailure(u"请通过 App Store 更新"_s);
    }
    // Only one download at a time: a second call fails while a client is held.
    if (m_downloadClient) {
        throw UpdateFailure(u"已有下载正在进行"_s);
    }
    // current() stays true only while the counter still equals this number and the service exists;
    // cancelDownload bumps it.
    const int generation = ++m_downloadGeneration;
    std::shared_ptr<HttpClient> client(m_http->create(clientOptions(m_limits)));
    m_downloadClient = client;
    const QPointer<AppUpdateService> self(this);
    // The cache, limits and clock are copied so cleanup after a suspension does not need the
    // service.
    const AppUpdateCache cache = m_cache;
    const AppUpdateLimits limits = m_limits;
    const Clock& clock = *m_clock;
    // A named std::function, not a lambda temporary: g++ 12 destroys a
    // lambda temporary of a co_await expression twice.
    const std::function<bool()> current = [self, generation] {
        return self && self->m_downloadGeneration == generation;
    };

    QString folder;
    QString result;
    std::exception_ptr failure;
    try {
        // Folders this service made are kept, for example an earlier finished package waiting to
        // be installed; every other download folder is removed.
        cache.removeStale(m_ownFolders);
        AppUpdateCache::Download prepared = cache.prepare(release.filename());
        folder = prepared.folder;
        // Recorded at once, so later removeStale calls on this service keep it.
        m_ownFolders.insert(folder);
        result = co_await fetchPackage(*client, release, prepared, current, std::move(onProgress),
                                       limits, clock);
        // A cancel that arrived after the fetch completed still counts as a cancel.
        if (!current()) {
            throw UpdateCancelled();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    client->close(true);
    if (self && self->m_downloadClient == client) {
        self->m_downloadClient.reset();
    }
    if (!failure) {
        co_return result;
    }
    // A failed download's folder is removed and forgotten.
    if (!folder.isEmpty()) {
        cache.removeDownloadFolder(folder);
        if (self) {
            self->m_ownFolders.remove(folder);
        }
    }
    // After a cancel the caller gets UpdateCancelled, not whatever the closed client threw.
    if (!current()) {
        throw UpdateCancelled();
    }
    std::rethrow_exception(failure);
}

void AppUpdateService::cancelDownload()
{
    // Bumping the generation makes current() false for the running download, and closing the
    // client ends its exchange.
    ++m_downloadGeneration;
    if (m_downloadClient) {
        m_downloadClient->close(true);
    }
}

QCoro::Task<> AppUpdateService::verify(QString file, UpdateRelease release)
{
    // Not `auto`: a lambda's own type has no linkage, and this frame is compiled in a batch.
    const std::function<UpdateFailure()> broken = [] {
        return UpdateFailure(u"安装包已损坏或被移除，请重新下载"_s);
    };
    // Open without following a link and check what was opened, so the bytes
    // hashed are the bytes of the regular file at that path.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        throw broken();
    }
    QFile input;
    if (!input.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw broken();
    }
    struct stat st {};
    // fstat checks the descriptor already opened, so the type and size checked belong to the bytes
    // being read. The size must equal release.bytes().
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != release.bytes()) {
        throw broken();
    }
    // At least 4096 bytes per read; a hashChunkBytes of 0 gives 4096.
    const qint64 chunkBytes = std::max<qint64>(m_limits.hashChunkBytes, 4096);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 total = 0;
    while (true) {
        const QByteArray chunk = input.read(chunkBytes);
        if (chunk.isEmpty()) {
            break;
        }
        hash.addData(chunk);
        total += chunk.size();
        // Stops as soon as the file reads longer than expected, without hashing the rest.
        if (total > release.bytes()) {
            throw broken();
        }
        // Yields between chunks, so hashing a large package leaves the event loop responsive.
        co_await yieldToEventLoop();
    }
    // A read error, a short file or a digest mismatch all count as a broken package.
    if (input.error() != QFileDevice::NoError || total != release.bytes() ||
        QString::fromLatin1(hash.result().toHex()) != release.sha256()) {
        throw broken();
    }
}

QCoro::Task<QString> AppUpdateService::openInstaller(UpdateRelease release,
                                                     std::optional<QString> file)
{
    if (release.id() == u"ios"_s) {
        bool opened = false;
        if (m_openUrl) {
            // The injected opener is used when set; otherwise QDesktopServices opens the store
            // link.
            opened = co_await m_openUrl(UpdateRelease::storeUri());
        } else {
            opened = QDesktopServices::openUrl(UpdateRelease::storeUri());
        }
        if (!opened) {
            throw UpdateFailure(u"无法打开 App Store，请稍后重试"_s);
        }
        co_return u"store"_s;
    }
    if (!file || file->isEmpty()) {
        throw UpdateFailure(u"请先下载安装包"_s);
    }
    const QPointer<AppUpdateService> self(this);
    co_await verify(*file, release);
    // The service may have been destroyed during verify; m_processes is reached only if it still
    // exists.
    if (!self) {
        throw UpdateCancelled();
    }
    // The opener gets the absolute path of the verified file.
    const QStringList arguments{QFileInfo(*file).absoluteFilePath()};
    const ProcessResult result = co_await m_processes->run(openerFor(release.id()), arguments);
    if (!result.succeeded()) {
        throw UpdateFailure(u"无法打开安装包，请重新下载"_s);
    }
    co_return u"opened"_s;
}

QCoro::Task<> AppUpdateService::openInstallSettings()
{
    co_await m_channel->invokeMethod(u"openInstallSettings"_s);
}

void AppUpdateService::removePackage(const QString& file)
{
    // The package's folder is removed. removeDownloadFolder refuses any folder that is not a
    // download folder directly in the cache.
    const QString folder = QFileInfo(file).absolutePath();
    m_cache.removeDownloadFolder(folder);
    m_ownFolders.remove(folder);
}

void AppUpdateService::dispose()
{
    // Cancels any download and closes any running check, so their coroutines finish with
    // cancellation or a closed client.
    cancelDownload();
    if (m_checkClient) {
        m_checkClient->close(true);
    }
}

} // namespace tessivo
