// How the update service judges a reply from the update host: by its head,
// before any body byte, and with the idle watch starting at that head.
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
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

const QString feedPath = u"/tessivo/releases.json"_s;

struct ReplyFixture : ::testing::Test {
    QTemporaryDir cacheDir;
    LoopbackServer server{LoopbackServer::Security::Tls};
    QtHttpClientFactory http{LoopbackServer::caCertificates()};
    RecordingProcessRunner processes;
    FakeMethodChannel channel{channels::appUpdate};
    FakeClock clock;
    FakeUpdateRelease fake;
    QString packagePath;

    void SetUp() override
    {
        ASSERT_TRUE(server.listen()) << server.errorString().toStdString();
        fake.host = u"127.0.0.1:%1"_s.arg(server.port());
        fake.package = QByteArray(200'000, 'p');
        packagePath = u"/tessivo/dl/"_s + fake.fileName();
    }

    /// A service with the system's limits; its head and idle watch runs on
    /// `watchClock`.
    std::unique_ptr<AppUpdateService> makeService(const Clock& watchClock)
    {
        return std::make_unique<AppUpdateService>(http, processes, channel, cacheDir.path(),
                                                  fake.host, AppUpdateLimits{},
                                                  AppUpdateService::UrlOpener{}, watchClock);
    }

    QStringList downloadFolders() const
    {
        return QDir(cacheDir.path() + u"/tessivo-updates"_s)
            .entryList({u"download-*"_s}, QDir::AllEntries | QDir::NoDotAndDotDot);
    }
};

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

} // namespace

TEST_F(ReplyFixture, AnHtmlPageIsRefusedByItsHeadWhateverItsSize)
{
    const auto service = makeService(Clock::system());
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
        const QString path = c.feed ? feedPath : packagePath;
        server.route(path, [page = c.page](const LoopbackRequest&, LoopbackResponder r) {
            r.replyTrickling(200, page, 20'000, 5ms, {{"Content-Type", "text/html; charset=utf-8"}});
        });
        QList<qint64> written;
        std::optional<std::exception_ptr> outcome;
        if (c.feed) {
            settle(checkOnly(*service, fake.target), outcome);
        } else {
            settle(downloadOnly(*service, fake.release(), [&](qint64 n) { written << n; }), outcome);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 10'000));
        ASSERT_TRUE(*outcome) << "accepted";
        EXPECT_EQ(failureText(*outcome), u"更新服务返回了无效内容"_s);
        EXPECT_TRUE(written.isEmpty()) << "no byte of the page reached the partial file";
        EXPECT_TRUE(downloadFolders().isEmpty());
    }
}

TEST_F(ReplyFixture, IdleLimitsRunFromTheHead)
{
    const auto service = makeService(clock);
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
        const QString path = c.feed ? feedPath : packagePath;
        // The head, then nothing.
        const QByteArray length = QByteArray::number(c.feed ? 1000 : fake.package.size());
        server.route(path, [length](const LoopbackRequest&, LoopbackResponder r) {
            r.replyRaw("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                       "Content-Length: " + length + "\r\n\r\n",
                       false);
        });
        std::optional<std::exception_ptr> outcome;
        if (c.feed) {
            settle(checkOnly(*service, fake.target), outcome);
        } else {
            settle(downloadOnly(*service, fake.release(), {}), outcome);
        }
        // Until the head the watch runs for the head limit; from the head on,
        // for the idle limit alone.
        const qint64 start = clock.monotonicMs();
        EXPECT_EQ(clock.nextDeadline(), start + 20'000);
        ASSERT_TRUE(QTest::qWaitFor([&] { return clock.nextDeadline() == start + c.idleMs; }, 5'000))
            << "the head did not start the idle watch";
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
