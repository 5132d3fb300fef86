// enroll, then run, against the loopback fake wake service, with the packets captured on the
// other end of a veth pair (the lab: two network namespaces the test makes, the helper trusting
// the test CA only inside its private mount namespace).
#include "explain.h"
#include "wake_lab.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace wake {
namespace {

using test::kLabAgentToken;
using test::readFile;

// Each test gets a fresh WakeLab, a started fake service and an empty 0700 state folder, or is
// skipped when the lab cannot be built.
class WakeFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_lab.problem().empty()) {
            // A non-empty problem means namespaces or certificates could not be set up, such as
            // when not running as root, so the test is skipped rather than failed.
            GTEST_SKIP() << m_lab.problem();
        }
        // The https origin of the service in namespace A; empty means it printed no port.
        m_origin = m_lab.startServer();
        ASSERT_FALSE(m_origin.empty());
        // The TempDir is fresh, so mkdir succeeds only as the first creator, leaving a private
        // folder that enroll writes into.
        ASSERT_EQ(::mkdir(state().c_str(), 0700), 0);
    }

    std::string state() const { return m_lab.dir() / "state"; }
    std::unique_ptr<test::HelperChild> helper(const std::vector<std::string>& args)
    {
        return m_lab.helper(args);
    }

    test::WakeLab m_lab;
    std::string m_origin;
};

// Enroll writes config.json from credentials given on stdin, a second enroll is refused, then run
// claims the waiting job, sends the packets into namespace B and reports the result phase to the
// service.
TEST_F(WakeFlow, EnrollThenRunSendsThreePacketsAndReportsSent)
{
    // Enroll, with trailing "/" on the server address that must not reach config.json.
    auto enroll = helper({"enroll", "-state", state(), "--server", m_origin + "//", "-interface=vA",
                          "-cidr", "10.88.0.1/24"});
    // Credentials go over stdin as one JSON object; closing input right after marks their end.
    ASSERT_TRUE(enroll->write("{\"username\":\"u\",\"password\":\"p\"}"));
    enroll->closeInput();
    EXPECT_EQ(enroll->readLine(20000),
              "助手已登记。请在这台 Linux 设备启动 run，再在 Tessivo 的电脑配置中选择该助手。");
    EXPECT_EQ(enroll->readLine(20000), "尚未发出任何唤醒包，也没有验证电脑开机。");
    ASSERT_EQ(enroll->waitExit(20000), 0) << enroll->errorText();

    struct stat st {};
    ASSERT_EQ(::stat((state() + "/config.json").c_str(), &st), 0);
    // Only permission bits are compared: 0600 keeps the token file to its owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::optional<Json> config = parseJson(readFile(state() + "/config.json"));
    ASSERT_TRUE(config);
    // Compared as parsed JSON, so key order and spacing in the file do not matter; server is
    // m_origin without the slashes given on the command line, and interface_hardware is the MAC
    // the lab gave vA.
    EXPECT_EQ(*config, Json::parse("{\"server\":\"" + m_origin +
                                   "\",\"agent_id\":\"agent1\",\"token\":\"" + kLabAgentToken +
                                   "\",\"interface\":\"vA\",\"ipv4_cidr\":\"10.88.0.1/24\","
                                   "\"interface_hardware\":\"02:00:00:00:00:01\"}"));

    // A second enroll finds the configuration before anything else.
    auto again = helper({"enroll", "-state", state(), "-server", m_origin, "-interface", "vA",
                         "-cidr", "10.88.0.1/24"});
    again->closeInput();
    // Exit code 1, and stderr is the fixed prefix with the code followed by explain()'s text for
    // failed and config_already_exists.
    EXPECT_EQ(again->waitExit(20000), 1);
    EXPECT_EQ(again->errorText(), "未完成：config_already_exists。" +
                                      explain("failed", "config_already_exists") + "\n");

    // The capture must be listening in B before run starts; capture() gives null when it never
    // printed "ready".
    std::unique_ptr<test::ChildProcess> capture = m_lab.capture();
    ASSERT_TRUE(capture);

    auto run = helper({"run", "-state", state()});
    ASSERT_EQ(run->readLine(20000), test::kReadyLine) << run->errorText();
    // Wait (bounded) for the result to reach the server.
    std::string requests;
    // At most 200 rounds of 50 ms, about 10 s; requests1.jsonl is the log of the only service this
    // test started.
    for (int i = 0; i < 200; ++i) {
        requests = readFile(m_lab.dir() / "requests1.jsonl");
        if (requests.find("/api/wake/requests/req1/result") != std::string::npos) {
            break;
        }
        ::usleep(50000);
    }
    // SIGTERM must end run with exit 0, and the "stopped" event it logs is checked at the end.
    run->signal(SIGTERM);
    EXPECT_EQ(run->waitExit(5000), 0) << run->errorText();

    std::string resultBody;
    std::istringstream lines(requests);
    // If several result posts are logged the last one wins; with none, resultBody stays empty,
    // parseJson fails, and the assert prints the helper's events.
    for (std::string line; std::getline(lines, line);) {
        const std::optional<Json> r = parseJson(line);
        if (r && (*r)["path"] == "/api/wake/requests/req1/result") {
            resultBody = (*r)["body"].get<std::string>();
        }
    }
    const std::optional<Json> result = parseJson(resultBody);
    ASSERT_TRUE(result) << readFile(state() + "/events.jsonl");
    EXPECT_EQ((*result)["phase"], "sent") << resultBody;

    // Closing the capture's stdin tells it to finish, after which it prints the datagrams it saw
    // and "done".
    capture->closeInput();
    std::vector<std::string> packets;
    // At most 20 lines, each read waiting up to 3 s; an empty line from a timeout or end of
    // output, or "done", ends the list.
    for (int i = 0; i < 20; ++i) {
        const std::string line = capture->readLine(3000);
        if (line.empty() || line == "done") {
            break;
        }
        packets.push_back(line);
    }
    // Exactly three datagrams, each the broadcast magic packet for the job's target MAC.
    ASSERT_EQ(packets.size(), 3u);
    for (const std::string& p : packets) {
        EXPECT_EQ(p, test::packetLine("02:11:22:33:44:55"));
    }
    // The agent token is on disk only in config.json.
    for (const char* name : {"events.jsonl", "journal.json"}) {
        EXPECT_EQ(readFile(state() + "/" + name).find(kLabAgentToken), std::string::npos) << name;
    }
    EXPECT_NE(readFile(state() + "/events.jsonl").find("\"stopped\""), std::string::npos);
}

TEST_F(WakeFlow, RunPausesWhileItsLanIsDownAndSendsOnceItIsBack)
{
    const std::string gate = m_lab.dir() / "gate";
    // Replaces the fixture's service: startServer stops it first, and the new one logs to
    // requests2.jsonl, which count() reads.
    const std::string origin = m_lab.startServer("gate=" + gate);
    ASSERT_FALSE(origin.empty());
    // A folder that already holds config.json for the gated origin, so no enroll is needed.
    const std::string state = m_lab.stateWithConfig("paused", origin);
    std::unique_ptr<test::ChildProcess> capture = m_lab.capture();
    ASSERT_TRUE(capture);
    auto run = helper({"run", "-state", state});
    ASSERT_EQ(run->readLine(20000), test::kReadyLine) << run->errorText();
    // At least one poll shows run is working against the service before the link goes down.
    ASSERT_TRUE(test::waitUntil([&] { return m_lab.count("/poll") >= 1; }, 10000));

    const auto logged = [&](const std::string& event) {
        // Matches the fragment "event":"<name>", so the whole event name must match.
        return readFile(state + "/events.jsonl").find("\"event\":\"" + event + "\"") !=
               std::string::npos;
    };
    // Taking vA down is the change that must be logged as network_paused within 10 s.
    ASSERT_TRUE(m_lab.setLan(false));
    ASSERT_TRUE(test::waitUntil([&] { return logged("network_paused"); }, 10000));
    // A job is waiting now, but a paused helper does not poll for it.
    std::ofstream(gate) << "open";
    // Counted once the job waits; 1.5 s later the count must be the same, so no poll happened
    // while paused.
    const int polls = m_lab.count("/poll");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(m_lab.count("/poll"), polls);
    EXPECT_FALSE(logged("network_restored"));

    ASSERT_TRUE(m_lab.setLan(true));
    // Exactly one result post once the link is back.
    EXPECT_TRUE(test::waitUntil([&] { return m_lab.count("/result") == 1; }, 20000))
        << readFile(state + "/events.jsonl");
    // SIGINT, like SIGTERM above, must end run with exit 0.
    run->signal(SIGINT);
    EXPECT_EQ(run->waitExit(5000), 0) << run->errorText();

    capture->closeInput();
    std::vector<std::string> packets;
    for (int i = 0; i < 20; ++i) {
        const std::string line = capture->readLine(3000);
        if (line.empty() || line == "done") {
            break;
        }
        packets.push_back(line);
    }
    EXPECT_EQ(packets, std::vector<std::string>(3, test::packetLine("02:11:22:33:44:55")));
    const std::string events = readFile(state + "/events.jsonl");
    // A missing event gives npos, the largest size_t, which fails the ordering checks; claimed
    // comes last in the chain, so it also gets its own npos check.
    const std::size_t paused =
        events.find("\"event\":\"network_paused\",\"code\":\"network_changed\"}");
    const std::size_t restored = events.find("\"event\":\"network_restored\"}");
    const std::size_t claimed = events.find("\"event\":\"claimed\"");
    EXPECT_LT(paused, restored) << events;
    EXPECT_LT(restored, claimed) << events;
    EXPECT_NE(claimed, std::string::npos) << events;
}

} // namespace
} // namespace wake
