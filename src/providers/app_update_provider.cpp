#include "providers/app_update_provider.h"

#include "models/json_read.h"
#include "models/update_cancelled.h"
#include "models/update_failure.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "platform/qsettings_preferences.h"
#include "services/app_update_service.h"
#include "utils/debug_log.h"

#include "build_config.h"

#include <QCoreApplication>
#include <QPointer>

#include <coroutine>
#include <functional>
#include <vector>

#ifndef TESSIVO_BUILD_NUMBER
#define TESSIVO_BUILD_NUMBER ""
#endif

using namespace Qt::StringLiterals;
using OrderedJson = nlohmann::ordered_json;

namespace tessivo {

namespace detail {

/// A one-shot event that any number of coroutines await; they resume from
/// the event loop, never inside set().
struct UpdateLatch {
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;

    void set()
    {
        done = true;
        for (std::coroutine_handle<> waiter : std::exchange(waiters, {})) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        }
    }

    struct Awaiter {
        std::shared_ptr<UpdateLatch> latch;
        bool await_ready() const noexcept { return latch->done; }
        void await_suspend(std::coroutine_handle<> waiter) { latch->waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };
};

} // namespace detail

// Named, not anonymous: coroutines of this file keep its helper types
// across a suspension, and a frame compiled in a batch may not hold a
// type of an anonymous namespace.
namespace update_provider_detail {

using detail::UpdateLatch;

/// The installed version read against its time limit: whichever ends first
/// sets the latch.
struct VersionRace {
    std::optional<AppVersion> version;
    std::exception_ptr error;
    std::shared_ptr<UpdateLatch> latch = std::make_shared<UpdateLatch>();
};

QString failureText(const std::exception_ptr& error, const QString& fallback)
{
    try {
        std::rethrow_exception(error);
    } catch (const UpdateFailure& e) {
        return e.message();
    } catch (...) {
    }
    return fallback;
}

bool isCancelled(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const UpdateCancelled&) {
        return true;
    } catch (...) {
    }
    return false;
}

Preferences& appPreferences()
{
    static QSettingsPreferences preferences;
    return preferences;
}

} // namespace update_provider_detail
using namespace update_provider_detail;

const QString AppUpdateProvider::automaticKey = u"updates.automatic"_s;
const QString AppUpdateProvider::ignoredKey = u"updates.ignored"_s;
const QString AppUpdateProvider::nextCheckKey = u"updates.nextCheck"_s;
const QString AppUpdateProvider::manifestKey = u"updates.manifest"_s;

AppUpdateProvider::AppUpdateProvider(QObject* parent)
    : AppUpdateProvider(AppUpdateService::createDefault(), UpdateTarget::current(), Clock::system(),
                        appPreferences(), &AppUpdateProvider::readPackageVersion,
                        std::chrono::seconds(10), parent)
{
}

AppUpdateProvider::AppUpdateProvider(std::unique_ptr<AppUpdateService> service, UpdateTarget target,
                                     Clock& clock, Preferences& preferences,
                                     VersionReader installedVersionReader,
                                     std::chrono::milliseconds versionReadLimit, QObject* parent)
    : QObject(parent), m_service(std::move(service)), m_target(std::move(target)), m_clock(clock),
      m_preferences(preferences), m_readVersion(std::move(installedVersionReader)),
      m_versionReadLimit(versionReadLimit)
{
}

AppUpdateProvider::~AppUpdateProvider()
{
    dispose();
}

QCoro::Task<AppVersion> AppUpdateProvider::readPackageVersion()
{
    bool numeric = false;
    const qint64 build = QStringLiteral(TESSIVO_BUILD_NUMBER).toLongLong(&numeric);
    co_return AppVersion::parse(QStringLiteral(TESSIVO_APP_VERSION),
                                numeric ? std::optional<qint64>(build) : std::nullopt);
}

bool AppUpdateProvider::busy() const noexcept
{
    return m_phase == UpdatePhase::checking || m_phase == UpdatePhase::downloading ||
           m_phase == UpdatePhase::opening;
}

bool AppUpdateProvider::showBanner() const noexcept
{
    return m_release && m_release->key() != m_ignoredKey && m_phase != UpdatePhase::current &&
           m_phase != UpdatePhase::idle;
}

void AppUpdateProvider::notify()
{
    if (!m_disposed) {
        Q_EMIT changed();
    }
}

QCoro::Task<> AppUpdateProvider::initialize()
{
    if (!m_initialization) {
        m_initialization = std::make_shared<UpdateLatch>();
        const std::shared_ptr<UpdateLatch> latch = m_initialization;
        try {
            co_await load();
        } catch (...) {
            // The load is silent by design; nothing may escape it.
        }
        latch->set();
        co_return;
    }
    // A named awaiter: g++ 12 mishandles a temporary aggregate in co_await.
    const std::shared_ptr<UpdateLatch> latch = m_initialization;
    if (!latch->done) {
        UpdateLatch::Awaiter waiter{latch};
        co_await waiter;
    }
}

QCoro::Task<> AppUpdateProvider::load()
{
    m_automatic = m_preferences.getBool(automaticKey, true);
    m_ignoredKey = m_preferences.getString(ignoredKey);
    m_nextCheckMs = m_preferences.getInt(nextCheckKey, 0);

    const std::optional<QString> cached = m_preferences.getString(manifestKey);
    if (cached && cached->size() <= UpdateRelease::maxManifestBytes) {
        const QPointer<AppUpdateProvider> self(this);
        try {
            const UpdateRelease release = UpdateRelease::fromManifest(
                json::parse(*cached), m_target, m_service->host());
            const AppVersion installed = co_await readInstalledVersion();
            if (!self) {
                co_return;
            }
            m_installedVersion = installed;
            if (!m_disposed && release.version().compareTo(installed) > 0) {
                m_release = release;
                m_phase = UpdatePhase::available;
            }
        } catch (...) {
            // A cached release that cannot be read is as good as none.
        }
        if (!self) {
            co_return;
        }
    }
    notify();
}

QCoro::Task<AppVersion> AppUpdateProvider::readInstalledVersion()
{
    auto race = std::make_shared<VersionRace>();

    m_versionTimer = m_clock.createTimer();
    m_versionTimer->setSingleShot(true);
    connect(m_versionTimer.get(), &ClockTimer::timeout, this, [race] {
        if (!race->latch->done) {
            race->error = std::make_exception_ptr(UpdateFailure(u"无法读取当前版本，请重试"_s));
            race->latch->set();
        }
    });
    m_versionTimer->start(m_versionReadLimit.count());

    // The reader runs in its own frame so a late answer after the time-out
    // finds `race` alive and is dropped.
    [](VersionReader reader, std::shared_ptr<VersionRace> race) -> QCoro::Task<> {
        try {
            AppVersion version = co_await reader();
            if (!race->latch->done) {
                race->version = version;
                race->latch->set();
            }
        } catch (...) {
            if (!race->latch->done) {
                race->error = std::current_exception();
                race->latch->set();
            }
        }
    }(m_readVersion, race);

    const QPointer<AppUpdateProvider> self(this);
    if (!race->latch->done) {
        UpdateLatch::Awaiter waiter{race->latch};
        co_await waiter;
    }
    if (self) {
        m_versionTimer.reset();
    }
    if (race->error) {
        std::rethrow_exception(race->error);
    }
    co_return *race->version;
}

bool AppUpdateProvider::isDue() const
{
    const qint64 now = m_clock.wallMs();
    // A next-check time further ahead than one interval was written by a
    // clock that ran ahead; waiting for it would stop checks for good.
    return now >= m_nextCheckMs || m_nextCheckMs - now > successIntervalMs;
}

QCoro::Task<> AppUpdateProvider::check(bool manual)
{
    const QPointer<AppUpdateProvider> self(this);
    co_await initialize();
    if (!self || m_disposed || busy() || (!manual && (!m_automatic || !isDue()))) {
        co_return;
    }
    m_phase = UpdatePhase::checking;
    if (manual) {
        m_ignoredKey.reset();
    }
    m_message.reset();
    notify();

    std::exception_ptr failure;
    try {
        if (!m_installedVersion) {
            const AppVersion installed = co_await readInstalledVersion();
            if (!self || m_disposed) {
                co_return;
            }
            m_installedVersion = installed;
        }
        const UpdateRelease found = co_await m_service->check(m_target);
        if (!self || m_disposed) {
            co_return;
        }
        if (!m_release || m_release->key() != found.key()) {
            removePackage();
            m_release.reset();
        }
        const int order = found.version().compareTo(*m_installedVersion);
        if (order <= 0) {
            m_release.reset();
            m_phase = UpdatePhase::current;
            m_message = order == 0 ? u"当前已是最新版本"_s
                                   : u"当前安装版本高于"_s +
                                         (found.id() == u"ios"_s ? u"商店"_s : u"公开"_s) +
                                         u"版本（"_s + found.version().toString() + u"），无需降级"_s;
        } else {
            m_release = found;
            m_phase = m_packageFile ? UpdatePhase::ready : UpdatePhase::available;
        }
        m_preferences.setString(manifestKey, QString::fromStdString(found.toManifest().dump()));
        m_nextCheckMs = m_clock.wallMs() + successIntervalMs;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        if (m_disposed) {
            co_return;
        }
        m_phase = UpdatePhase::failed;
        m_message = failureText(failure, u"暂时无法检查更新，请确认网络后重试"_s);
        m_nextCheckMs = m_clock.wallMs() + failureIntervalMs;
    }
    storeNextCheck();
    notify();
}

void AppUpdateProvider::storeNextCheck()
{
    try {
        m_preferences.setInt(nextCheckKey, m_nextCheckMs);
    } catch (const std::exception& e) {
        debugPrint(tags::app, u"update: next check time not stored: "_s + QString::fromUtf8(e.what()));
    }
}

void AppUpdateProvider::removePackage()
{
    const std::optional<QString> file = std::exchange(m_packageFile, std::nullopt);
    if (file) {
        m_service->removePackage(*file);
    }
}

QCoro::Task<> AppUpdateProvider::download()
{
    if (m_disposed || busy() || !m_release || m_release->id() == u"ios"_s) {
        co_return;
    }
    const QPointer<AppUpdateProvider> self(this);
    const int generation = ++m_downloadGeneration;
    const UpdateRelease release = *m_release;
    m_phase = UpdatePhase::downloading;
    m_receivedBytes = 0;
    m_message.reset();
    m_permissionRequired = false;
    notify();

    // Not `auto`: a lambda's own type has no linkage, and this frame is compiled in a batch.
    const std::function<bool()> stale = [&] {
        return !self || m_disposed || m_downloadGeneration != generation;
    };
    std::exception_ptr failure;
    try {
        removePackage();
        if (stale()) {
            throw UpdateCancelled();
        }
        // Named before the co_await: g++ 12 destroys a lambda temporary of a
        // co_await expression twice.
        AppUpdateService::Progress progress = [self, generation](qint64 received) {
            if (self && !self->m_disposed && self->m_downloadGeneration == generation) {
                self->m_receivedBytes = received;
                self->notify();
            }
        };
        const QString file = co_await m_service->download(release, std::move(progress));
        if (stale()) {
            if (self) {
                m_service->removePackage(file);
            }
            throw UpdateCancelled();
        }
        m_packageFile = file;
        m_phase = UpdatePhase::ready;
        m_message = u"安装包已下载并通过校验"_s;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        if (m_disposed) {
            co_return;
        }
        if (isCancelled(failure)) {
            m_phase = UpdatePhase::available;
            m_message = u"下载已取消"_s;
        } else {
            m_phase = UpdatePhase::failed;
            m_message = failureText(failure, u"下载失败，请检查网络后重新下载"_s);
        }
    }
    notify();
}

void AppUpdateProvider::cancelDownload()
{
    ++m_downloadGeneration;
    m_service->cancelDownload();
}

QString AppUpdateProvider::openedPackageText(const QString& platformId)
{
    if (platformId == u"macos"_s) {
        return u"已打开安装包，请将Tessivo拖入「应用程序」并替换旧版，再重新打开"_s;
    }
    // A Linux package opens in the system's package installer.
    return u"已打开安装包，请在系统的软件包安装程序中完成安装，再重新打开Tessivo"_s;
}

QCoro::Task<> AppUpdateProvider::install(bool sessionActive)
{
    if (m_disposed || busy() || !m_release) {
        co_return;
    }
    if (sessionActive) {
        m_message = u"请先结束远程会话，再安装更新"_s;
        notify();
        co_return;
    }
    const QPointer<AppUpdateProvider> self(this);
    m_phase = UpdatePhase::opening;
    notify();

    std::exception_ptr failure;
    try {
        const QString result = co_await m_service->openInstaller(*m_release, m_packageFile);
        if (!self || m_disposed) {
            co_return;
        }
        m_permissionRequired = result == u"permission_required"_s;
        if (!m_permissionRequired && result != u"opened"_s && result != u"store"_s) {
            throw UpdateFailure(u"无法打开系统安装程序"_s);
        }
        m_phase = m_permissionRequired ? UpdatePhase::ready : UpdatePhase::handedOff;
        m_message = m_permissionRequired ? u"请允许Tessivo安装应用，返回后再次点击安装"_s
                    : result == u"store"_s
                        ? u"已打开 App Store，请在商店完成更新"_s
                        : openedPackageText(m_release->id());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        if (m_disposed) {
            co_return;
        }
        m_phase = UpdatePhase::failed;
        m_message = failureText(failure, u"无法安装更新，请重新下载后重试"_s);
    }
    notify();
}

QCoro::Task<> AppUpdateProvider::ignore()
{
    const QPointer<AppUpdateProvider> self(this);
    co_await initialize();
    if (!self || m_disposed) {
        co_return;
    }
    m_ignoredKey = m_release ? std::optional<QString>(m_release->key()) : std::nullopt;
    if (m_ignoredKey) {
        try {
            m_preferences.setString(ignoredKey, *m_ignoredKey);
        } catch (const std::exception& e) {
            // Hidden for this run all the same; the banner says it comes back.
            debugPrint(tags::app, u"update: ignored release not stored: "_s + QString::fromUtf8(e.what()));
            notify();
            throw;
        }
    }
    notify();
}

QCoro::Task<> AppUpdateProvider::setAutomatic(bool value)
{
    const QPointer<AppUpdateProvider> self(this);
    co_await initialize();
    if (!self || m_disposed) {
        co_return;
    }
    try {
        m_preferences.setBool(automaticKey, value);
    } catch (const std::exception& e) {
        // The switch keeps showing what is stored; the card says why.
        debugPrint(tags::app, u"update: automatic switch not stored: "_s + QString::fromUtf8(e.what()));
        notify();
        throw;
    }
    m_automatic = value;
    notify();
    if (value) {
        co_await check();
    }
}

QCoro::Task<> AppUpdateProvider::openInstallSettings()
{
    const QPointer<AppUpdateProvider> self(this);
    try {
        co_await m_service->openInstallSettings();
    } catch (...) {
        if (self && !m_disposed) {
            m_message = u"无法打开设置，请在系统设置中允许Tessivo安装应用"_s;
            notify();
        }
    }
}

void AppUpdateProvider::dispose()
{
    if (m_disposed) {
        return;
    }
    m_disposed = true;
    m_versionTimer.reset();
    ++m_downloadGeneration;
    if (m_service) {
        m_service->dispose();
    }
}

} // namespace tessivo
