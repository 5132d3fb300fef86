/*
 * Tests package download and the installer opener against a real TLS loopback server through
 * `QtHttpClientFactory`, so chunked bodies, trickled replies and stalls pass through real HTTP
 * handling. `download` streams the package into a `.part` file in a fresh cache folder, checks its
 * size and content against the release, and hands back the file under its final name. A failed or
 * cancelled download removes its folder. `openInstaller` checks the file again and runs the
 * platform opener through `RecordingProcessRunner`. Two tests watch the head and idle deadlines,
 * one with a fake clock that the test advances by hand.
 */
#include "models/update_cancelled.h"
#include "models/update_failure.h"
#include "platform/qt_http_client_factory.h"
#include "services/app_update_service.h"

#include "support/async_test_helpers.h"
#include "support/fake_clock.h"
#include "support/fake_method_channel.h"
#include "support/fake_update_release.h"
#include "support/loopback_server.h"
#include "support/recording_process_runner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

// A fixed 200,000-byte body, built the same way on every run. It spans four 64 KiB hash chunks,
// since 3 × 65,536 = 196,608 < 200,000.
QByteArray packageBytes()
{
    QByteArray bytes;
    for (int i = 0; i < 200'000; ++i) {
        bytes.append(static_cast<char>(i * 7 % 251));
    }
    return bytes;
}

// Wraps the body in one chunk plus the closing zero chunk, with no `Content-Length`, so the client
// cannot learn the size from the head. For example, 200,004 bytes are announced as hex 30d44.
QByteArray chunked(const QByteArray& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
           "Transfer-Encoding: chunked\r\n\r\n" +
           QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n";
}

struct DownloadFixture : ::testing::Test {
    QTemporaryDir cacheDir;
    // Serves over TLS; the client factory trusts the server's CA certificates.
    LoopbackServer server{LoopbackServer::Security::Tls};
    QtHttpClientFactory http{LoopbackServer::caCertificates()};
    RecordingProcessRunner processes;
    FakeMethodChannel channel{channels::appUpdate};
    FakeClock clock;
    FakeUpdateRelease fake;
    std::unique_ptr<AppUpdateService> service;
    QString path;

    // Points the release host at the server's port and shortens the limits: a 2 s head, a 300 ms
    // idle gap, and 64 KiB hash chunks.
    void SetUp() override
    {
        ASSERT_TRUE(server.listen()) << server.errorString().toStdString();
        fake.host = u"127.0.0.1:%1"_s.arg(server.port());
        fake.package = packageBytes();
        path = u"/tessivo/dl/"_s + fake.fileName();
        AppUpdateLimits limits;
        limits.headers = 2s;
        limits.downloadIdle = 300ms;
        limits.hashChunkBytes = 64 * 1024;
        service = std::make_unique<AppUpdateService>(http, processes, channel, cacheDir.path(),
                                                     fake.host, limits);
    }

    /// A service with the system's limits whose head and idle watch runs on
    /// `watchClock`.
    std::unique_ptr<AppUpdateService> serviceWatchedBy(const Clock& watchClock)
    {
        return std::make_unique<AppUpdateService>(http, processes, channel, cacheDir.path(),
                                                  fake.host, AppUpdateLimits{},
                                                  AppUpdateService::UrlOpener{}, watchClock);
    }

    // Lists every `download-*` entry in the cache, including files and links; an empty list means
    // a download left nothing behind.
    QStringList downloadFolders() const
    {
        return QDir(cacheDir.path() + u"/tessivo-updates"_s)
            .entryList({u"download-*"_s}, QDir::AllEntries | QDir::NoDotAndDotDot);
    }

    QString download(QList<qint64>* progress = nullptr)
    {
        // Progress is recorded only when the caller passes a list.
        AppUpdateService::Progress report = [progress](qint64 received) {
            if (progress) {
                progress->append(received);
            }
        };
        return runTask(service->download(fake.release(), std::move(report)));
    }
};

const QString downloadFeedPath = u"/tessivo/releases.json"_s;

/// Runs `task` to its end in the background; `out` is set when it ends
/// (null on success).
QCoro::Task<> settle(QCoro::Task<> task, std::optional<std::exception_ptr>& out)
{
    try {
        co_await std::move(task);
        out = nullptr;
    } catch (...) {
        out = std::current_exception();
    }
}

QCoro::Task<> checkOnly(AppUpdateService& service, UpdateTarget target)
{
    co_await service.check(target);
}

QCoro::Task<> downloadOnly(AppUpdateService& service, UpdateRelease release,
                           AppUpdateService::Progress progress)
{
    co_await service.download(release, progress);
}

// Gives an `UpdateFailure`'s message or another exception's `what()` text, so a case can compare
// texts whatever the error type.
QString failureText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const UpdateFailure& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

TEST_F(DownloadFixture, StreamsTheVerifiedPackageUnderItsFinalName)
{
    // Sends the 200,000 bytes as four 50,000-byte pieces 5 ms apart, so progress is reported more
    // than once.
    server.trickle(path, 200, fake.package, 50'000, 5ms);
    QList<qint64> progress;
    const QString file = download(&progress);

    EXPECT_EQ(QFileInfo(file).fileName(), u"Tessivo-1.2.3-linux-x64.deb"_s);
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), fake.package);
    // The folder holds only the final file; the `.part` name has been replaced.
    EXPECT_EQ(QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files), QStringList{QFileInfo(file).fileName()})
        << "no .part file is left";
    EXPECT_EQ(downloadFolders().size(), 1);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), fake.package.size());
    // Progress never goes backwards and ends at the full 200,000 bytes.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    ASSERT_EQ(server.requestsTo(path).size(), 1);
    EXPECT_EQ(server.requestsTo(path).first().header("accept-encoding"), "identity");

    // The verified package is handed to the system's opener as one argument.
    EXPECT_EQ(runTask(service->openInstaller(fake.release(), file)), u"opened"_s);
    ASSERT_EQ(processes.runs().size(), 1);
    // A Linux target opens with `xdg-open`, with the path as its only argument.
    EXPECT_EQ(processes.runs().first().program, u"xdg-open"_s);
    EXPECT_EQ(processes.runs().first().arguments, QStringList{file});
}

TEST_F(DownloadFixture, FailuresLeaveNothingOnDisk)
{
    struct Case {
        const char* name;
        std::function<void()> serve;
        const char* failure; // nullptr: a time-out, not an UpdateFailure
    };
    // Same length as the package but a different last byte, so only the content check can catch
    // it. `shorter` is one byte short.
    QByteArray lastByteDiffers = fake.package;
    lastByteDiffers[lastByteDiffers.size() - 1] = 'X';
    const QByteArray shorter = fake.package.left(fake.package.size() - 1);
    // Cases: a declared length of 199,999 is refused as a size mismatch. A chunked body that runs
    // past the release size is refused as too large. A chunked body one byte short is caught only
    // when verified. A redirect or a 404 means the service is unavailable. An HTML page is
    // refused. A body that stops after 1,000 bytes times out under the 300 ms idle limit.
    const Case cases[] = {
        {"declared length differs",
         [&] { server.answer(path, 200, shorter); }, "安装包大小不匹配，请重新检查更新"},
        {"body longer than the release",
         [&] {
             server.route(path, [body = fake.package + "more"](const LoopbackRequest&, LoopbackResponder r) {
                 r.replyRaw(chunked(body));
             });
         },
         "安装包大小超出预期"},
        {"last byte differs", [&] { server.answer(path, 200, lastByteDiffers); },
         "安装包校验失败，请重新下载"},
        {"body shorter without a declared length",
         [&] {
             server.route(path, [shorter](const LoopbackRequest&, LoopbackResponder r) {
                 r.replyRaw(chunked(shorter));
             });
         },
         "安装包校验失败，请重新下载"},
        {"301 to the same file",
         [&] { server.redirect(path, server.url(path), 301); }, "更新服务暂不可用，请稍后重试"},
        {"404", [&] { server.answer(path, 404, "missing"); }, "更新服务暂不可用，请稍后重试"},
        {"html", [&] { server.answer(path, 200, "<html></html>", {{"Content-Type", "text/html"}}); },
         "更新服务返回了无效内容"},
        {"stalled body",
         [&] {
             server.route(path, [this](const LoopbackRequest&, LoopbackResponder r) {
                 // The head promises the full size, but only the first 1,000 bytes follow.
                 r.replyRaw("HTTP/1.1 200 OK\r\nContent-Length: " +
                                QByteArray::number(fake.package.size()) + "\r\n\r\n" +
                                fake.package.left(1000),
                            false);
             });
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.serve();
        try {
            download();
            ADD_FAILURE() << "accepted";
        } catch (const UpdateFailure& e) {
            EXPECT_TRUE(c.failure) << e.message().toStdString();
            if (c.failure) {
                EXPECT_EQ(e.message(), QString::fromUtf8(c.failure));
            }
        } catch (const HttpError& e) {
            EXPECT_FALSE(c.failure) << e.what();
            EXPECT_EQ(e.kind(), HttpError::Kind::TimedOut);
        }
        // Every failure, the time-out included, leaves no download folder.
        EXPECT_TRUE(downloadFolders().isEmpty());
    }
}

TEST_F(DownloadFixture, CancelAndASecondDownload)
{
    // 10,000-byte pieces 20 ms apart make twenty pieces over about 400 ms, long enough for the
    // second call to arrive while the first is still running.
    server.trickle(path, 200, fake.package, 10'000, 20ms);
    std::optional<std::exception_ptr> first;
    QString firstFile;
    AppUpdateService::Progress report = [](qint64) {};
    // The coroutine runs until its first wait, then returns control, so the next line starts while
    // the first download is under way.
    [](AppUpdateService& s, UpdateRelease r, AppUpdateService::Progress p, QString& file,
       std::optional<std::exception_ptr>& out) -> QCoro::Task<> {
        try {
            file = co_await s.download(r, p);
            out = nullptr;
        } catch (...) {
            out = std::current_exception();
        }
    }(*service, fake.release(), report, firstFile, first);

    // A second download while one runs fails at once and leaves it alone.
    const auto refused = runTaskExpectingError<UpdateFailure>(service->download(fake.release()));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message(), u"已有下载正在进行"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.has_value(); }, 10'000));
    // The first download finished without error despite the refused second call.
    EXPECT_FALSE(*first);
    EXPECT_TRUE(QFileInfo::exists(firstFile));

    // Cancel in the middle of the body.
    bool cancelled = false;
    // Cancels on the first progress report, and only once.
    AppUpdateService::Progress cancelMidway = [&](qint64) {
        if (!cancelled) {
            cancelled = true;
            service->cancelDownload();
        }
    };
    const auto cancel = runTaskExpectingError<UpdateCancelled>(
        service->download(fake.release(), std::move(cancelMidway)));
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->message(), u"下载已取消"_s);
    // The cancelled download's folder is removed; only the first download's folder remains.
    EXPECT_EQ(downloadFolders().size(), 1) << "only the first, finished package";
}

TEST_F(DownloadFixture, APackageChangedOnDiskIsNeverOpened)
{
    server.answer(path, 200, fake.package);
    const QString file = download();
    // The opener exits with status 4; a non-zero exit is reported as a failure to open.
    processes.respond(u"xdg-open"_s, RecordingProcessRunner::exited(4));
    const auto failedOpen =
        runTaskExpectingError<UpdateFailure>(service->openInstaller(fake.release(), file));
    ASSERT_TRUE(failedOpen);
    EXPECT_EQ(failedOpen->message(), u"无法打开安装包，请重新下载"_s);
    // Clears the record so the final check sees only runs started by the cases.
    processes.clearRuns();

    struct Case {
        const char* name;
        std::function<void()> change;
        std::optional<QString> file;
        QString failure;
    };
    // The cases act on the same file in turn. It is cut one byte short, then rewritten to full
    // length with other bytes, then moved aside with a link put in its place, then removed. A
    // missing path asks for a download first. Each must be refused before the opener runs.
    const Case cases[] = {
        {"no file", [] {}, std::nullopt, u"请先下载安装包"_s},
        {"truncated",
         [&] { QFile(file).resize(fake.package.size() - 1); }, file, u"安装包已损坏或被移除，请重新下载"_s},
        {"same size, other bytes",
         [&] {
             QFile f(file);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             f.write(QByteArray(fake.package.size(), 'z'));
         },
         file, u"安装包已损坏或被移除，请重新下载"_s},
        {"replaced by a link",
         [&] {
             QFile(file).rename(file + u".real"_s);
             QFile::link(file + u".real"_s, file);
         },
         file, u"安装包已损坏或被移除，请重新下载"_s},
        {"removed", [&] { QFile::remove(file); }, file, u"安装包已损坏或被移除，请重新下载"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        const auto error =
            runTaskExpectingError<UpdateFailure>(service->openInstaller(fake.release(), c.file));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message(), c.failure);
    }
    // No case reached the opener.
    EXPECT_TRUE(processes.runs().isEmpty());
}

TEST_F(DownloadFixture, MacPackagesGoToTheSystemOpener)
{
    FakeUpdateRelease mac = fake;
    // A macOS arm64 target gets a `.dmg` name and opens with `/usr/bin/open`.
    mac.target = UpdateTarget{u"macos"_s, u"arm64"_s};
    server.answer(u"/tessivo/dl/"_s + mac.fileName(), 200, mac.package);
    const QString file = runTask(service->download(mac.release()));
    EXPECT_EQ(QFileInfo(file).fileName(), u"Tessivo-1.2.3-macos-arm64.dmg"_s);
    EXPECT_EQ(runTask(service->openInstaller(mac.release(), file)), u"opened"_s);
    ASSERT_EQ(processes.runs().size(), 1);
    EXPECT_EQ(processes.runs().first().program, u"/usr/bin/open"_s);
    EXPECT_EQ(processes.runs().first().arguments, QStringList{file});
}

TEST_F(DownloadFixture, StaleDownloadFoldersGoAtStart)
{
    server.answer(path, 200, fake.package);
    const QString kept = download();
    // Creates a stray `download-leftover` folder. Building a new service then removes every
    // download folder, including the one holding the finished package.
    ASSERT_TRUE(QDir().mkpath(cacheDir.path() + u"/tessivo-updates/download-leftover"_s));
    AppUpdateService restarted{http, processes, channel, cacheDir.path(), fake.host};
    EXPECT_TRUE(downloadFolders().isEmpty());
    Q_UNUSED(kept);
}

// A reply is judged by its head, before any body byte, and the idle watch
// starts at that head; both for the feed and for a package.
TEST_F(DownloadFixture, AnHtmlPageIsRefusedByItsHeadWhateverItsSize)
{
    // Uses the real clock and the default limits, so the page is judged as replies arrive.
    const auto localService = serviceWatchedBy(Clock::system());
    // 6 + 299,987 + 7 = 300,000 bytes. `sameSize` matches the package's 200,000 bytes, so size
    // alone cannot give the page away.
    const QByteArray big = "<html>" + QByteArray(300'000 - 13, 'x') + "</html>";
    const QByteArray sameSize = "<html>" + QByteArray(fake.package.size() - 13, 'x') + "</html>";
    const struct {
        const char* name;
        bool feed;
        QByteArray page;
    } cases[] = {
        {"feed, 300,000 bytes trickled", true, big},
        {"package, 300,000 bytes trickled", false, big},
        {"package, as long as the release", false, sameSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString address = c.feed ? downloadFeedPath : path;
        // Trickled 20,000 bytes at a time with an HTML type. Refusal comes from the head, so
        // progress is never reported.
        server.route(address, [page = c.page](const LoopbackRequest&, LoopbackResponder r) {
            r.replyTrickling(200, page, 20'000, 5ms, {{"Content-Type", "text/html; charset=utf-8"}});
        });
        QList<qint64> written;
        std::optional<std::exception_ptr> outcome;
        if (c.feed) {
            settle(checkOnly(*localService, fake.target), outcome);
        } else {
            settle(downloadOnly(*localService, fake.release(), [&](qint64 n) { written << n; }), outcome);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 10'000));
        ASSERT_TRUE(*outcome) << "accepted";
        EXPECT_EQ(failureText(*outcome), u"更新服务返回了无效内容"_s);
        EXPECT_TRUE(written.isEmpty()) << "no byte of the page reached the partial file";
        EXPECT_TRUE(downloadFolders().isEmpty());
    }
}

TEST_F(DownloadFixture, IdleLimitsRunFromTheHead)
{
    // A fake clock whose deadlines the test reads and moves by hand.
    const auto localService = serviceWatchedBy(clock);
    const struct {
        const char* name;
        bool feed;
        qint64 idleMs;
    } cases[] = {
        {"feed", true, 15'000},
        {"package", false, 30'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString address = c.feed ? downloadFeedPath : path;
        // The head, then nothing.
        const QByteArray length = QByteArray::number(c.feed ? 1000 : fake.package.size());
        // Sends only the head; no body byte ever follows.
        server.route(address, [length](const LoopbackRequest&, LoopbackResponder r) {
            r.replyRaw("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                       "Content-Length: " + length + "\r\n\r\n",
                       false);
        });
        std::optional<std::exception_ptr> outcome;
        if (c.feed) {
            settle(checkOnly(*localService, fake.target), outcome);
        } else {
            settle(downloadOnly(*localService, fake.release(), {}), outcome);
        }
        // Until the head the watch runs for the head limit; from the head on,
        // for the idle limit alone.
        const qint64 start = clock.monotonicMs();
        // Before the head arrives, the deadline is the 20,000 ms head limit counted from the
        // start.
        EXPECT_EQ(clock.nextDeadline(), start + 20'000);
        // The fake clock has not moved, so the head arrives at `start`. The deadline becomes
        // `start` plus the idle limit alone, not the rest of the head limit.
        ASSERT_TRUE(QTest::qWaitFor([&] { return clock.nextDeadline() == start + c.idleMs; }, 5'000))
            << "the head did not start the idle watch";
        // One millisecond short of the idle limit, nothing has ended; the last millisecond must
        // end the task with `TimedOut`.
        clock.advance(c.idleMs - 1);
        EXPECT_FALSE(outcome.has_value());
        clock.advance(1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 5'000));
        ASSERT_TRUE(*outcome);
        try {
            std::rethrow_exception(*outcome);
        } catch (const HttpError& e) {
            EXPECT_EQ(e.kind(), HttpError::Kind::TimedOut);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        EXPECT_TRUE(downloadFolders().isEmpty());
    }
}

} // namespace
