// At most one burst per request across kill -9: the real helper is killed at each point of a
// job, seen from outside (the journal's temporary file or its rename in the state folder, the
// service holding a request, packets arriving on the far end of the veth), then started again
// on the same state folder while the service keeps handing out the same job.
#include "wake_lab.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sstream>
#include <sys/inotify.h>
#include <unistd.h>

namespace wake {
namespace {

using test::packetLine;
using test::readFile;

const std::string kOnceMac = "02:11:22:33:44:55";
const std::string kResultPath = "/api/wake/requests/req1/result";

/// Names appearing in one folder, watched from before the helper starts.
class FolderWatch {
public:
    explicit FolderWatch(const std::string& dir) : m_fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        if (m_fd >= 0) {
            ::inotify_add_watch(m_fd, dir.c_str(), IN_CREATE | IN_MOVED_TO);
        }
    }
    ~FolderWatch()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    /// Waits at most `timeoutMs` for an entry of `mask` whose name begins with `prefix`.
    bool wait(std::uint32_t mask, const std::string& prefix, int timeoutMs)
    {
        for (int round = 0; round < 1000 && m_fd >= 0; ++round) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) {
                return false;
            }
            alignas(inotify_event) char buf[4096];
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            for (ssize_t off = 0; off < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
                if ((e->mask & mask) && e->len > 0 && std::string(e->name).rfind(prefix, 0) == 0) {
                    return true;
                }
                off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return false;
    }

private:
    int m_fd;
};

/// The journal entry of req1, null when the journal or the entry is not there.
Json entryOf(const std::string& state)
{
    const std::optional<Json> journal = parseJson(readFile(state + "/journal.json"));
    if (!journal || !journal->contains("requests") || !(*journal)["requests"].contains("req1")) {
        return nullptr;
    }
    return (*journal)["requests"]["req1"];
}

Json entry(const std::string& phase, const std::string& error, int packets, bool acknowledged,
           const Json& like)
{
    Json e = {{"expires_ms", like.is_object() ? like["expires_ms"] : Json(0)}, {"phase", phase}};
    if (!error.empty()) {
        e["error"] = error;
    }
    e["packets"] = packets;
    e["receipt_acknowledged"] = acknowledged;
    return e;
}

Json resultBody(const std::string& phase, const std::string& code)
{
    return {{"phase", phase}, {"error_code", code}};
}

class AtMostOnce : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_lab.problem().empty()) {
            GTEST_SKIP() << m_lab.problem();
        }
    }
    test::WakeLab m_lab;
};

TEST_F(AtMostOnce, KillNineAnywhereNeverSendsASecondBurst)
{
    enum class Kill { BeforeRename, AtRename, AuthorizeHeld, AfterFirst, AfterSecond, ResultHeld };
    struct Case {
        const char* name;
        Kill kill;
        const char* options;
        int packets;             // on the wire in both runs together
        const char* storedPhase; // journal entry right after the kill
        Json results;            // every result body the service saw, in order
        const char* finalPhase;
        const char* finalError;
        int finalPackets;
    };
    const Json uncertain = Json::array({resultBody("failed", "execution_uncertain")});
    const Json sent = resultBody("sent", "");
    const Case cases[] = {
        {"at the reservation's rename", Kill::AtRename, "jobs=3,hold=/authorize-send:20", 0,
         "reserved", uncertain, "failed", "execution_uncertain", 0},
        {"while authorize-send is held", Kill::AuthorizeHeld, "jobs=3,hold=/authorize-send:20", 0,
         "reserved", uncertain, "failed", "execution_uncertain", 0},
        {"after the first packet", Kill::AfterFirst, "jobs=3", 1, "reserved", uncertain, "failed",
         "execution_uncertain", 0},
        {"after the second packet", Kill::AfterSecond, "jobs=3", 2, "reserved", uncertain, "failed",
         "execution_uncertain", 0},
        {"while the result post is held", Kill::ResultHeld, "jobs=3,hold=/result:20", 3, "sent",
         Json::array({sent, sent}), "sent", "", 3},
        // Before the rename lands nothing is on disk and nothing was sent: the job handed out
        // again is a new job. If the rename won the race, it is the rename case (the short hold
        // keeps the permit from coming before the kill).
        {"while the reservation is written", Kill::BeforeRename, "jobs=3,hold=/authorize-send:0.5",
         3, nullptr, Json::array({sent}), "sent", "", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string origin = m_lab.startServer(c.options);
        ASSERT_FALSE(origin.empty());
        const std::string state =
            m_lab.stateWithConfig("state-" + std::to_string(static_cast<int>(c.kill)), origin);
        std::unique_ptr<test::ChildProcess> capture = m_lab.capture();
        ASSERT_TRUE(capture);
        std::vector<std::string> packets;
        FolderWatch watch(state);

        auto first = m_lab.helper({"run", "-state", state});
        ASSERT_EQ(first->readLine(20000), test::kReadyLine) << first->errorText();
        bool reached = false;
        switch (c.kill) {
        case Kill::BeforeRename:
            reached = watch.wait(IN_CREATE, ".write-", 20000);
            break;
        case Kill::AtRename:
            reached = watch.wait(IN_MOVED_TO, "journal.json", 20000);
            break;
        case Kill::AuthorizeHeld:
            reached = test::waitUntil([&] { return m_lab.count("/authorize-send") == 1; }, 20000);
            break;
        case Kill::AfterFirst:
        case Kill::AfterSecond:
            for (int i = 0; i < (c.kill == Kill::AfterFirst ? 1 : 2); ++i) {
                packets.push_back(capture->readLine(20000));
            }
            reached = !packets.back().empty();
            break;
        case Kill::ResultHeld:
            reached = test::waitUntil([&] { return m_lab.count("/result") == 1; }, 20000);
            break;
        }
        first->signal(SIGKILL);
        ASSERT_TRUE(reached) << first->errorText() << readFile(state + "/events.jsonl");
        EXPECT_EQ(first->waitExit(5000), 128 + SIGKILL);

        const Json stored = entryOf(state);
        const bool raceLost = c.kill == Kill::BeforeRename && !stored.is_null();
        if (raceLost) {
            // The kill came after the rename after all: exactly the rename case.
            EXPECT_EQ(stored, entry("reserved", "", 0, false, stored));
        } else if (c.storedPhase) {
            EXPECT_EQ(stored, entry(c.storedPhase, "", c.finalPackets, false, stored));
        } else {
            EXPECT_TRUE(stored.is_null()) << stored.dump();
        }

        // The second life: the service hands req1 out twice more, then answers 204.
        auto second = m_lab.helper({"run", "-state", state});
        ASSERT_EQ(second->readLine(20000), test::kReadyLine) << second->errorText();
        EXPECT_TRUE(test::waitUntil([&] { return m_lab.count("/poll") >= 4; }, 20000));
        second->signal(SIGTERM);
        EXPECT_EQ(second->waitExit(5000), 0) << second->errorText();

        capture->closeInput();
        for (int i = 0; i < 20; ++i) {
            const std::string line = capture->readLine(3000);
            if (line.empty() || line == "done") {
                break;
            }
            packets.push_back(line);
        }
        EXPECT_EQ(packets.size(), static_cast<std::size_t>(raceLost ? 0 : c.packets));
        for (const std::string& p : packets) {
            EXPECT_EQ(p, packetLine(kOnceMac));
        }
        EXPECT_LE(m_lab.count("/authorize-send"), 1) << "one permit per request, ever";

        Json results = Json::array();
        for (const Json& r : m_lab.requests()) {
            if (r["path"] == kResultPath) {
                results.push_back(parseJson(r["body"].get<std::string>()).value_or(Json()));
            }
        }
        const Json finalEntry = entryOf(state);
        if (raceLost) {
            EXPECT_EQ(results, uncertain);
            EXPECT_EQ(finalEntry, entry("failed", "execution_uncertain", 0, true, finalEntry));
        } else {
            EXPECT_EQ(results, c.results);
            EXPECT_EQ(finalEntry,
                      entry(c.finalPhase, c.finalError, c.finalPackets, true, finalEntry));
        }
        const std::string events = readFile(state + "/events.jsonl");
        const bool interrupted = raceLost || std::string(c.finalPhase) == "failed";
        EXPECT_EQ(events.find("\"event\":\"interrupted\",\"request_id\":\"req1\","
                              "\"code\":\"execution_uncertain\"") != std::string::npos,
                  interrupted)
            << events;
    }
}

} // namespace
} // namespace wake
