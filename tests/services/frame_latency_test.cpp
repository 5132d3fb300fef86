/*
 * Checks the frame-latency arithmetic. estimateFrameLatencyMs turns a capture or relay timestamp
 * into an age in the viewer's clock. ClockOffset::sample keeps the best clock-offset measurement,
 * and frame timestamp headers are parsed strictly. The last test drives probeTransportLatency
 * against a fake HTTP client and fake clock, then feeds the result through applyTransportProbe
 * into the same ViewerTiming the estimator reads.
 */
#include "services/latency_estimate.h"
#include "services/latency_probe.h"
#include "support/async_test_helpers.h"
#include "support/fake_clock.h"
#include "support/fake_http_client_factory.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tessivo {
namespace {

// Serves as the viewer's current wall time in every estimate below, so each case's time reads as
// an offset from now.
constexpr qint64 T = 1704067200000LL;
constexpr std::optional<qint64> none = std::nullopt;

TEST(FrameLatency, EstimateTable)
{
    // ClockOffset holds offset, round trip and sample time, and the second ViewerTiming field is
    // the last transport round trip. A server time is moved into local time by adding the 500 ms
    // offset, so T - 700 becomes T - 200, an age of 200.
    const ViewerTiming offsetAhead{ClockOffset{500, 80, 0}, 40};
    const ViewerTiming offsetOnly{ClockOffset{500, 80, 0}, none};
    const ViewerTiming noOffset{};
    const struct {
        const char* name;
        ViewerTiming timing;
        std::optional<qint64> captured;
        std::optional<qint64> relay;
        std::optional<qint64> expected;
    } cases[] = {
        {"offset: captured 700 ms ago in its clock", offsetAhead, T - 700, none, 200},
        {"offset: younger than half the round trip", offsetAhead, T - 480, none, 20},
        {"offset: ahead but within 2 s", offsetAhead, T + 1400, none, 20},
        {"offset: too far ahead, plain age neither", offsetAhead, T + 1600, none, 9},
        {"offset: too old, relay time next", offsetAhead, T - 70000, T - 300, 20},
        {"offset: half of the offset's own round trip", offsetOnly, T - 480, none, 40},
        {"offset: clamped", offsetAhead, T - 59000, none, 9999},
        {"no offset: plain age", noOffset, T - 100, none, 100},
        {"no offset: age capped", noOffset, T - 30000, none, 9999},
        {"no offset: future capture, relay age", noOffset, T + 5, T - 12, 12},
        {"no offset: nothing usable", noOffset, T - 60001, 0, 9},
        {"no offset: no times", noOffset, none, none, 9},
    };
    // The third argument, 9, is what comes back when no timestamp gives a usable age. With
    // offsetAhead, T - 480 converts to T + 20, a negative age, so half the 40 ms transport round
    // trip (20) is used; offsetOnly has none and takes half of its own 80. T + 1600 converts to
    // 2100 ms ahead, past the 2 s tolerance, and its plain age is negative, so 9 wins.
    for (const auto& c : cases) {
        EXPECT_EQ(estimateFrameLatencyMs(c.timing, c.captured, 9, T, c.relay), c.expected)
            << c.name;
    }
    // With no timestamps and no fallback the estimate is empty rather than zero.
    EXPECT_EQ(estimateFrameLatencyMs(noOffset, none, none, T, none), none);
    // boundedElapsedMs(now, then) refuses a then in the future, accepts up to 60000 ms and clamps
    // the result to 9999; the cases above show 60001 ms is already unusable.
    EXPECT_EQ(boundedElapsedMs(T, T), 0);
    EXPECT_EQ(boundedElapsedMs(T, T + 1), none);
    EXPECT_EQ(boundedElapsedMs(T, T - 60000), 9999);
}

TEST(FrameLatency, ClockOffsetSamples)
{
    using O = std::optional<ClockOffset>;
    // Sampled at 1000 with a 100 ms round trip; the cases below decide when a new sample may
    // replace it.
    const O kept = ClockOffset{550, 100, 1000};
    const struct {
        const char* name;
        O previous;
        qint64 received, sent, server, now;
        O expected;
    } cases[] = {
        {"first sample", std::nullopt, 1100, 1000, 500, 7, ClockOffset{550, 100, 7}},
        {"midpoint truncates", std::nullopt, 1002, 1001, 500, 7, ClockOffset{501, 1, 7}},
        {"server time missing", kept, 1100, 1000, 0, 2000, kept},
        {"received before sent", kept, 999, 1000, 500, 2000, kept},
        {"round trip above 5 s", std::nullopt, 6001, 1000, 500, 2000, std::nullopt},
        {"round trip of 5 s", std::nullopt, 6000, 1000, 500, 2000, ClockOffset{3000, 5000, 2000}},
        {"equal round trip replaces", kept, 2100, 2000, 1000, 2000, ClockOffset{1050, 100, 2000}},
        {"longer round trip within 120 s stays", kept, 2150, 2000, 1000, 121000, kept},
        {"longer round trip after 120 s replaces", kept, 2150, 2000, 1000, 121001,
         ClockOffset{1075, 150, 121001}},
    };
    // The offset is the integer midpoint of sent and received minus the server time: (1100 + 1000)
    // / 2 - 500 = 550. An equal or shorter round trip replaces the kept sample, and a longer one
    // does so only once more than 120000 ms have passed (121001 - 1000 = 120001). A zero server
    // time, a negative round trip or one above 5000 ms keeps the previous value.
    for (const auto& c : cases) {
        EXPECT_EQ(ClockOffset::sample(c.previous, c.received, c.sent, c.server, c.now), c.expected)
            << c.name;
    }

    const struct {
        QByteArray body;
        std::optional<qint64> time;
    } bodies[] = {
        {"", none},
        {"not json", none},
        {"[1700]", none},
        {R"({"server_time_ms":"1700"})", none},
        {R"({"server_time_ms":1700})", 1700},
        {R"({"server_time_ms":1700.9})", 1700},
        {R"({"server_time_ms":18446744073709551615})", none},
        {R"({"server_time_ms":1e300})", none},
    };
    // Only a JSON object whose server_time_ms is a number fitting a 64-bit integer yields a time,
    // with fractions truncated; strings, arrays and out-of-range numbers give nothing.
    for (const auto& b : bodies) {
        EXPECT_EQ(ClockOffset::serverTimeFromBody(b.body), b.time) << b.body.constData();
    }
}

TEST(FrameLatency, TimestampHeaders)
{
    // Lookups below ignore the header name's case, and only positive decimal values parse: zero,
    // negatives, trailing text and absent headers give nothing.
    HttpResponse reply;
    reply.headers = {{"X-Tessivo-Captured-At", "1704067200123"},
                     {"X-Tessivo-Timestamp", "0"},
                     {"X-Tessivo-Width", "-3"},
                     {"X-Tessivo-Height", "12px"}};
    EXPECT_EQ(parseFrameTimestampHeader(reply, "x-tessivo-captured-at"), 1704067200123LL);
    EXPECT_EQ(parseFrameTimestampHeader(reply, "x-tessivo-timestamp"), none);
    EXPECT_EQ(parseFrameTimestampHeader(reply, "x-tessivo-width"), none);
    EXPECT_EQ(parseFrameTimestampHeader(reply, "x-tessivo-height"), none);
    EXPECT_EQ(parseFrameTimestampHeader(reply, "x-tessivo-relay-received-at"), none);
}

TEST(FrameLatency, HealthProbe)
{
    test::FakeClock clock;
    test::FakeHttpClientFactory http;
    auto client = http.create();
    // Only the scheme, host and port of this frame URL carry over; the probe goes to /health
    // without the path or query.
    const QUrl endpoint(u"https://relay.test:8443/frame.jpg?device_id=123456789&token=secret"_s);
    // Wall time at the start; the expected receive time is this plus the monotonic 37 ms,
    // unaffected by the wall jump inside the handler.
    const qint64 sent = clock.wallMs();

    // The answer takes 37 ms; the wall clock jumps meanwhile, which must
    // not count as waiting.
    QByteArray body = R"({"state":"running"})";
    http.route("GET", u"/health"_s, [&](const test::FakeHttpCall&) -> test::FakeHttpAnswer {
        clock.advance(37);
        clock.setWallMs(clock.wallMs() + 3600000);
        HttpResponse reply;
        reply.status = 200;
        reply.body = body;
        return reply;
    });
    ViewerTiming timing;
    auto result = test::runTask(probeTransportLatency(*client, endpoint, clock));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->roundTripMs, 37);
    EXPECT_EQ(result->receivedAtMs, sent + 37);
    applyTransportProbe(timing, *result, clock.monotonicMs());
    EXPECT_EQ(timing.lastTransportRttMs, 37);
    EXPECT_FALSE(timing.clockOffset); // no server time: only the round trip

    ASSERT_EQ(http.calls().size(), 1);
    const auto& call = http.calls().first();
    EXPECT_EQ(call.url, QUrl(u"https://relay.test:8443/health"_s));
    EXPECT_EQ(call.request.headersLimit, std::chrono::milliseconds(2000));
    EXPECT_EQ(call.request.bodyLimit, std::chrono::milliseconds(2000));

    // The same 37 ms round trip now carries a server time, so applying it creates a clock offset
    // with this probe's round trip.
    body = R"({"server_time_ms":1704067100000})";
    result = test::runTask(probeTransportLatency(*client, endpoint, clock));
    ASSERT_TRUE(result && result->serverTimeMs);
    applyTransportProbe(timing, *result, clock.monotonicMs());
    ASSERT_TRUE(timing.clockOffset);
    EXPECT_EQ(timing.clockOffset->roundTripMs, 37);

    // A non-200 status and a transport error both give an empty result rather than a partial one.
    http.answer("GET", u"/health"_s, 503);
    EXPECT_FALSE(test::runTask(probeTransportLatency(*client, endpoint, clock)));
    http.failWith("GET", u"/health"_s, HttpError(HttpError::Kind::Socket, u"refused"_s));
    EXPECT_FALSE(test::runTask(probeTransportLatency(*client, endpoint, clock)));
}

} // namespace
} // namespace tessivo
