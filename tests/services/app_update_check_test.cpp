/*
 * Tests the update check. `AppUpdateService::check` fetches the release feed from the fake host
 * and parses the entry for the fake target. `FakeHttpClientFactory` scripts replies by method and
 * path, and records each request, its client options and whether its client was force-closed. The
 * fixture shortens the head and check-idle limits to 40 ms so a stalled feed ends quickly. Bad
 * replies fail in three ways: status, type or size problems as `UpdateFailure` with a user-facing
 * text, manifest structure problems as `UpdateFormatError`, and stalls as `HttpError` `TimedOut`.
 */
#include "models/update_failure.h"
#include "models/update_format_error.h"
#include "services/app_update_service.h"

#include "support/async_test_helpers.h"
#include "support/fake_http_client_factory.h"
#include "support/fake_method_channel.h"
#include "support/fake_update_release.h"
#include "support/recording_process_runner.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

const QString feedPath = u"/tessivo/releases.json"_s;

// Members are built in declaration order, so `service` comes last and can use the fake HTTP
// factory, runner, channel, cache folder, host and the limits set just above it.
struct CheckFixture : ::testing::Test {
    QTemporaryDir cacheDir;
    FakeHttpClientFactory http;
    RecordingProcessRunner processes;
    FakeMethodChannel channel{channels::appUpdate};
    FakeUpdateRelease fake;
    // Only the head and check-idle limits change; the rest keep their defaults, such as the 10 s
    // connect limit checked below.
    AppUpdateLimits limits = [] {
        AppUpdateLimits l;
        l.headers = 40ms;
        l.checkIdle = 40ms;
        return l;
    }();
    AppUpdateService service{http, processes, channel, cacheDir.path(), fake.host, limits};

    QCoro::Task<UpdateRelease> check() { return service.check(fake.target); }
};

TEST_F(CheckFixture, ReadsTheFeedWithAGuardedRequest)
{
    fake.notes = {u"更快的连接"_s};
    // A reply typed `application/json` is accepted as a feed.
    http.answer("GET", feedPath, 200, fake.manifestText(), {{"Content-Type", "application/json"}});

    const UpdateRelease release = runTask(check());
    EXPECT_EQ(release.key(), fake.release().key());
    EXPECT_EQ(release.releaseNotes(), fake.notes);

    ASSERT_EQ(http.calls().size(), 1);
    const FakeHttpCall& call = http.calls().first();
    EXPECT_EQ(call.url, QUrl(u"https://127.0.0.1:9/tessivo/releases.json"_s));
    // The feed request asks for no content coding.
    EXPECT_EQ(call.header("accept-encoding"), "identity");
    EXPECT_EQ(call.clientOptions.connectLimit, 10s) << "from the default limits";
    // The client is force-closed even after a successful check, not kept open for reuse.
    EXPECT_TRUE(http.clientForceClosed(0));
}

TEST_F(CheckFixture, RefusesBadRepliesWithTheirOwnTexts)
{
    struct Case {
        const char* name;
        FakeHttpAnswer answer;
        const char* failure; // UpdateFailure text; nullptr: another error
    };
    const QByteArray manifest = fake.manifestText();
    // A redirect is not followed, even to the same URL. A non-200 status means the service is
    // unavailable. The content type is compared regardless of case, so `Text/HTML` is refused.
    // Over 131,072 bytes is refused, whether declared in `Content-Length` or counted in the body.
    // Bad UTF-8, bad JSON and TLS errors end in other error types.
    const Case cases[] = {
        {"301 to the same file",
         HttpResponse{301, {{"Location", "https://127.0.0.1:9/tessivo/releases.json"}}, {}, 0},
         "更新服务暂不可用，请稍后重试"},
        {"500", HttpResponse{500, {}, "oops", 0}, "更新服务暂不可用，请稍后重试"},
        {"html", HttpResponse{200, {{"Content-Type", "Text/HTML; charset=utf-8"}}, manifest, 0},
         "更新服务返回了无效内容"},
        {"declared too large", HttpResponse{200, {{"Content-Length", "131073"}}, manifest, 0},
         "更新清单过大"},
        {"body too large", HttpResponse{200, {}, QByteArray(131073, ' '), 0}, "更新清单过大"},
        {"not UTF-8", HttpResponse{200, {}, "{\"platforms\":[\"\xff\"]}", 0}, nullptr},
        {"not JSON", HttpResponse{200, {}, "{", 0}, nullptr},
        {"tls", HttpError(HttpError::Kind::Tls, u"untrusted"_s), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row replaces the route, so every check meets only this row's answer.
        http.route("GET", feedPath, [answer = c.answer](const FakeHttpCall&) { return answer; });
        try {
            runTask(check());
            ADD_FAILURE() << "accepted";
        } catch (const UpdateFailure& e) {
            // Fails the row if an `UpdateFailure` arrives where another error type was expected.
            EXPECT_TRUE(c.failure) << e.message().toStdString();
            if (c.failure) {
                EXPECT_EQ(e.message(), QString::fromUtf8(c.failure));
            }
        } catch (const std::exception& e) {
            EXPECT_FALSE(c.failure) << e.what();
        }
    }
    // The size limit sits exactly at 131,072 bytes.
    QByteArray padded = manifest;
    // Pads with JSON whitespace to exactly 131,072 bytes. The check still succeeds, so the limit
    // is inclusive: 131,072 passes and 131,073 fails.
    padded.append(QByteArray(131072 - manifest.size(), ' '));
    http.answer("GET", feedPath, 200, padded);
    EXPECT_EQ(runTask(check()).key(), fake.release().key());
}

TEST_F(CheckFixture, ManifestDefectsAreFormatErrors)
{
    // A top-level array instead of an object is a format error.
    http.answer("GET", feedPath, 200, "[]");
    const auto notObject = runTaskExpectingError<UpdateFormatError>(check());
    ASSERT_TRUE(notObject);
    EXPECT_EQ(notObject->message(), u"更新清单格式无效"_s);

    // A feed built for macOS has no entry for the fixture's own platform.
    FakeUpdateRelease other = fake;
    other.target.platform = u"macos"_s;
    http.answer("GET", feedPath, 200, other.manifestText());
    const auto noEntry = runTaskExpectingError<UpdateFormatError>(check());
    ASSERT_TRUE(noEntry);
    EXPECT_EQ(noEntry->message(), u"此平台暂无更新信息"_s);
}

TEST_F(CheckFixture, AStalledFeedTimesOutAndANewCheckClosesTheOld)
{
    // The request is held unanswered, so the 40 ms head limit must end the check with `TimedOut`
    // and close client 0.
    http.hold("GET", feedPath);
    const auto stalled = runTaskExpectingError<HttpError>(check());
    ASSERT_TRUE(stalled);
    EXPECT_EQ(stalled->kind(), HttpError::Kind::TimedOut);
    EXPECT_TRUE(http.clientForceClosed(0));

    // The second service is built with a 10 s head limit, so its first check stays pending instead
    // of timing out.
    limits.headers = 10s;
    AppUpdateService patient{http, processes, channel, cacheDir.path(), fake.host, limits};
    std::optional<std::exception_ptr> first;
    // The coroutine starts at once, runs until it waits on the held request, and stores its
    // outcome in `first`.
    [](AppUpdateService& s, UpdateTarget t, std::optional<std::exception_ptr>& out) -> QCoro::Task<> {
        try {
            co_await s.check(t);
            out = nullptr;
        } catch (...) {
            out = std::current_exception();
        }
    }(patient, fake.target, first);
    // Exactly one request is held: the first check's.
    EXPECT_EQ(http.heldCount(), 1);
    http.answer("GET", feedPath, 200, fake.manifestText());
    // A new check on the same service succeeds. It also ends the earlier check, whose client
    // (index 1, in creation order) is force-closed.
    EXPECT_EQ(runTask(patient.check(fake.target)).key(), fake.release().key());
    // Waits up to 2 s for the superseded check to finish.
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.has_value(); }, 2000));
    EXPECT_TRUE(*first) << "the superseded check fails";
    EXPECT_TRUE(http.clientForceClosed(1));
}

} // namespace
