/*
 * Tests the update holder against a scripted update service, a controllable clock and in-memory
 * preferences. The areas covered are check scheduling across restarts, the automatic switch,
 * ignoring a release, reading the cached manifest, downloading, installing and disposal.
 * ProviderFixture builds a holder in start(), disposing any earlier one and running initialize.
 * Calling start() again on the same preferences and clock models a restart. Check answers are
 * queued with answer or answerFailure before check runs, and the installed version comes from a
 * reader that can be made to wait a day.
 */
#include "models/update_failure.h"
#include "providers/app_update_provider.h"

#include "support/async_test_helpers.h"
#include "support/fake_clock.h"
#include "support/fake_preferences.h"
#include "support/fake_update_release.h"
#include "support/fake_update_service.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

// One hour in milliseconds. Checks are due six hours after a success and one hour after a failure.
constexpr qint64 hour = 3'600'000;

// Builds a release of the given version. package lets a test give the same version other bytes.
UpdateRelease releaseOf(const QString& version, const QByteArray& package = "abcdefgh")
{
    FakeUpdateRelease fake;
    fake.version = version;
    fake.package = package;
    return fake.release();
}

struct ProviderFixture : ::testing::Test {
    QTemporaryDir cacheDir;
    FakeClock clock;
    FakePreferences preferences;
    QString installed = u"1.0.0"_s;
    QString host = u"127.0.0.1:9"_s;
    bool readerHangs = false;
    FakeUpdateService* service = nullptr;
    std::unique_ptr<AppUpdateProvider> provider;

    ProviderFixture() { start(); }
    ~ProviderFixture() override
    {
        // A hung reader outlives the check that gave up on it; its day on
        // the fake clock passes with the test, so it ends here too.
        provider.reset();
        clock.advance(24 * hour);
    }

    /// A new holder on the same preferences and clock, as after a restart.
    void start()
    {
        // The old holder is disposed before it is dropped, so its work ends before the new holder
        // starts.
        if (provider) {
            provider->dispose();
            provider.reset();
        }
        // The holder owns the service. service keeps a raw pointer for scripting, which stays
        // valid only until the next start.
        auto owned = std::make_unique<FakeUpdateService>(cacheDir.path(), host);
        service = owned.get();
        provider = std::make_unique<AppUpdateProvider>(
            std::move(owned), UpdateTarget{u"linux"_s, u"x64"_s}, clock, preferences,
            [this]() -> QCoro::Task<AppVersion> {
                if (readerHangs) {
                    co_await clock.sleep(24 * hour);
                }
                co_return AppVersion::parse(installed);
            },
            10s);
        runTask(provider->initialize());
    }

    // Each queued answer is used by one service check, in order.
    void answer(const UpdateRelease& release) { service->checkAnswers.emplace_back(release); }
    void answerFailure(std::exception_ptr error) { service->checkAnswers.emplace_back(error); }
    void check(bool manual = false) { runTask(provider->check(manual)); }
    std::optional<QString> message() const { return provider->message(); }
};

TEST_F(ProviderFixture, ChecksAreDueSixHoursAfterSuccessAndOneAfterFailureAcrossRestarts)
{
    // A fresh installation checks at once.
    answer(releaseOf(u"1.2.3"_s));
    check();
    EXPECT_EQ(service->checks, 1);
    EXPECT_EQ(provider->phase(), UpdatePhase::available);
    EXPECT_TRUE(provider->showBanner());
    // A success stores the next check time as the wall clock plus six hours and caches the
    // manifest.
    EXPECT_EQ(preferences.getInt(AppUpdateProvider::nextCheckKey), clock.wallMs() + 6 * hour);
    EXPECT_TRUE(preferences.contains(AppUpdateProvider::manifestKey));

    // After a restart the cached release is back without a check, and the
    // next check waits for its time.
    start();
    EXPECT_EQ(provider->phase(), UpdatePhase::available);
    EXPECT_EQ(provider->release()->key(), releaseOf(u"1.2.3"_s).key());
    // One millisecond before the stored time, nothing is asked. At exactly that time the check
    // runs.
    clock.advance(6 * hour - 1);
    check();
    EXPECT_EQ(service->checks, 0);
    clock.advance(1);
    answerFailure(std::make_exception_ptr(std::runtime_error("socket closed")));
    check();
    EXPECT_EQ(service->checks, 1);
    EXPECT_EQ(provider->phase(), UpdatePhase::failed);
    EXPECT_EQ(message(), u"暂时无法检查更新，请确认网络后重试"_s);
    EXPECT_TRUE(provider->showBanner()) << "a failed check keeps the known release";

    start();
    clock.advance(hour - 1);
    check();
    EXPECT_EQ(service->checks, 0);
    clock.advance(1);
    // An UpdateFailure's own text becomes the message, while other exceptions, such as the
    // runtime_error above, get a fixed network text.
    answerFailure(std::make_exception_ptr(UpdateFailure(u"更新清单过大"_s)));
    check();
    EXPECT_EQ(service->checks, 1);
    EXPECT_EQ(message(), u"更新清单过大"_s);
}

TEST_F(ProviderFixture, WhenAStoredNextCheckIsDue)
{
    struct Case {
        qint64 aheadMs;
        bool due;
    };
    // A stored time at or before now is due, and one up to six hours ahead waits. One more than
    // six hours ahead cannot come from this schedule, so it is due at once.
    const Case cases[] = {
        {-1, true},
        {0, true},
        {1, false},
        {6 * hour, false},
        {6 * hour + 1, true}, // written by a clock that ran ahead
        {1000 * hour, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aheadMs);
        preferences.setInt(AppUpdateProvider::nextCheckKey, clock.wallMs() + c.aheadMs);
        start();
        answer(releaseOf(u"1.2.3"_s));
        check();
        EXPECT_EQ(service->checks, c.due ? 1 : 0);
    }
}

TEST_F(ProviderFixture, AutomaticSwitchAndManualChecks)
{
    // Turning automatic off is stored. Automatic checks are then skipped, while a manual check
    // still asks the service.
    runTask(provider->setAutomatic(false));
    EXPECT_EQ(preferences.getBool(AppUpdateProvider::automaticKey), false);
    check();
    EXPECT_EQ(service->checks, 0);
    answer(releaseOf(u"1.0.0"_s));
    check(true);
    EXPECT_EQ(service->checks, 1);
    EXPECT_EQ(provider->phase(), UpdatePhase::current);
    EXPECT_EQ(message(), u"当前已是最新版本"_s);
    EXPECT_FALSE(provider->showBanner());

    start();
    EXPECT_FALSE(provider->automatic());
    clock.advance(7 * hour);
    answer(releaseOf(u"0.9.0"_s));
    runTask(provider->setAutomatic(true)); // switching on runs a due check
    EXPECT_EQ(service->checks, 1);
    // An answer older than the installed 1.0.0 is reported and not kept as the release.
    EXPECT_EQ(message(), u"当前安装版本高于公开版本（0.9.0），无需降级"_s);
    EXPECT_FALSE(provider->release());
}

TEST_F(ProviderFixture, IgnoreSurvivesRestartsAndAManualCheckClearsItForTheRun)
{
    answer(releaseOf(u"1.2.3"_s));
    check();
    // ignore stores the release key and hides the banner. After a restart the phase stays
    // available, but the banner stays hidden.
    runTask(provider->ignore());
    EXPECT_FALSE(provider->showBanner());
    EXPECT_EQ(preferences.getString(AppUpdateProvider::ignoredKey), releaseOf(u"1.2.3"_s).key());

    start();
    EXPECT_EQ(provider->phase(), UpdatePhase::available);
    EXPECT_FALSE(provider->showBanner());

    answer(releaseOf(u"1.2.3"_s));
    // A manual check shows the banner for this run only. The stored ignore key remains, so the
    // next restart hides the banner again.
    check(true);
    EXPECT_TRUE(provider->showBanner());
    EXPECT_TRUE(preferences.contains(AppUpdateProvider::ignoredKey)) << "the stored ignore stays";

    start();
    EXPECT_FALSE(provider->showBanner());

    // A release with another key shows the banner again.
    clock.advance(7 * hour);
    answer(releaseOf(u"1.2.4"_s));
    check();
    EXPECT_TRUE(provider->showBanner());
}

TEST_F(ProviderFixture, CachedReleaseIsReadOnlyWhenSmallAndNewer)
{
    const QString cached = QString::fromStdString(releaseOf(u"1.2.3"_s).toManifest().dump());
    struct Case {
        QString text;
        QString installed;
        UpdatePhase phase;
    };
    // Rows are a newer cached release, one equal to the installed version, one padded with spaces
    // to exactly 131 072 characters, one at 131 073, and broken JSON. Only a newer release within
    // the size limit restores the available phase.
    const Case cases[] = {
        {cached, u"1.0.0"_s, UpdatePhase::available},
        {cached, u"1.2.3"_s, UpdatePhase::idle},
        {cached + QString(131072 - cached.size(), u' '), u"1.0.0"_s, UpdatePhase::available},
        {cached + QString(131073 - cached.size(), u' '), u"1.0.0"_s, UpdatePhase::idle},
        {u"{"_s, u"1.0.0"_s, UpdatePhase::idle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        preferences.setString(AppUpdateProvider::manifestKey, c.text);
        installed = c.installed;
        start();
        EXPECT_EQ(provider->phase(), c.phase);
        EXPECT_EQ(provider->showBanner(), c.phase == UpdatePhase::available);
    }
}

TEST_F(ProviderFixture, ACachedReleaseFromAHostWithCapitalsSurvivesARestart)
{
    // A host with capital letters must still let the cached release be read back after a restart
    // under the same key.
    host = u"Updates.Tessivo.Test:9"_s;
    start();
    FakeUpdateRelease fake;
    fake.host = host;
    answer(fake.release());
    check();
    ASSERT_EQ(provider->phase(), UpdatePhase::available);

    start();
    EXPECT_EQ(provider->phase(), UpdatePhase::available);
    ASSERT_TRUE(provider->release());
    EXPECT_EQ(provider->release()->key(), fake.release().key());
    EXPECT_TRUE(provider->showBanner());
}

TEST_F(ProviderFixture, DownloadCancelAndFailure)
{
    answer(releaseOf(u"1.2.3"_s));
    check();
    QSignalSpy changes(provider.get(), &AppUpdateProvider::changed);

    // holdDownloads keeps the first download running, so a second call is refused and the service
    // sees one download.
    service->holdDownloads = true;
    auto running = provider->download();
    EXPECT_EQ(provider->phase(), UpdatePhase::downloading);
    EXPECT_EQ(provider->receivedBytes(), 4);
    runTask(provider->download()); // busy: refused
    EXPECT_EQ(service->downloads, 1);
    // Cancelling returns to available with no package file and the cancel message.
    provider->cancelDownload();
    runTask(std::move(running));
    EXPECT_EQ(provider->phase(), UpdatePhase::available);
    EXPECT_EQ(message(), u"下载已取消"_s);
    EXPECT_FALSE(provider->packageFile());

    service->holdDownloads = false;
    service->downloadFailure = std::make_exception_ptr(UpdateFailure(u"安装包校验失败，请重新下载"_s));
    runTask(provider->download());
    EXPECT_EQ(provider->phase(), UpdatePhase::failed);
    EXPECT_EQ(message(), u"安装包校验失败，请重新下载"_s);
    service->downloadFailure = std::make_exception_ptr(std::runtime_error("reset"));
    runTask(provider->download());
    EXPECT_EQ(message(), u"下载失败，请检查网络后重新下载"_s);
    EXPECT_TRUE(provider->showBanner());

    // With no failure scripted, the download ends ready with a package file that exists on disk.
    service->downloadFailure = nullptr;
    runTask(provider->download());
    EXPECT_EQ(provider->phase(), UpdatePhase::ready);
    EXPECT_EQ(message(), u"安装包已下载并通过校验"_s);
    ASSERT_TRUE(provider->packageFile());
    EXPECT_TRUE(QFileInfo::exists(*provider->packageFile()));
    EXPECT_GT(changes.count(), 6);
}

TEST_F(ProviderFixture, ACheckKeepsThePackageOfTheSameReleaseOnly)
{
    // A manual check finding the same release keeps the ready package. The same version with other
    // bytes removes the package and its directory and goes back to available.
    answer(releaseOf(u"1.2.3"_s));
    check();
    runTask(provider->download());
    const QString first = *provider->packageFile();

    answer(releaseOf(u"1.2.3"_s));
    check(true);
    EXPECT_EQ(provider->phase(), UpdatePhase::ready);
    EXPECT_EQ(provider->packageFile(), first);
    EXPECT_TRUE(QFileInfo::exists(first));

    answer(releaseOf(u"1.2.3"_s, "other bytes")); // same version, another package
    check(true);
    EXPECT_EQ(provider->phase(), UpdatePhase::available);
    EXPECT_FALSE(provider->packageFile());
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(first).absolutePath()));

    // A download while a check runs does nothing.
    service->holdChecks = true;
    auto checking = provider->check(true);
    runTask(provider->download());
    EXPECT_EQ(service->downloads, 1);
    answer(releaseOf(u"1.2.3"_s, "other bytes"));
    service->release();
    runTask(std::move(checking));
}

TEST_F(ProviderFixture, InstallIsRefusedDuringASessionAndReportsTheHandOver)
{
    answer(releaseOf(u"1.2.3"_s));
    check();
    runTask(provider->download());

    // Installing while a session runs is refused, leaving the phase at ready and no installer
    // started.
    runTask(provider->install(true));
    EXPECT_EQ(message(), u"请先结束远程会话，再安装更新"_s);
    EXPECT_EQ(provider->phase(), UpdatePhase::ready);
    EXPECT_TRUE(service->installerFiles.isEmpty());

    struct Case {
        std::variant<QString, std::exception_ptr> answer;
        UpdatePhase phase;
        QString message;
        bool permission;
    };
    // Each row feeds one installer answer. Known words map to a phase and message, and
    // permission_required keeps ready and sets permissionRequired. An unknown word fails, and an
    // UpdateFailure's text passes through while other exceptions get a fixed text.
    const Case cases[] = {
        {u"opened"_s, UpdatePhase::handedOff,
         u"已打开安装包，请在系统的软件包安装程序中完成安装，再重新打开Tessivo"_s, false},
        {u"permission_required"_s, UpdatePhase::ready, u"请允许Tessivo安装应用，返回后再次点击安装"_s, true},
        {u"store"_s, UpdatePhase::handedOff, u"已打开 App Store，请在商店完成更新"_s, false},
        {u"later"_s, UpdatePhase::failed, u"无法打开系统安装程序"_s, false},
        {std::make_exception_ptr(UpdateFailure(u"安装包已损坏或被移除，请重新下载"_s)),
         UpdatePhase::failed, u"安装包已损坏或被移除，请重新下载"_s, false},
        {std::make_exception_ptr(std::runtime_error("cannot start")), UpdatePhase::failed,
         u"无法安装更新，请重新下载后重试"_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        service->installerAnswer = c.answer;
        runTask(provider->install(false));
        EXPECT_EQ(provider->phase(), c.phase);
        EXPECT_EQ(message(), c.message);
        EXPECT_EQ(provider->permissionRequired(), c.permission);
    }
    // The installer was handed the holder's package file.
    EXPECT_EQ(service->installerFiles.last(), provider->packageFile());

    // A Linux package opens in the package installer; a Mac one is dragged
    // into the Applications folder.
    EXPECT_EQ(AppUpdateProvider::openedPackageText(u"macos"_s),
              u"已打开安装包，请将Tessivo拖入「应用程序」并替换旧版，再重新打开"_s);
    EXPECT_EQ(AppUpdateProvider::openedPackageText(u"linux"_s),
              u"已打开安装包，请在系统的软件包安装程序中完成安装，再重新打开Tessivo"_s);

    // A failure to open the install settings leaves only the message telling the user to allow
    // installs in system settings.
    service->installSettingsFailure = std::make_exception_ptr(std::runtime_error("no settings"));
    runTask(provider->openInstallSettings());
    EXPECT_EQ(message(), u"无法打开设置，请在系统设置中允许Tessivo安装应用"_s);
}

TEST_F(ProviderFixture, AnInstalledVersionThatIsNotReadInTimeFailsTheCheck)
{
    // With the reader hanging, 10 s of clock time ends the check as failed before the service is
    // asked.
    readerHangs = true;
    start();
    answer(releaseOf(u"1.2.3"_s));
    auto checking = provider->check();
    EXPECT_EQ(provider->phase(), UpdatePhase::checking);
    clock.advance(10'000);
    runTask(std::move(checking));
    EXPECT_EQ(provider->phase(), UpdatePhase::failed);
    EXPECT_EQ(message(), u"无法读取当前版本，请重试"_s);
    EXPECT_EQ(service->checks, 0);
}

TEST_F(ProviderFixture, DisposalEndsNotificationsAndDropsLateResults)
{
    service->holdChecks = true;
    auto checking = provider->check();
    QSignalSpy changes(provider.get(), &AppUpdateProvider::changed);
    // Disposing before the held check ends means the late answer raises no changed signal and is
    // not cached. The service is disposed once, and a later download never reaches it.
    provider->dispose();
    answer(releaseOf(u"1.2.3"_s));
    service->release();
    runTask(std::move(checking));
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(service->disposals, 1);
    EXPECT_FALSE(preferences.contains(AppUpdateProvider::manifestKey));
    runTask(provider->download());
    EXPECT_EQ(service->downloads, 0);
}

} // namespace
