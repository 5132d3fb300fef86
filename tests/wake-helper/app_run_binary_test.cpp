// The helper binary under app-run, driven through pipes as the app drives it. It runs inside a
// network namespace the test makes, on a veth pair that exists only there; the service address
// is the namespace's own loopback.
#include "explain.h"
#include "helper_child.h"
#include "process_runner.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace wake {
namespace {

// Compared byte for byte with the helper's single standard-output line.
const std::string kReady = "开机助手运行中。诊断保存在私有目录 events.jsonl；Ctrl+C 停止。";
// A long, distinctive token, so any copy of it written to a file is found by a plain substring
// search.
const std::string kToken = "Tok_" + std::string(60, 'z');
// The app kills a helper that takes longer than this to stop.
constexpr int kStopBoundMs = 2000;

// Every shell command is bounded by timeout 20, and its error output is folded into the returned
// text.
std::string sh(const std::string& command, int* code = nullptr)
{
    return test::runShell("timeout 20 " + command + " 2>&1", code);
}

/// One namespace with a veth pair "d0"/"d1" and d0 at 10.88.0.1/24, removed at the end.
class LanNamespace {
public:
    // The process id in the name keeps concurrent test processes from sharing a namespace.
    LanNamespace() : m_name("tvr" + std::to_string(::getpid()))
    {
        int code = 0;
        sh("ip netns add " + m_name, &code);
        // Only a namespace that was really added gets deleted in the destructor.
        m_made = code == 0;
        const std::string steps[] = {
            "ip -n " + m_name + " link add d0 address 02:00:00:00:00:01 type veth peer name d1",
            "ip -n " + m_name + " addr add 10.88.0.1/24 dev d0",
            "ip -n " + m_name + " link set d0 up",
            "ip -n " + m_name + " link set d1 up",
            "ip -n " + m_name + " link set lo up",
        };
        // Steps run in order only while each succeeds. The first failure records the step and its
        // output and stops, leaving ready() false.
        for (const std::string& step : steps) {
            if (m_made) {
                m_problem = sh(step, &code);
                m_ready = code == 0;
                if (!m_ready) {
                    m_problem = step + ": " + m_problem;
                    break;
                }
            }
        }
    }
    ~LanNamespace()
    {
        if (m_made) {
            sh("ip netns del " + m_name);
        }
    }
    bool ready() const { return m_made && m_ready; }
    const std::string& problem() const { return m_problem; }
    // Prefixes the command so it runs inside this namespace.
    std::vector<std::string> exec(std::vector<std::string> argv) const
    {
        argv.insert(argv.begin(), {"ip", "netns", "exec", m_name});
        return argv;
    }

private:
    std::string m_name;
    bool m_made = false;
    bool m_ready = false;
    // Stays as the reason only when adding the namespace fails, because any step that runs
    // overwrites it.
    std::string m_problem = "ip netns add failed (needs root)";
};

// The interface, address and hardware address match d0 exactly as LanNamespace sets it up, with
// kToken as the credential.
std::string configLine(const std::string& server)
{
    return "{\"server\":\"" + server + "\",\"agent_id\":\"agent1\",\"token\":\"" + kToken +
           "\",\"interface\":\"d0\",\"ipv4_cidr\":\"10.88.0.1/24\","
           "\"interface_hardware\":\"02:00:00:00:00:01\"}";
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/// No file under `dir` holds the agent token.
void expectNoToken(const std::string& dir)
{
    // Walks every regular file below the state directory, including the diagnostics file.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(readAll(entry.path().string()).find(kToken), std::string::npos)
                << entry.path();
        }
    }
}

class AppRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skips instead of failing, and reports root as the reason only when the process lacks it.
        if (!m_ns.ready()) {
            if (::geteuid() != 0) {
                GTEST_SKIP() << "needs root: network namespaces";
            }
            GTEST_SKIP() << "network namespace not available: " << m_ns.problem();
        }
        // mkdir fails if the directory exists, so each test starts with a fresh private state
        // directory.
        ASSERT_EQ(::mkdir(state().c_str(), 0700), 0);
    }
    std::string state() const { return m_dir / "state"; }
    std::unique_ptr<test::HelperChild> start()
    {
        return std::make_unique<test::HelperChild>(
            m_ns.exec({TESSIVO_WAKE_HELPER_PATH, "app-run", "--state", state()}));
    }

    LanNamespace m_ns;
    test::TempDir m_dir;
};

TEST_F(AppRun, EndsWithStatusZeroOnEveryStopAndLeavesNoToken)
{
    enum class Stop { Term, Interrupt, EndOfInput, InputLimit };
    for (Stop stop : {Stop::Term, Stop::Interrupt, Stop::EndOfInput, Stop::InputLimit}) {
        SCOPED_TRACE(static_cast<int>(stop));
        auto helper = start();
        ASSERT_TRUE(helper->started());
        // Nothing listens at port 9: every poll fails and the run backs off meanwhile.
        ASSERT_TRUE(helper->write(configLine("https://127.0.0.1:9") + "\n"));
        ASSERT_EQ(helper->readLine(20000), kReady) << helper->errorText();
        switch (stop) {
        case Stop::Term:
            helper->signal(SIGTERM);
            break;
        case Stop::Interrupt:
            helper->signal(SIGINT);
            break;
        case Stop::EndOfInput:
            helper->closeInput();
            break;
        case Stop::InputLimit:
            // Everything written counts, the configuration line included.
            helper->write(std::string(16385 - configLine("https://127.0.0.1:9").size() - 1, 'x'));
            break;
        }
        // Every way of stopping must end with status 0 within the bound the app allows.
        EXPECT_EQ(helper->waitExit(kStopBoundMs), 0) << helper->errorText();
        // An empty read within 100 ms shows nothing was printed after the ready line.
        EXPECT_EQ(helper->readLine(100), "") << "standard output carries only the ready line";
        const std::string events = readAll(state() + "/events.jsonl");
        EXPECT_NE(events.find("\"started\""), std::string::npos) << events;
        EXPECT_NE(events.find("\"stopped\""), std::string::npos) << events;
        expectNoToken(state());
    }
}

TEST_F(AppRun, InputBelowTheLimitKeepsItRunning)
{
    auto helper = start();
    ASSERT_TRUE(helper->write(configLine("https://127.0.0.1:9") + "\n"));
    ASSERT_EQ(helper->readLine(20000), kReady) << helper->errorText();
    // Total written: the config line is 19 characters longer than configLine(""), so with its
    // newline the sum is 16000 + 19 + 1 = 16020 bytes, below the 16385 that stops the run.
    ASSERT_TRUE(helper->write(std::string(16000 - configLine("").size(), 'x')));
    // -1 means the helper was still running after one second.
    EXPECT_EQ(helper->waitExit(1000), -1) << "stopped before the input limit";
}

TEST_F(AppRun, StopsInTheMiddleOfAHangingRequest)
{
    // A listener that accepts and never answers: the poll sits in its TLS handshake.
    test::HelperChild silent(
        m_ns.exec({"python3", "-c",
                   "import socket,sys\n"
                   "s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen(8)\n"
                   "print(s.getsockname()[1], flush=True)\n"
                   "held=[]\n"
                   "import threading\n"
                   "threading.Thread(target=lambda:[held.append(s.accept()) for _ in range(8)],"
                   "daemon=True).start()\n"
                   "sys.stdin.read()\n"}));
    // The listener's first line is the port the kernel picked for it.
    const std::string port = silent.readLine(20000);
    ASSERT_FALSE(port.empty()) << silent.errorText();

    auto helper = start();
    ASSERT_TRUE(helper->write(configLine("https://127.0.0.1:" + port + "/") + "\n"));
    ASSERT_EQ(helper->readLine(20000), kReady) << helper->errorText();
    ::usleep(500000); // the first poll is under way by now
    helper->signal(SIGTERM);
    EXPECT_EQ(helper->waitExit(kStopBoundMs), 0) << helper->errorText();
    silent.closeInput();
    silent.waitExit(5000);
}

TEST_F(AppRun, RefusesABadConfigurationLine)
{
    const std::string good = configLine("https://127.0.0.1:9");
    // Every invalid line gives this one error text, built from the same explain call the helper
    // uses.
    const std::string invalid =
        "未完成：invalid_config。" + explain("failed", "invalid_config") + "\n";
    struct Case {
        std::string name;
        std::string input;
        bool closeAfter;
        std::string errLine;
    };
    // "8193 bytes" is the good line plus (8192 − its size) spaces plus the newline, one byte over
    // the longest line accepted.
    const Case cases[] = {
        {"no newline before the end", good, true, invalid},
        {"8193 bytes with its newline", good + std::string(8192 - good.size(), ' ') + "\n", false,
         invalid},
        {"not a Config", "{\"server\":1}\n", false, invalid},
        {"not JSON", "hello\n", false, invalid},
        {"empty input", "", true, invalid},
        {"refused token",
         "{\"server\":\"https://127.0.0.1:9\",\"agent_id\":\"a\",\"token\":\"short\","
         "\"interface\":\"d0\",\"ipv4_cidr\":\"10.88.0.1/24\",\"interface_hardware\":\"x\"}\n",
         false, "未完成：invalid_credentials。" + explain("failed", "invalid_credentials") + "\n"},
        {"network not there",
         "{\"server\":\"https://127.0.0.1:9\",\"agent_id\":\"a\",\"token\":\"" + kToken +
             "\",\"interface\":\"d0\",\"ipv4_cidr\":\"10.88.0.1/24\","
             "\"interface_hardware\":\"02:00:00:00:00:02\"}\n",
         false, "未完成：network_changed。" + explain("failed", "network_changed") + "\n"},
    };
    // Each bad input must end with status 1, exactly one line on standard error and nothing on
    // standard output.
    for (const Case& c : cases) {
        auto helper = start();
        helper->write(c.input);
        if (c.closeAfter) {
            helper->closeInput();
        }
        EXPECT_EQ(helper->waitExit(5000), 1) << c.name;
        EXPECT_EQ(helper->errorText(), c.errLine) << c.name;
        EXPECT_EQ(helper->readLine(100), "") << c.name;
    }
    // No refused run, even the one given the real token, wrote that token anywhere under the state
    // directory.
    expectNoToken(state());

    // The longest line accepted: 8,192 bytes with its newline.
    auto helper = start();
    // good plus (8191 − size) spaces plus the newline is exactly 8192 bytes, so this one is
    // accepted.
    helper->write(good + std::string(8191 - good.size(), ' ') + "\n");
    EXPECT_EQ(helper->readLine(20000), kReady) << helper->errorText();
    helper->closeInput();
    EXPECT_EQ(helper->waitExit(kStopBoundMs), 0);
}

TEST_F(AppRun, ListingsShowOnlyTheNamespacesLanAndIgnoreFurtherArguments)
{
    struct Case {
        std::string word;
        std::string out;
    };
    const Case cases[] = {
        {"app-networks", "[{\"interface\":\"d0\",\"ipv4_cidr\":\"10.88.0.1/24\","
                         "\"interface_hardware\":\"02:00:00:00:00:01\"}]\n"},
        {"interfaces", "请明确选择电脑所在局域网的接口和 IPv4，不要选择 WAN、访客网或 VPN。\n"
                       "d0\t10.88.0.1/24\n"},
    };
    for (const Case& c : cases) {
        test::HelperChild helper(
            m_ns.exec({TESSIVO_WAKE_HELPER_PATH, c.word, "--state", "/nonexistent", "extra"}));
        helper.closeInput();
        // Only d0 appears in the expected output. d1 was given no address, and loopback is not
        // listed.
        EXPECT_EQ(helper.readRest(5000), c.out) << c.word;
        EXPECT_EQ(helper.waitExit(5000), 0) << c.word;
        EXPECT_EQ(helper.errorText(), "") << c.word;
    }
}

} // namespace
} // namespace wake
