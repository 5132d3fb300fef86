/*
 * Checks that ScopedHttpClientFactory passes create() and its options through to an inner factory,
 * and ties each client's lifetime to both the factory and the returned handle. The first test
 * sends one request through a scoped client and checks that close(false) reaches the inner client
 * as a normal, not a forced, close. The fixture holds a GET on kSlow open, with Waiting awaiting
 * it. One test ends the factory first and expects a forced close and Cancelled. The other drops
 * the handle first and expects the held request to be released, so the factory's end has nothing
 * left to force.
 */
#include "platform/scoped_http_client_factory.h"

#include "support/async_test_helpers.h"
#include "support/fake_http_client_factory.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

// The fixture holds this URL's path open in the fake, so a send to it stays pending until its
// client is closed.
const QUrl kSlow(u"https://server.invalid/slow"_s);

/// A request sent at once and awaited in the background.
struct Waiting {
    bool settled = false;
    std::optional<HttpError::Kind> failure;
    QCoro::Task<> task;

    // The task member is declared after settled and failure, so both are initialised before run
    // can write them.
    explicit Waiting(HttpClient& client) : task(run(client)) {}

private:
    QCoro::Task<> run(HttpClient& client)
    {
        try {
            co_await client.send(HttpRequest::get(kSlow));
        } catch (const HttpError& e) {
            failure = e.kind();
        }
        // Set after a success and after an HttpError alike, so tests can wait on this flag and
        // then read failure.
        settled = true;
    }
};

TEST(ScopedHttpClientFactory, HandsOutItsFactorysClients)
{
    FakeHttpClientFactory inner;
    inner.answer("GET", u"/x"_s, 201, "made");
    ScopedHttpClientFactory scoped(inner);
    HttpClientOptions options;
    options.connectLimit = std::chrono::milliseconds(1234);
    auto client = scoped.create(options);

    const HttpResponse reply =
        runTask(client->send(HttpRequest::get(QUrl(u"https://server.invalid/x"_s))));
    EXPECT_EQ(reply.status, 201);
    EXPECT_EQ(reply.body, "made");
    // The options given to create() must show on the returned client and in the inner factory's
    // one recorded call.
    EXPECT_EQ(client->options().connectLimit, options.connectLimit);
    ASSERT_EQ(inner.calls().size(), 1);
    EXPECT_EQ(inner.calls().front().clientOptions.connectLimit, options.connectLimit);

    // close(false) closes the inner client without forcing it, so clientForceClosed stays false.
    client->close(false);
    EXPECT_TRUE(client->isClosed());
    EXPECT_TRUE(inner.clientClosed(0));
    EXPECT_FALSE(inner.clientForceClosed(0));
}

/// A request held open on a client of a scoped factory.
struct ScopedHttpClientHeld : ::testing::Test {
    FakeHttpClientFactory inner;
    // Factory and handle are held separately so each test can choose which one ends first by
    // calling reset().
    std::unique_ptr<ScopedHttpClientFactory> scoped;
    std::unique_ptr<HttpClient> client;
    std::optional<Waiting> waiting;

    void SetUp() override
    {
        inner.hold("GET", kSlow.path());
        scoped = std::make_unique<ScopedHttpClientFactory>(inner);
        client = scoped->create();
        waiting.emplace(*client);
        ASSERT_EQ(inner.heldCount(), 1);
    }
};

TEST_F(ScopedHttpClientHeld, TheFactorysEndCancelsItWhileTheHandleLivesOn)
{
    // The handle outlives the factory, as a client kept by a suspended task.
    scoped.reset();
    // Ending the factory force-closes the inner client it made, which fails the held send with
    // Cancelled.
    EXPECT_TRUE(inner.clientForceClosed(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return waiting->settled; }, 5000));
    EXPECT_EQ(waiting->failure, HttpError::Kind::Cancelled);

    // The handle stays safe to use and reaches nothing.
    EXPECT_TRUE(client->isClosed());
    const std::optional<HttpError> later =
        runTaskExpectingError<HttpError>(client->send(HttpRequest::get(kSlow)));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->kind(), HttpError::Kind::Cancelled);
    client->close(true);
    // The later send and close go through no new inner client: the fake still records the single
    // create call.
    EXPECT_EQ(inner.calls().size(), 1);
    client.reset();
}

TEST_F(ScopedHttpClientHeld, AHandleLetGoTakesItsClientWithIt)
{
    // Not kept until the factory's end: one-off clients would pile up.
    client.reset();
    // Dropping only the handle cancels the held send and frees the fake's held request.
    ASSERT_TRUE(QTest::qWaitFor([&] { return waiting->settled; }, 5000));
    EXPECT_EQ(waiting->failure, HttpError::Kind::Cancelled);
    EXPECT_EQ(inner.heldCount(), 0);
    scoped.reset();
    EXPECT_FALSE(inner.clientForceClosed(0)) << "the factory still kept the client";
}

} // namespace
} // namespace tessivo::test
