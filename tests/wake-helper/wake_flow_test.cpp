// enroll, then run, against the loopback fake wake service, with the packets captured on the
// other end of a veth pair. Everything lives in two network namespaces the test makes; the
// helper trusts the test CA only inside a private mount namespace where the CA bundle is
// bind-mounted over the system's (the shipped binary has no way to add a CA).
#include "explain.h"
#include "helper_child.h"
#include "json_text.h"
#include "magic_packet.h"
#include "process_runner.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace wake {
namespace {

using test::shellQuote;

constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
const std::string kAgentToken = "agentTok_" + std::string(55, 'a');
const std::string kReady = "开机助手运行中。诊断保存在私有目录 events.jsonl；Ctrl+C 停止。";

std::string sh(const std::string& command, int* code = nullptr)
{
    return test::runShell("timeout 20 " + command + " 2>&1", code);
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class WakeFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_a = "tvf" + std::to_string(::getpid()) + "a";
        m_b = "tvf" + std::to_string(::getpid()) + "b";
        const std::string d = m_dir.path();
        const std::string steps[] = {
            "ip netns add " + m_a,
            "ip netns add " + m_b,
            "ip -n " + m_a +
                " link add vA address 02:00:00:00:00:01 type veth peer name vB netns " + m_b,
            "ip -n " + m_a + " addr add 10.88.0.1/24 dev vA",
            "ip -n " + m_b + " addr add 10.88.0.2/24 dev vB",
            "ip -n " + m_a + " link set vA up",
            "ip -n " + m_b + " link set vB up",
            "ip -n " + m_a + " link set lo up",
            "sh -c " +
                shellQuote(
                    "cd " + shellQuote(d) +
                    " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                    " -days 1 -keyout ca.key -out ca.pem -subj /CN=wake-flow-ca"
                    " -addext basicConstraints=critical,CA:TRUE"
                    " -addext keyUsage=critical,keyCertSign,cRLSign"
                    " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                    " -keyout server.key -out server.csr -subj /CN=127.0.0.1"
                    " && printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n"
                    "extendedKeyUsage=serverAuth\\n' > ext.cnf"
                    " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key"
                    " -CAcreateserial -days 1 -out server.pem -extfile ext.cnf"),
        };
        for (const std::string& step : steps) {
            int code = 0;
            const std::string out = sh(step, &code);
            if (code != 0) {
                GTEST_SKIP() << "test network or certificates cannot be set up: " << step << ": "
                             << out;
            }
            if (step.rfind("ip netns add " + m_a, 0) == 0) {
                m_madeA = true;
            } else if (step.rfind("ip netns add " + m_b, 0) == 0) {
                m_madeB = true;
            }
        }
        m_server = std::make_unique<test::HelperChild>(std::vector<std::string>{
            "ip", "netns", "exec", m_a, "python3",
            std::string(TESSIVO_SOURCE_DIR) + "/tests/wake-helper/fake_https_server.py",
            d + "/server.pem", d + "/server.key", d + "/requests.jsonl", "wake"});
        const std::string port = m_server->readLine(30000);
        ASSERT_FALSE(port.empty()) << m_server->errorText();
        m_origin = "https://127.0.0.1:" + port;
        ASSERT_EQ(::mkdir(state().c_str(), 0700), 0);
    }

    void TearDown() override
    {
        if (m_server) {
            m_server->closeInput();
            m_server->waitExit(5000);
        }
        if (m_madeA) {
            sh("ip netns del " + m_a);
        }
        if (m_madeB) {
            sh("ip netns del " + m_b);
        }
    }

    std::string state() const { return m_dir / "state"; }

    /// The helper in namespace A, trusting the test CA.
    std::unique_ptr<test::HelperChild> helper(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {"ip",
                                         "netns",
                                         "exec",
                                         m_a,
                                         "unshare",
                                         "-m",
                                         "sh",
                                         "-c",
                                         "mount --bind \"$0\" " + std::string(kSystemBundle) +
                                             " && exec \"$@\"",
                                         m_dir / "ca.pem",
                                         TESSIVO_WAKE_HELPER_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<test::HelperChild>(argv);
    }

    test::TempDir m_dir;
    std::string m_a, m_b, m_origin;
    bool m_madeA = false, m_madeB = false;
    std::unique_ptr<test::HelperChild> m_server;
};

TEST_F(WakeFlow, EnrollThenRunSendsThreePacketsAndReportsSent)
{
    // Enroll, with trailing "/" on the server address that must not reach config.json.
    auto enroll = helper({"enroll", "-state", state(), "--server", m_origin + "//", "-interface=vA",
                          "-cidr", "10.88.0.1/24"});
    ASSERT_TRUE(enroll->write("{\"username\":\"u\",\"password\":\"p\"}"));
    enroll->closeInput();
    EXPECT_EQ(enroll->readLine(20000),
              "助手已登记。请在这台 Linux 设备启动 run，再在 Tessivo 的电脑配置中选择该助手。");
    EXPECT_EQ(enroll->readLine(5000), "尚未发出任何唤醒包，也没有验证电脑开机。");
    ASSERT_EQ(enroll->waitExit(20000), 0) << enroll->errorText();

    struct stat st {};
    ASSERT_EQ(::stat((state() + "/config.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::optional<Json> config = parseJson(readAll(state() + "/config.json"));
    ASSERT_TRUE(config);
    EXPECT_EQ(*config, Json::parse("{\"server\":\"" + m_origin +
                                   "\",\"agent_id\":\"agent1\",\"token\":\"" + kAgentToken +
                                   "\",\"interface\":\"vA\",\"ipv4_cidr\":\"10.88.0.1/24\","
                                   "\"interface_hardware\":\"02:00:00:00:00:01\"}"));

    // A second enroll finds the configuration before anything else.
    auto again = helper({"enroll", "-state", state(), "-server", m_origin, "-interface", "vA",
                         "-cidr", "10.88.0.1/24"});
    again->closeInput();
    EXPECT_EQ(again->waitExit(20000), 1);
    EXPECT_EQ(again->errorText(), "未完成：config_already_exists。" +
                                      explain("failed", "config_already_exists") + "\n");

    test::ChildProcess capture(
        {"timeout", "60", "ip", "netns", "exec", m_b, TESSIVO_WAKE_PACKET_PROBE, "capture"});
    ASSERT_EQ(capture.readLine(10000), "ready");

    auto run = helper({"run", "-state", state()});
    ASSERT_EQ(run->readLine(20000), kReady) << run->errorText();
    // Wait (bounded) for the result to reach the server.
    std::string requests;
    for (int i = 0; i < 200; ++i) {
        requests = readAll(m_dir / "requests.jsonl");
        if (requests.find("/api/wake/requests/req1/result") != std::string::npos) {
            break;
        }
        ::usleep(50000);
    }
    run->signal(SIGTERM);
    EXPECT_EQ(run->waitExit(5000), 0) << run->errorText();

    std::string resultBody;
    std::istringstream lines(requests);
    for (std::string line; std::getline(lines, line);) {
        const std::optional<Json> r = parseJson(line);
        if (r && (*r)["path"] == "/api/wake/requests/req1/result") {
            resultBody = (*r)["body"].get<std::string>();
        }
    }
    const std::optional<Json> result = parseJson(resultBody);
    ASSERT_TRUE(result) << readAll(state() + "/events.jsonl");
    EXPECT_EQ((*result)["phase"], "sent") << resultBody;

    capture.closeInput();
    std::vector<std::string> packets;
    for (int i = 0; i < 20; ++i) {
        const std::string line = capture.readLine(3000);
        if (line.empty() || line == "done") {
            break;
        }
        packets.push_back(line);
    }
    std::string hex;
    const Result<std::vector<std::uint8_t>> packet = magicPacket("02:11:22:33:44:55");
    ASSERT_TRUE(packet.ok());
    for (std::uint8_t b : *packet) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", b);
        hex += h;
    }
    ASSERT_EQ(packets.size(), 3u);
    for (const std::string& p : packets) {
        EXPECT_EQ(p, "102 10.88.0.255 9 " + hex);
    }
    // The agent token is on disk only in config.json.
    for (const char* name : {"events.jsonl", "journal.json"}) {
        EXPECT_EQ(readAll(state() + "/" + name).find(kAgentToken), std::string::npos) << name;
    }
    EXPECT_NE(readAll(state() + "/events.jsonl").find("\"stopped\""), std::string::npos);
}

} // namespace
} // namespace wake
