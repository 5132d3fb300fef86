/*
 * Drives Engine over in-memory fakes and, at the end, over the real journal file in a state
 * folder. A Rig wires a FakeStore, a FakeServer, a RecordingSink, a fake clock and waiter, a
 * replaceable network check and a sender that records each packet. Tests then compare execute's
 * and recover's return codes, the journal entries, the event lines, the server calls and the saved
 * text. The cases cover job and permit limits, receipt settling, storage failures, pruning of a
 * full journal, and a crash at each step followed by a restart from what is on disk.
 */
#include "engine.h"
#include "journal_store.h"
#include "magic_packet.h"
#include "state_dir.h"

#include "engine_fakes.h"
#include "fake_clock.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace wake {
namespace {

using namespace std::chrono_literals;
using test::Crash;
using test::CrashPlan;
using test::FakeServer;
using test::FakeStore;
using test::RecordingSink;

const std::string kMac = "02:11:22:33:44:55";

// An empty Status reads as "ok"; otherwise safeError's code for the error.
std::string codeOf(const Status& s)
{
    return s ? safeError(*s) : "ok";
}

/// One engine over fakes, its sends recorded, its clock moved only by its waits.
struct Rig {
    test::FakeClock clock;
    test::FakeWaiter waiter{clock};
    FakeStore store;
    FakeServer server;
    RecordingSink events;
    std::vector<std::vector<std::uint8_t>> packets;
    // Succeeds by default; a case replaces it to make the network check fail.
    std::function<Status()> network = [] { return Status(); };
    std::function<Status(int)> sendHook; // given the 0-based packet index
    // Declared last so every member it takes by reference is already constructed; its callbacks
    // capture this, so a case may replace network or sendHook after the engine exists.
    Engine engine{server,
                  Journal{},
                  store,
                  [this] { return network(); },
                  [this](const std::vector<std::uint8_t>& p) -> Status {
                      // A failing hook returns before the packet is recorded, so packets.size()
                      // counts only accepted packets and is also the 0-based index of the next
                      // one.
                      if (sendHook) {
                          if (Status s = sendHook(static_cast<int>(packets.size()))) {
                              return s;
                          }
                      }
                      packets.push_back(p);
                      return std::nullopt;
                  },
                  events,
                  clock,
                  waiter};

    // Starts the job at the clock's current time, by default with 30000 ms remaining, setup
    // complete and kMac.
    Status run(const std::string& id, std::int64_t remaining = 30000, bool setup = true,
               const std::string& mac = kMac)
    {
        return engine.execute(id, mac, remaining, setup, clock.now());
    }
    const Entry* entry(const std::string& id) const
    {
        // Reads the engine's in-memory journal; null when it has no entry for id.
        auto it = engine.journal().requests.find(id);
        return it == engine.journal().requests.end() ? nullptr : &it->second;
    }
};

TEST(Engine, SendsThreeSpacedPacketsThenReports)
{
    Rig rig;
    EXPECT_EQ(codeOf(rig.run("req-1")), "ok");
    ASSERT_EQ(rig.packets.size(), 3u);
    EXPECT_EQ(rig.packets[0], *magicPacket(kMac));
    // Two 200 ms gaps between the three packets, made through the fake waiter, which also moves
    // the clock.
    EXPECT_EQ(rig.waiter.waits, (std::vector<std::chrono::milliseconds>{200ms, 200ms}));
    EXPECT_EQ(rig.events.lines,
              (std::vector<std::string>{
                  "claimed|req-1||0", "authorized|req-1||0", "packet_written|req-1||1",
                  "packet_written|req-1||2", "packet_written|req-1||3",
                  "sent|req-1|awaiting_app_heartbeat|3", "receipt_accepted|req-1|sent|3"}));
    ASSERT_EQ(rig.server.calls.size(), 2u);
    EXPECT_EQ(rig.server.calls[1].phase, "sent");
    EXPECT_EQ(rig.server.calls[1].code, "");
    // The expiry is the start time plus the 30 s remaining; the waits moved the clock on 400 ms,
    // so that is taken off now.
    const std::int64_t expires = unixMillis(rig.clock.now() - 400ms + 30s);
    // Keys in the order expires_ms, phase, packets, receipt_acknowledged, indented by two spaces,
    // with no "error" key when there is no error.
    EXPECT_EQ(*rig.store.disk, "{\n  \"requests\": {\n    \"req-1\": {\n      \"expires_ms\": " +
                                   std::to_string(expires) +
                                   ",\n      \"phase\": \"sent\",\n      \"packets\": 3,\n"
                                   "      \"receipt_acknowledged\": true\n    }\n  }\n}");
    // Saves: reserved, sent, acknowledged.
    EXPECT_EQ(rig.store.writes, 3);
}

TEST(Engine, JobOutcomes)
{
    struct Case {
        std::string what;
        std::function<void(Rig&)> setup;
        std::int64_t remaining;
        bool setupComplete;
        std::string mac;
        std::string code;  // what execute returns
        std::string phase; // empty: no entry made
        std::string error;
        int packets;
    };
    // Fails only the send with the given 0-based index; packets before it stay counted.
    const auto failAt = [](int index) {
        return [index](Rig& r) {
            r.sendHook = [index](int i) {
                return i == index ? Status(fault("send_failed")) : Status();
            };
        };
    };
    // Makes authorize return a permit of ms milliseconds.
    const auto permit = [](std::int64_t ms) {
        return [ms](Rig& r) { r.server.authorize = [ms] { return Result<std::int64_t>(ms); }; };
    };
    // remaining and the permit must each fall within an accepted range: 1 and 30000 are accepted,
    // 0 and 30001 are invalid_job; 2000 is accepted, 0 and 2001 are invalid_permit. A 300 ms
    // permit lets two packets go out before it runs out.
    const std::vector<Case> cases = {
        {"remaining 1 accepted, deadline hit after one",
         {},
         1,
         true,
         kMac,
         "ok",
         "failed",
         "permit_expired",
         1},
        {"remaining 30000", {}, 30000, true, kMac, "ok", "sent", "", 3},
        {"remaining 0", {}, 0, true, kMac, "invalid_job", "", "", 0},
        {"remaining 30001", {}, 30001, true, kMac, "invalid_job", "", "", 0},
        {"dashed mac", {}, 30000, true, "02-11-22-33-44-55", "ok", "sent", "", 3},
        {"dotted mac", {}, 30000, true, "0211.2233.4455", "ok", "sent", "", 3},
        {"multicast mac", {}, 30000, true, "01:00:5e:00:00:01", "ok", "failed", "invalid_mac", 0},
        {"zero mac", {}, 30000, true, "00:00:00:00:00:00", "ok", "failed", "invalid_mac", 0},
        {"mixed separators",
         {},
         30000,
         true,
         "02:11-22:33:44:55",
         "ok",
         "failed",
         "invalid_mac",
         0},
        {"eight-byte mac",
         {},
         30000,
         true,
         "02:11:22:33:44:55:66:77",
         "ok",
         "failed",
         "invalid_mac",
         0},
        {"setup incomplete", {}, 30000, false, kMac, "ok", "failed", "setup_incomplete", 0},
        {"network gone",
         [](Rig& r) { r.network = [] { return Status(fault("network_changed")); }; }, 30000, true,
         kMac, "ok", "failed", "network_changed", 0},
        {"permit 2000", permit(2000), 30000, true, kMac, "ok", "sent", "", 3},
        {"permit 0", permit(0), 30000, true, kMac, "ok", "failed", "invalid_permit", 0},
        {"permit 2001", permit(2001), 30000, true, kMac, "ok", "failed", "invalid_permit", 0},
        {"permit 50", permit(50), 30000, true, kMac, "ok", "failed", "permit_expired", 0},
        {"permit 300 ends mid-burst", permit(300), 30000, true, kMac, "ok", "failed",
         "permit_expired", 2},
        {"authorize refused",
         [](Rig& r) { r.server.authorize = [] { return Result<std::int64_t>(HTTPError{429}); }; },
         30000, true, kMac, "http_429", "failed", "authorization_uncertain", 0},
        {"first send fails", failAt(0), 30000, true, kMac, "ok", "failed", "send_failed", 0},
        {"third send fails", failAt(2), 30000, true, kMac, "ok", "failed", "send_failed", 2},
        {"network lost after first",
         [](Rig& r) {
             // The hook runs before each packet, so cutting the network at the first one lets that
             // packet out and makes the next network check fail, leaving one packet.
             r.sendHook = [&r](int i) {
                 if (i == 0) {
                     r.network = [] { return Status(fault("network_changed")); };
                 }
                 return Status();
             };
         },
         30000, true, kMac, "ok", "failed", "network_changed", 1},
    };
    for (const Case& c : cases) {
        Rig rig;
        if (c.setup) {
            c.setup(rig);
        }
        EXPECT_EQ(codeOf(rig.run("req-1", c.remaining, c.setupComplete, c.mac)), c.code) << c.what;
        const Entry* e = rig.entry("req-1");
        // No phase means the job was refused before any reservation: neither an entry nor any
        // server call may exist.
        if (c.phase.empty()) {
            EXPECT_EQ(e, nullptr) << c.what;
            EXPECT_TRUE(rig.server.calls.empty()) << c.what;
            continue;
        }
        ASSERT_NE(e, nullptr) << c.what;
        EXPECT_EQ(e->phase, c.phase) << c.what;
        EXPECT_EQ(e->error, c.error) << c.what;
        EXPECT_EQ(e->packets, c.packets) << c.what;
        EXPECT_EQ(static_cast<int>(rig.packets.size()), c.packets) << c.what;
        // A failed authorization waits for recover; everything else was reported at once.
        EXPECT_EQ(e->receiptAcknowledged, c.error != "authorization_uncertain") << c.what;
        // recover posts the pending result with that code and only then marks the entry
        // acknowledged.
        if (c.error == "authorization_uncertain") {
            EXPECT_EQ(codeOf(rig.engine.recover()), "ok") << c.what;
            EXPECT_TRUE(rig.entry("req-1")->receiptAcknowledged) << c.what;
            EXPECT_EQ(rig.server.calls.back().code, "authorization_uncertain") << c.what;
        }
    }
}

TEST(Engine, ExpiredOrBadJobsLeaveNoEntry)
{
    Rig rig;
    // A start one second back with 1000 ms remaining puts the deadline exactly at now, which
    // counts as expired.
    EXPECT_EQ(codeOf(rig.engine.execute("req-1", kMac, 1000, true, rig.clock.now() - 1000ms)),
              "request_expired");
    // Less than a millisecond ahead but in the same whole millisecond: passed.
    rig.clock.set(WallTime(std::chrono::nanoseconds(1'700'000'000'000'100'000)));
    // now is 1'700'000'000'000.1 ms; the start is 999.5 µs before it, so start plus 1 ms lands 0.5
    // µs after now, yet inside the same whole millisecond 1'700'000'000'000, so it is already
    // passed.
    EXPECT_EQ(codeOf(rig.engine.execute("req-1", kMac, 1, true, rig.clock.now() - 999'500ns)),
              "request_expired");
    // An id with a dot is refused as invalid_job, and nothing reaches the journal or the store.
    EXPECT_EQ(codeOf(rig.run("bad.id")), "invalid_job");
    EXPECT_TRUE(rig.engine.journal().requests.empty());
    EXPECT_FALSE(rig.store.disk);
    // True only when the first time is strictly before the second; equal times fail.
    EXPECT_TRUE(withinDeadline(WallTime(1000ms), WallTime(1001ms)));
    EXPECT_FALSE(withinDeadline(WallTime(1000ms), WallTime(1000ms)));
}

TEST(Engine, SameJobAgainSendsNothingAndReportsUncertainOnce)
{
    Rig rig;
    // The first try dies between its reservation and the sends: cancellation leaves "reserved".
    rig.waiter.cancel();
    EXPECT_EQ(codeOf(rig.run("req-1")), "cancelled");
    EXPECT_EQ(rig.entry("req-1")->phase, "reserved");
    rig.waiter.reset();
    // The same job on a reserved entry sends nothing; it becomes failed with execution_uncertain,
    // and that result is posted and acknowledged.
    EXPECT_EQ(codeOf(rig.run("req-1")), "ok");
    EXPECT_EQ(rig.entry("req-1")->error, "execution_uncertain");
    EXPECT_TRUE(rig.entry("req-1")->receiptAcknowledged);
    // A third run finds a settled entry: across all three runs there are no packets, no authorize
    // call and exactly one result post.
    EXPECT_EQ(codeOf(rig.run("req-1")), "ok");
    EXPECT_TRUE(rig.packets.empty());
    EXPECT_EQ(rig.server.count("authorize"), 0);
    EXPECT_EQ(rig.server.count("result"), 1);
}

TEST(Engine, ReceiptsSettleOnAcceptFinalRefusalOrDeadline)
{
    struct Case {
        Status reply;
        bool acknowledged;
        std::string event;
    };
    // Success, 404, 409 and 410 settle the receipt; a 500 or a network fault leaves it
    // unacknowledged and execute returns that error. setup false fails the job at once, so only
    // the result post is exercised.
    const Case cases[] = {
        {Status(), true, "receipt_accepted|req-1|failed|0"},
        {HTTPError{404}, true, "receipt_rejected|req-1|http_404|0"},
        {HTTPError{409}, true, "receipt_rejected|req-1|http_409|0"},
        {HTTPError{410}, true, "receipt_rejected|req-1|http_410|0"},
        {HTTPError{500}, false, "failed|req-1|setup_incomplete|0"},
        {fault("network_or_tls"), false, "failed|req-1|setup_incomplete|0"},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.server.result = [&c] { return c.reply; };
        const Status r = rig.run("req-1", 30000, false);
        EXPECT_EQ(codeOf(r), c.acknowledged ? "ok" : safeError(*c.reply));
        EXPECT_EQ(rig.entry("req-1")->receiptAcknowledged, c.acknowledged);
        EXPECT_EQ(rig.events.lines.back(), c.event);
        if (!c.acknowledged) {
            // Retried before every poll until the deadline; when now equals it, no request.
            EXPECT_EQ(codeOf(rig.engine.recover()), safeError(*c.reply));
            // With the clock exactly at the entry's expiry, recover makes no call and closes the
            // receipt as receipt_expired with result_unknown.
            rig.clock.set(WallTime(std::chrono::milliseconds(rig.entry("req-1")->expiresMs)));
            const size_t calls = rig.server.calls.size();
            EXPECT_EQ(codeOf(rig.engine.recover()), "ok");
            EXPECT_EQ(rig.server.calls.size(), calls);
            EXPECT_EQ(rig.events.lines.back(), "receipt_expired|req-1|result_unknown|0");
            EXPECT_TRUE(rig.entry("req-1")->receiptAcknowledged);
        }
    }
}

TEST(Engine, StorageFailuresStopBeforeTheNextStep)
{
    // Reservation not saved: nothing sent, nothing asked.
    Rig first;
    // The first write is the reservation; when it fails, authorize is never asked and nothing is
    // sent.
    first.store.failWritesFrom = 1;
    EXPECT_EQ(codeOf(first.run("req-1")), "storage_failed");
    EXPECT_TRUE(first.packets.empty());
    EXPECT_TRUE(first.server.calls.empty());

    // Burst written but not recorded: storage_failed, and no receipt claims "sent".
    Rig second;
    // The second write records the finished burst; when it fails, three packets are out, no result
    // is posted, and disk still says "reserved".
    second.store.failWritesFrom = 2;
    EXPECT_EQ(codeOf(second.run("req-1")), "storage_failed");
    EXPECT_EQ(second.packets.size(), 3u);
    EXPECT_EQ(second.server.count("result"), 0);
    EXPECT_EQ(second.store.onDisk("req-1")->at("phase"), "reserved");
}

TEST(Engine, FullJournalPrunesOnlyOldAcknowledgedEntries)
{
    // Seven days is 604'800'000 ms; with old set, ten entries are one ms older than that and are
    // pruned, so the full journal drops by ten and gains new-1 (max - 9); otherwise nothing is
    // prunable and new-1 is refused as journal_full.
    for (const bool old : {true, false}) {
        Rig rig;
        Journal j;
        const std::int64_t nowMs = unixMillis(rig.clock.now());
        for (size_t i = 0; i < kJournalMaxEntries; ++i) {
            const bool prunable = old && i < 10;
            j.requests["r" + std::to_string(i)] =
                Entry{prunable ? nowMs - 604'800'001 : nowMs - 604'800'000, "sent", "", 3, true};
        }
        // A second engine is built over the prefilled journal; the rig's own engine is not used
        // here.
        Engine engine(
            rig.server, j, rig.store, [] { return Status(); },
            [](const std::vector<std::uint8_t>&) { return Status(); }, rig.events, rig.clock,
            rig.waiter);
        const Status r = engine.execute("new-1", kMac, 30000, true, rig.clock.now());
        EXPECT_EQ(codeOf(r), old ? "ok" : "journal_full");
        EXPECT_EQ(engine.journal().requests.size(),
                  old ? kJournalMaxEntries - 9 : kJournalMaxEntries);
        EXPECT_EQ(engine.journal().requests.count("new-1"), old ? 1u : 0u);
    }
}

// Crash anywhere: before and after every save, every packet and every server call. Then the
// process starts again from what is on disk, the server hands the same job out again, and
// recover runs. At most one burst per id, never a packet without its reservation on disk,
// and every entry ends acknowledged.
TEST(Engine, CrashAnywhereNeverSendsTwiceAndEndsAcknowledged)
{
    const std::string id = "req-crash";
    // Count the steps of a clean run to crash at each of them in turn.
    int steps = 0;
    {
        // A clean run that only counts steps; the sender calls point twice, around each packet, as
        // the fakes do around each save and server call.
        CrashPlan plan;
        FakeStore store(&plan);
        FakeServer server(&plan);
        test::FakeClock clock;
        test::FakeWaiter waiter(clock);
        RecordingSink events;
        Engine engine(
            server, Journal{}, store, [] { return Status(); },
            [&](const std::vector<std::uint8_t>&) {
                plan.point();
                plan.point();
                return Status();
            },
            events, clock, waiter);
        ASSERT_FALSE(engine.execute(id, kMac, 30000, true, clock.now()));
        steps = plan.step;
    }
    ASSERT_EQ(steps, 2 * (3 + 3 + 2)); // three saves, three packets, two calls

    // Each pass crashes at one step, then restarts on the same store, server and clock, which
    // stand for the disk and the service; each run loads the journal from the store again.
    for (int crashAt = 1; crashAt <= steps; ++crashAt) {
        CrashPlan plan;
        plan.crashAt = crashAt;
        FakeStore store(&plan);
        FakeServer server(&plan);
        test::FakeClock clock;
        std::vector<int> burstsPerRun;
        bool crashed = false;
        // Run 0 always crashes; in run 1 plan.step has already passed crashAt and only rises, so
        // it never equals it again and nothing throws.
        for (int run = 0; run < 2; ++run) {
            test::FakeWaiter waiter(clock);
            RecordingSink events;
            int sentThisRun = 0;
            Result<Journal> journal = loadJournal(store);
            ASSERT_TRUE(journal.ok()) << crashAt;
            Engine engine(
                server, *journal, store, [] { return Status(); },
                [&](const std::vector<std::uint8_t>&) {
                    plan.point();
                    // Checked between the two points, so every packet must find its reservation
                    // already on disk.
                    const std::optional<Json> e = store.onDisk(id);
                    EXPECT_TRUE(e && (*e)["phase"] == "reserved")
                        << "packet without reservation, crash " << crashAt;
                    ++sentThisRun;
                    plan.point();
                    return Status();
                },
                events, clock, waiter);
            try {
                if (run == 1) {
                    // The second life first settles pending receipts, then takes the same job
                    // again, then recovers again.
                    EXPECT_FALSE(engine.recover()) << crashAt;
                }
                EXPECT_FALSE(engine.execute(id, kMac, 30000, true, clock.now())) << crashAt;
                EXPECT_FALSE(engine.recover()) << crashAt;
            } catch (const Crash&) {
                crashed = true;
            }
            // Pushed even after a crash, so packets sent before the throw still count.
            burstsPerRun.push_back(sentThisRun);
        }
        EXPECT_TRUE(crashed) << crashAt;
        EXPECT_LE(burstsPerRun[0] + burstsPerRun[1], 3) << crashAt;
        EXPECT_TRUE(burstsPerRun[0] == 0 || burstsPerRun[1] == 0)
            << "two bursts, crash " << crashAt;
        const std::optional<Json> last = store.onDisk(id);
        ASSERT_TRUE(last) << crashAt;
        EXPECT_EQ((*last)["receipt_acknowledged"], true) << crashAt;
        EXPECT_NE((*last)["phase"], "reserved") << crashAt;
        // "sent" is only ever reported for a full burst.
        for (const auto& call : server.calls) {
            // A "sent" result may appear only if three packets went out across both runs.
            if (call.what == "result" && call.phase == "sent") {
                EXPECT_EQ(burstsPerRun[0] + burstsPerRun[1], 3) << crashAt;
            }
        }
    }
}

class JournalFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Opens the test's temporary folder as the state folder once per test.
        Result<StateDir> dir = StateDir::open(m_tmp.path());
        ASSERT_TRUE(dir.ok());
        m_dir.emplace(std::move(*dir));
    }
    std::string load()
    {
        // Loads through a new store each time and gives "ok:" with the entry count, or the error
        // code.
        StateJournalStore store(*m_dir);
        Result<Journal> j = loadJournal(store);
        return j ? "ok:" + std::to_string(j->requests.size()) : safeError(j.error());
    }
    void put(const std::string& text, mode_t mode = 0600)
    {
        const std::string path = m_tmp / "journal.json";
        ::unlink(path.c_str());
        std::ofstream(path, std::ios::binary) << text;
        ::chmod(path.c_str(), mode);
    }
    static std::string entries(size_t n)
    {
        // n acknowledged "sent" entries named r0, r1 and so on.
        std::string out = "{\"requests\":{";
        for (size_t i = 0; i < n; ++i) {
            out += (i ? "," : "") + std::string("\"r") + std::to_string(i) +
                   "\":{\"expires_ms\":1,\"phase\":\"sent\",\"packets\":3,\"receipt_acknowledged\":"
                   "true}";
        }
        return out + "}}";
    }
    /// A journal whose ignored member nests `levels` arrays; the member after it makes the
    /// parser grow the object, which copies the arrays.
    static std::string nested(int levels)
    {
        return R"({"requests":{},"other":)" + std::string(levels, '[') + std::string(levels, ']') +
               R"(,"more":1})";
    }

    test::TempDir m_tmp;
    std::optional<StateDir> m_dir;
};

TEST_F(JournalFile, LoadsOnlyWhatIsSafeAndWhole)
{
    EXPECT_EQ(load(), "ok:0"); // missing
    struct Case {
        std::string text;
        mode_t mode;
        std::string result;
    };
    // 2048 entries load and 2049 are corrupt; a missing "requests" is fine but null is not; a
    // dotted id, an unknown phase, a missing phase or packets given as a string are each corrupt;
    // unknown members are ignored; the last case pads a 15-byte journal to 1'048'577 bytes, one
    // past 1 MiB, and is refused as unsafe_private_file.
    const std::vector<Case> cases = {
        {entries(2048), 0600, "ok:2048"},
        {entries(2049), 0600, "journal_corrupt"},
        {"{}", 0600, "ok:0"},
        {R"({"requests":{}})", 0600, "ok:0"},
        {R"({"requests":null})", 0600, "journal_corrupt"},
        {"null", 0600, "journal_corrupt"},
        {"[]", 0600, "journal_corrupt"},
        {"", 0600, "journal_corrupt"},
        {R"({"requests":{"a.b":{"phase":"sent"}}})", 0600, "journal_corrupt"},
        {R"({"requests":{"ok":{"phase":"done"}}})", 0600, "journal_corrupt"},
        {R"({"requests":{"ok":{}}})", 0600, "journal_corrupt"},
        {R"({"requests":{"ok":{"phase":"reserved","packets":"0"}}})", 0600, "journal_corrupt"},
        {R"({"requests":{"ok":{"phase":"reserved","extra":1}},"other":2})", 0600, "ok:1"},
        {nested(kJsonMaxNesting - 1), 0600, "ok:0"},
        {nested(kJsonMaxNesting), 0600, "journal_corrupt"},
        {nested(200'000), 0600, "journal_corrupt"},
        {"{}", 0644, "unsafe_private_file"},
        {"{\"requests\":{}}" + std::string(1'048'577 - 15, ' '), 0600, "unsafe_private_file"},
    };
    for (const Case& c : cases) {
        put(c.text, c.mode);
        EXPECT_EQ(load(), c.result) << c.text.substr(0, 60);
    }
    put("{}");
    ::rename((m_tmp / "journal.json").c_str(), (m_tmp / "real.json").c_str());
    // journal.json as a symlink to a valid file is refused.
    ASSERT_EQ(::symlink((m_tmp / "real.json").c_str(), (m_tmp / "journal.json").c_str()), 0);
    EXPECT_EQ(load(), "unsafe_private_file");
}

TEST_F(JournalFile, WrittenTextReadsBackTheSame)
{
    Journal j;
    // Inserted b-2 before a-1, but the written text lists a-1 first: entries come out in id order.
    j.requests["b-2"] = Entry{1700000030000, "failed", "send_failed", 2, false};
    j.requests["a-1"] = Entry{1700000000000, "reserved", "", 0, false};
    StateJournalStore store(*m_dir);
    ASSERT_FALSE(store.write(journalJson(j)));
    std::ifstream in(m_tmp / "journal.json");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(
        text,
        "{\n  \"requests\": {\n"
        "    \"a-1\": {\n      \"expires_ms\": 1700000000000,\n      \"phase\": \"reserved\",\n"
        "      \"packets\": 0,\n      \"receipt_acknowledged\": false\n    },\n"
        "    \"b-2\": {\n      \"expires_ms\": 1700000030000,\n      \"phase\": \"failed\",\n"
        "      \"error\": \"send_failed\",\n      \"packets\": 2,\n      \"receipt_acknowledged\": "
        "false\n    }\n"
        "  }\n}");
    Result<Journal> back = loadJournal(store);
    ASSERT_TRUE(back.ok());
    // Loading the written file and writing it again gives the same text byte for byte.
    EXPECT_EQ(jsonText(journalJson(*back), 2), text);
}

} // namespace
} // namespace wake
