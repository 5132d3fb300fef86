// The agent's run loop in process: a scripted service, a scripted network and a clock that moves
// only when the loop waits, so back-off, pauses and final failures show as exact waits and
// exact event lines in the real events.jsonl of a real state directory.
#include "run_loop.h"

#include "engine_fakes.h"
#include "fake_clock.h"
#include "fake_network.h"
#include "state_dir.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sstream>

namespace wake {
namespace {

using namespace std::chrono_literals;
using Waits = std::vector<std::chrono::milliseconds>;
using Lines = std::vector<std::string>;

// The MAC carried by every scripted job.
const std::string kLoopMac = "02:11:22:33:44:55";

std::string loopCode(const Status& s)
{
    return s ? safeError(*s) : "ok";
}

// A complete loop environment: a temporary state directory under "s", a fake clock that the waiter
// advances and records, a fake network, a fake server, and a temporary file for printed output.
// env wires these into RunEnv with a jitter that always returns 7.
struct LoopRig {
    test::TempDir dir;
    Result<StateDir> state = StateDir::open(dir / "s");
    test::FakeClock clock;
    test::FakeWaiter waiter{clock};
    test::FakeNetwork net;
    test::FakeServer server;
    std::FILE* out = std::tmpfile();
    Config config{"https://wake.example.test", "agent1",           std::string(64, 't'), "eth0",
                  "192.168.1.10/24",           "02:00:5e:10:aa:bb"};
    // The jitter of 7 ms is why a single back-off in the refusal test waits 2007 ms: the first
    // 2000 ms step plus 7.
    RunEnv env{net, clock, waiter, nullptr, out, [] { return 7; }, &server};

    LoopRig() { net.list = {lan()}; }
    ~LoopRig() { std::fclose(out); }

    static NetInterface lan() { return test::FakeNetwork::ethernet("eth0", {192, 168, 1, 10}, 24); }

    Status run() { return wake::run(*state, config, env); }

    /// "event|code" (and "|request" when there is one) of every line of events.jsonl.
    Lines events() const
    {
        // Capped at 1 << 20 = 1,048,576 bytes; a missing log gives no lines, which the start-up
        // test expects.
        Result<std::string> text = state->readPrivate("events.jsonl", 1 << 20);
        Lines lines;
        if (!text) {
            return lines;
        }
        std::istringstream in(*text);
        for (std::string line; std::getline(in, line);) {
            const Json e = Json::parse(line);
            // For example, {"event":"claimed","request_id":"req-7"} becomes "claimed||req-7": the
            // code is empty and the request id is appended.
            std::string l = e["event"].get<std::string>() + "|" + e.value("code", "");
            if (e.contains("request_id")) {
                l += "|" + e["request_id"].get<std::string>();
            }
            lines.push_back(l);
        }
        return lines;
    }

    std::string printed() const
    {
        // Rewinds first, so each call returns everything printed so far.
        std::rewind(out);
        std::string text;
        for (int c; (c = std::fgetc(out)) != EOF;) {
            text += static_cast<char>(c);
        }
        return text;
    }
};

// remaining defaults to 20000; the tests pass 0 to get a job the engine refuses as invalid_job.
Job job(const std::string& id, std::int64_t remaining = 20000)
{
    return Job{id, kLoopMac, remaining, true};
}

// Waits traced: poll 1 moves the clock 301 s, logs poll_healthy and pauses 250 ms. Polls 2 to 6
// fail, with back-off steps of 2000, 4000, 8000 and then 16000 twice (the cap), each plus a jitter
// of 100, 200, 300, 400 and 500: 2100, 4200, 8300, 16400, 16500. The job on poll 7 sends three
// packets 200 ms apart, then the 250 ms pause is the ninth wait, which cancels.
TEST(RunLoop, GoodCyclesPauseAQuarterSecondAndFailuresBackOffUpToSixteenSeconds)
{
    LoopRig rig;
    ASSERT_TRUE(rig.state.ok());
    int draws = 0;
    rig.env.jitterMs = [&] { return ++draws * 100; }; // drawn anew for every back-off
    rig.server.pollReply = [&](int n) -> Result<std::optional<Job>> {
        if (n == 1) {
            rig.clock.advance(301s); // the first good cycle ends past the healthy mark
            return std::optional<Job>();
        }
        if (n <= 6) {
            // Even polls fail with network_or_tls and odd ones with http_500, which gives the
            // alternating event codes below.
            return n % 2 ? Error(HTTPError{500}) : fault("network_or_tls");
        }
        return std::optional<Job>(job("req-7"));
    };
    rig.waiter.cancelAfterWaits = 9; // the pause after the job's cycle

    EXPECT_EQ(loopCode(rig.run()), "ok");
    EXPECT_EQ(rig.waiter.waits,
              (Waits{250ms, 2100ms, 4200ms, 8300ms, 16400ms, 16500ms, 200ms, 200ms, 250ms}));
    EXPECT_EQ(rig.events(),
              (Lines{"started|", "poll_healthy|", "poll_or_result_failed|network_or_tls",
                     "poll_or_result_failed|http_500", "poll_or_result_failed|network_or_tls",
                     "poll_or_result_failed|http_500", "poll_or_result_failed|network_or_tls",
                     "claimed||req-7", "authorized||req-7", "packet_written||req-7",
                     "packet_written||req-7", "packet_written||req-7",
                     "sent|awaiting_app_heartbeat|req-7", "receipt_accepted|sent|req-7",
                     "connection_restored|", "stopped|"}));
    EXPECT_EQ(rig.net.sent.size(), 3u);
    // Nothing but the ready line reaches stdout; failures go only to the event log.
    EXPECT_EQ(rig.printed(), std::string(kReadyLine) + "\n");
}

// A final failure returns its code with no wait. Any other failure is one back-off of 2000 ms plus
// jitter 7, after which the waiter cancels and the run ends "ok".
TEST(RunLoop, OnlyRefusalsAndAnUntrustworthyJournalEndTheRun)
{
    struct Case {
        Result<std::optional<Job>> poll;
        std::string code;
        bool final;
    };
    const Case cases[] = {
        {Error(HTTPError{401}), "http_401", true},
        {Error(HTTPError{403}), "http_403", true},
        {Error(HTTPError{404}), "http_404", true},
        {fault("storage_failed"), "storage_failed", true},
        {fault("journal_full"), "journal_full", true},
        {fault("unsafe_private_file"), "unsafe_private_file", true},
        {Error(HTTPError{409}), "http_409", false},
        {Error(HTTPError{429}), "http_429", false},
        {Error(HTTPError{503}), "http_503", false},
        {fault("network_or_tls"), "network_or_tls", false},
        {fault("invalid_response"), "invalid_response", false},
        // A job the engine refuses is a failed cycle, not the end.
        {std::optional<Job>(job("req-x", 0)), "invalid_job", false},
        {std::optional<Job>(job("bad id!")), "invalid_job", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        LoopRig rig;
        ASSERT_TRUE(rig.state.ok());
        rig.server.pollReply = [&](int) { return c.poll; };
        rig.waiter.cancelAfterWaits = 1;
        const Status s = rig.run();
        EXPECT_EQ(loopCode(s), c.final ? c.code : "ok");
        EXPECT_EQ(rig.server.polls, 1);
        EXPECT_EQ(rig.waiter.waits, c.final ? Waits{} : Waits{2007ms});
        EXPECT_EQ(rig.events(), (Lines{"started|", "poll_or_result_failed|" + c.code, "stopped|"}));
        EXPECT_TRUE(rig.net.sent.empty());
    }
}

// After the 250 ms pause the interface list is empty, so the loop pauses and rechecks after 1000
// ms and then 2000 ms. A same-address eth1 does not end the pause; eth0 coming back on the third
// wait does. The second poll then claims the job: three packets 200 ms apart, the 250 ms pause,
// and the cancel on the sixth wait.
TEST(RunLoop, PausesWhileTheNetworkIsGoneAndGoesOnOnlyOnTheSameOne)
{
    LoopRig rig;
    ASSERT_TRUE(rig.state.ok());
    std::size_t sentWhilePaused = 0;
    rig.server.pollReply = [&](int n) -> Result<std::optional<Job>> {
        if (n == 1) {
            rig.net.list.clear(); // gone during the pause after this cycle
            return std::optional<Job>();
        }
        return std::optional<Job>(job("req-2"));
    };
    rig.waiter.onWait = [&](std::size_t n) {
        if (n == 2) {
            // Another network with the same address does not count.
            NetInterface other = LoopRig::lan();
            other.name = "eth1";
            rig.net.list = {other};
        }
        if (n == 3) {
            sentWhilePaused = rig.net.sent.size();
            rig.net.list = {LoopRig::lan()};
        }
    };
    rig.waiter.cancelAfterWaits = 6;

    EXPECT_EQ(loopCode(rig.run()), "ok");
    EXPECT_EQ(rig.waiter.waits, (Waits{250ms, 1000ms, 2000ms, 200ms, 200ms, 250ms}));
    EXPECT_EQ(rig.server.polls, 2);
    // Captured at the third wait, before eth0 returns: no packet goes out while paused.
    EXPECT_EQ(sentWhilePaused, 0u);
    EXPECT_EQ(rig.net.sent.size(), 3u);
    // The sender of the start, then a new one on the same interface after the pause.
    ASSERT_EQ(rig.net.opened.size(), 2u);
    EXPECT_EQ(rig.net.opened[1].interface, "eth0");
    const Lines events = rig.events();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(Lines(events.begin(), events.begin() + 4),
              (Lines{"started|", "network_paused|network_changed", "network_restored|",
                     "claimed||req-2"}));
    EXPECT_EQ(events.back(), "stopped|");

    // Cancelled during the pause: the loop ends there, nothing more is sent.
    LoopRig paused;
    ASSERT_TRUE(paused.state.ok());
    paused.server.pollReply = [&](int) -> Result<std::optional<Job>> {
        paused.net.list.clear();
        return std::optional<Job>();
    };
    // The third wait is the second pause recheck, so cancelling there ends the run with only the
    // pause logged.
    paused.waiter.cancelAfterWaits = 3;
    EXPECT_EQ(loopCode(paused.run()), "ok");
    EXPECT_EQ(paused.waiter.waits, (Waits{250ms, 1000ms, 2000ms}));
    EXPECT_EQ(paused.events(), (Lines{"started|", "network_paused|network_changed", "stopped|"}));
}

// Start-up failures stop the run before the first poll, before events.jsonl is written and before
// the ready line is printed.
TEST(RunLoop, NothingStartsWithoutItsNetworkOrATrustworthyJournal)
{
    struct Case {
        std::string name;
        std::function<void(LoopRig&)> arrange;
        std::string code;
    };
    const Case cases[] = {
        {"network absent", [](LoopRig& r) { r.net.list.clear(); }, "network_changed"},
        {"sender refused", [](LoopRig& r) { r.net.refuseOpen = true; }, "cannot_bind_lan_interface"},
        {"corrupt journal",
         [](LoopRig& r) {
             // ASSERT_FALSE on a Status means the write succeeded; the journal's null requests are
             // what make the run fail with journal_corrupt.
             ASSERT_FALSE(r.state->atomicJSON("journal.json", Json::parse("{\"requests\":null}")));
         },
         "journal_corrupt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopRig rig;
        ASSERT_TRUE(rig.state.ok());
        c.arrange(rig);
        EXPECT_EQ(loopCode(rig.run()), c.code);
        EXPECT_EQ(rig.server.polls, 0);
        EXPECT_TRUE(rig.events().empty());
        EXPECT_EQ(rig.printed(), "");
    }
}

} // namespace
} // namespace wake
