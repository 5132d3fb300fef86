/*
 * Tests RelayFrameUpload, which owns its own HTTP client for frame uploads. Cancel aborts a
 * request in flight with a Cancelled HttpError and makes check throw an AppError. It also leaves
 * the client refusing later sends without reaching the server. The second test uses a fake factory
 * to show that each slot makes its own client with a 2 s connect limit, and that cancelling one
 * force-closes only that client.
 */
#include "services/relay_frame_upload.h"

#include "platform/qt_http_client_factory.h"
#include "support/async_test_helpers.h"
#include "support/fake_http_client_factory.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tessivo {
namespace {

TEST(RelayFrameUpload, CancelAbortsTheUploadInFlight)
{
    test::LoopbackServer relay;
    ASSERT_TRUE(relay.listen());
    // The frame path is stalled, so the upload stays in flight until cancelled. The viewers path
    // answers, so a refused later send shows as a missing request, not a hang.
    relay.stall(u"/api/preview/host/frame"_s);
    relay.answer(u"/api/preview/host/viewers"_s, 200, "{}");
    QtHttpClientFactory factory;
    RelayFrameUpload slot(factory);
    EXPECT_NO_THROW(slot.check());

    // Shared pointers let the detached upload coroutine record its outcome safely, even while it
    // is still pending.
    auto outcome = std::make_shared<std::optional<HttpError>>();
    auto settled = std::make_shared<bool>(false);
    auto upload = [](QCoro::Task<HttpResponse> task, std::shared_ptr<std::optional<HttpError>> out,
                     std::shared_ptr<bool> done) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (const HttpError& e) {
            out->emplace(e);
        }
        *done = true;
    };
    // The task is started but not awaited here; it runs until it suspends on the network.
    upload(slot.client().send(HttpRequest::post(relay.url(u"/api/preview/host/frame"_s),
                                                QByteArray(4096, 'j'), "image/jpeg")),
           outcome, settled);
    // Waiting for the request to arrive ensures cancel hits a transfer that is already under way.
    ASSERT_TRUE(relay.waitForRequests(1));
    EXPECT_FALSE(*settled);

    slot.cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return *settled; }, 5000));
    ASSERT_TRUE(outcome->has_value());
    EXPECT_EQ((*outcome)->kind(), HttpError::Kind::Cancelled);
    EXPECT_TRUE(slot.cancelled());
    try {
        slot.check();
        ADD_FAILURE() << "check() passed on a cancelled slot";
    } catch (const AppError& e) {
        EXPECT_EQ(e.message(), u"capture stopped"_s);
    }
    // The slot's client is done for good; a new run makes a new slot.
    const auto later = test::runTaskExpectingError<HttpError>(
        slot.client().send(HttpRequest::get(relay.url(u"/api/preview/host/viewers"_s))));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->kind(), HttpError::Kind::Cancelled);
    // Only the stalled frame upload ever reached the server.
    EXPECT_EQ(relay.requests().size(), 1);
}

TEST(RelayFrameUpload, OwnsAClientWithATwoSecondConnectLimit)
{
    test::FakeHttpClientFactory factory;
    RelayFrameUpload first(factory);
    RelayFrameUpload second(factory);
    EXPECT_EQ(factory.clientsCreated(), 2);
    EXPECT_EQ(first.client().options().connectLimit, std::chrono::milliseconds(2000));
    first.cancel();
    // Index 0 is the client made for first; the second slot's client stays open and usable.
    EXPECT_TRUE(factory.clientForceClosed(0));
    EXPECT_FALSE(factory.clientClosed(1));
    EXPECT_NO_THROW(second.check());
}

} // namespace
} // namespace tessivo
