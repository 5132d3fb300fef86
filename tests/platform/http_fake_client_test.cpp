// The fake HTTP client is what service tests stand on: it must record what
// it was sent and behave like the real client on close, caps and sinks.
#include "support/async_test_helpers.h"
#include "support/fake_http_client_factory.h"

#include <QBuffer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

// Answers come from a script keyed by method and path, whatever the host or query. A path with no
// script gets a 404 reply, not a failure. The factory records every call together with the options
// of the client that made it.
TEST(FakeHttpClient, RecordsAndAnswersFromTheScript)
{
    FakeHttpClientFactory factory;
    factory.answer("POST", u"/api/x"_s, 201, "made", {{"X-Id", "7"}});
    HttpClientOptions options;
    options.connectLimit = std::chrono::milliseconds(2000);
    auto client = factory.create(options);

    QUrl url(u"https://server.invalid/api/x?device_id=1"_s);
    const HttpResponse made =
        runTask(client->send(HttpRequest::post(url, "{}", "application/json")));
    EXPECT_EQ(made.status, 201);
    EXPECT_EQ(made.body, "made");
    EXPECT_EQ(made.header("x-id"), "7");
    // Unscripted path, so the reply is a 404 instead of an error.
    const HttpResponse missing =
        runTask(client->send(HttpRequest::get(QUrl(u"https://server.invalid/y"_s))));
    EXPECT_EQ(missing.status, 404);

    ASSERT_EQ(factory.calls().size(), 2);
    const FakeHttpCall& call = factory.calls().first();
    EXPECT_EQ(call.method, "POST");
    // The query is read per key from the recorded URL.
    EXPECT_EQ(call.query(u"device_id"_s), u"1"_s);
    EXPECT_EQ(call.header("content-type"), "application/json");
    EXPECT_EQ(call.body, "{}");
    // The recorded call keeps the options its client was created with.
    EXPECT_EQ(call.clientOptions.connectLimit, std::chrono::milliseconds(2000));
}

// A held path keeps its request pending. A forced close must fail it with Cancelled, mark the
// factory's first client as force-closed, and refuse later sends.
TEST(FakeHttpClient, ForceCloseFailsHeldRequestsAndLaterOnes)
{
    FakeHttpClientFactory factory;
    factory.hold("GET", u"/slow"_s);
    auto client = factory.create();
    const QUrl url(u"https://server.invalid/slow"_s);

    bool settled = false;
    std::optional<HttpError::Kind> kind;
    auto pending = [&]() -> QCoro::Task<> {
        try {
            co_await client->send(HttpRequest::get(url));
        } catch (const HttpError& e) {
            kind = e.kind();
        }
        settled = true;
    };
    auto task = pending();
    // A short wait lets the coroutine reach the held request before heldCount is read.
    QTest::qWait(5);
    EXPECT_EQ(factory.heldCount(), 1);
    EXPECT_FALSE(settled);
    client->close(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return settled; }, 5000));
    EXPECT_EQ(kind, HttpError::Kind::Cancelled);
    EXPECT_TRUE(factory.clientForceClosed(0));

    auto later = runTaskExpectingError<HttpError>(client->send(HttpRequest::get(url)));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->kind(), HttpError::Kind::Cancelled);
}

// A cap of 99 against 100 bytes fails as TooLarge, while a cap of 100 is inclusive. With a sink,
// the bytes go there and body stays empty, as in the real client.
TEST(FakeHttpClient, AppliesBodyCapAndSink)
{
    FakeHttpClientFactory factory;
    factory.answer("GET", u"/file"_s, 200, QByteArray(100, 'x'));
    auto client = factory.create();
    HttpRequest request = HttpRequest::get(QUrl(u"https://server.invalid/file"_s));

    request.maxBodyBytes = 99;
    auto tooLarge = runTaskExpectingError<HttpError>(client->send(request));
    ASSERT_TRUE(tooLarge);
    EXPECT_EQ(tooLarge->kind(), HttpError::Kind::TooLarge);

    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    request.maxBodyBytes = 100;
    request.sink = &sink;
    const HttpResponse stored = runTask(client->send(request));
    EXPECT_EQ(stored.bodyBytes, 100);
    EXPECT_TRUE(stored.body.isEmpty());
    EXPECT_EQ(sink.data(), QByteArray(100, 'x'));
}

} // namespace
} // namespace tessivo::test
