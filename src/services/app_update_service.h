#pragma once

#include "models/update_release.h"
#include "models/update_target.h"
#include "platform/clock.h"
#include "services/app_update_cache.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tessivo {

class HttpClient;
class HttpClientFactory;
class MethodChannel;
class ProcessRunner;

/// Time limits of the update exchanges; the defaults are the system's.
struct AppUpdateLimits {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds headers{20'000};
    std::chrono::milliseconds checkTotal{30'000};
    std::chrono::milliseconds checkIdle{15'000};
    std::chrono::milliseconds downloadTotal{1'200'000};
    std::chrono::milliseconds downloadIdle{30'000};
    /// Bytes hashed between two turns of the event loop when verifying.
    qint64 hashChunkBytes = 1 << 20;
};

/// Reads the release feed, downloads and checks a package, and hands it to
/// the system. All traffic goes to the one update host over HTTPS. Failures
/// the user may see are UpdateFailure; manifest defects, time-outs and
/// network errors are other exceptions. The methods are virtual so the
/// holder's tests can stand in a fake.
class AppUpdateService : public QObject {
    Q_OBJECT
public:
    using Progress = std::function<void(qint64 received)>;
    /// Opens an address with the system (the store page of a handheld build).
    using UrlOpener = std::function<QCoro::Task<bool>(const QUrl& address)>;

    /// The collaborators must outlive the service. `cacheParent` is the
    /// per-user folder that holds the download cache; `host` is the update
    /// host (name[:port]); `clock` times the wait for a reply's head and the
    /// gaps in its body. Stale download folders are removed here.
    AppUpdateService(HttpClientFactory& http, ProcessRunner& processes, MethodChannel& channel,
                     QString cacheParent = AppUpdateCache::defaultParent(),
                     QString host = UpdateRelease::defaultHost(), AppUpdateLimits limits = {},
                     UrlOpener openUrl = {}, const Clock& clock = Clock::system());
    ~AppUpdateService() override;

    /// The platform's own collaborators, for the composition root; the
    /// root hands in the factory its clients come from.
    static std::unique_ptr<AppUpdateService> createDefault();
    static std::unique_ptr<AppUpdateService> createDefault(HttpClientFactory& http);

    /// "https://<host>/tessivo/releases.json".
    static QUrl feed(const QString& host = UpdateRelease::defaultHost());

    const QString& host() const noexcept { return m_host; }
    const AppUpdateCache& cache() const noexcept { return m_cache; }

    /// The newest release of the feed for `target`.
    virtual QCoro::Task<UpdateRelease> check(UpdateTarget target);

    /// Downloads `release` into its own cache folder, checking size and
    /// digest as the bytes arrive; gives the verified file's path.
    /// `onProgress` gets the running byte count after each written chunk.
    virtual QCoro::Task<QString> download(UpdateRelease release, Progress onProgress = {});

    /// Ends the running download (it then fails with UpdateCancelled).
    virtual void cancelDownload();

    /// Completes when `file` has the release's size and digest; hashes in
    /// chunks so a large package never holds up the event loop.
    virtual QCoro::Task<> verify(QString file, UpdateRelease release);

    /// Verifies and opens the package with the system's opener: "opened",
    /// or "store" for a handheld release.
    virtual QCoro::Task<QString> openInstaller(UpdateRelease release, std::optional<QString> file);

    /// Asks the native side to open the install-permission settings.
    virtual QCoro::Task<> openInstallSettings();

    /// Deletes the download folder that holds `file` (only a folder of this
    /// cache is ever deleted).
    virtual void removePackage(const QString& file);

    /// Cancels the download and force-closes the check client.
    virtual void dispose();

    /// The program that hands a package of `platformId` to the system.
    static QString openerFor(const QString& platformId);

protected:
    /// For fakes: no collaborators are used.
    explicit AppUpdateService(QString cacheParent, QString host);

private:
    QCoro::Task<QString> runDownload(UpdateRelease release, Progress onProgress, int generation,
                                     std::shared_ptr<HttpClient> client);

    HttpClientFactory* m_http = nullptr;
    ProcessRunner* m_processes = nullptr;
    MethodChannel* m_channel = nullptr;
    const Clock* m_clock = nullptr;
    AppUpdateCache m_cache;
    QString m_host;
    AppUpdateLimits m_limits;
    UrlOpener m_openUrl;

    std::shared_ptr<HttpClient> m_checkClient;
    std::shared_ptr<HttpClient> m_downloadClient;
    int m_downloadGeneration = 0;
    /// Folders of downloads running or handed out in this run; everything
    /// else in the cache is stale.
    QSet<QString> m_ownFolders;
};

} // namespace tessivo
