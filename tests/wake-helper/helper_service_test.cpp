// The real helper against the loopback wake service in the lab: stopping in the middle of a
// long request under app-run, the folder lock seen from a second helper, and diagnose.
#include "explain.h"
#include "wake_lab.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace wake {
namespace {

using test::kLabAgentToken;
using test::readFile;

// The app kills a helper that takes longer than this to stop.
constexpr int kServiceStopBoundMs = 2000;

// The expected standard error of a failed command: a fixed prefix, the code, then explain's text
// for that code and a newline.
std::string failure(const std::string& code)
{
    return "未完成：" + code + "。" + explain("failed", code) + "\n";
}

// The one-line JSON configuration app-run reads on standard input, with the lab agent token,
// interface vA and its address. The trailing newline ends the line.
std::string serviceConfigLine(const std::string& origin)
{
    return "{\"server\":\"" + origin + "\",\"agent_id\":\"agent1\",\"token\":\"" + kLabAgentToken +
           "\",\"interface\":\"vA\",\"ipv4_cidr\":\"10.88.0.1/24\","
           "\"interface_hardware\":\"02:00:00:00:00:01\"}\n";
}

// Checks each regular file anywhere under dir and fails, naming the file, if any of them contains
// the agent token.
void expectServiceNoToken(const std::string& dir)
{
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(readFile(entry.path().string()).find(kLabAgentToken), std::string::npos)
                << entry.path();
        }
    }
}

struct Outcome {
    // Stays -1 when waitExit timed out.
    int status = -1;
    std::string out;
    std::string err;
};

class ServiceRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test in this fixture is skipped, with the lab's problem as the reason, when the
        // lab could not be set up.
        if (!m_lab.problem().empty()) {
            GTEST_SKIP() << m_lab.problem();
        }
    }

    /// One helper command to its end: input written and closed, all output collected.
    Outcome once(const std::vector<std::string>& args, const std::string& input = {})
    {
        auto child = m_lab.helper(args);
        Outcome o;
        child->write(input);
        // Input is closed before reading, so a command that reads stdin to its end can go on.
        // Output is collected before waiting, so a helper blocked on a full stdout pipe cannot
        // stall the wait.
        child->closeInput();
        o.out = child->readRest(15000);
        o.status = child->waitExit(15000);
        o.err = child->errorText();
        return o;
    }

    test::WakeLab m_lab;
};

TEST_F(ServiceRun, AppRunStopsWithinTwoSecondsInTheMiddleOfATwelveSecondRequest)
{
    // Runs twice, once stopping by closing stdin and once by SIGTERM, each with its own server and
    // its own state folder.
    for (const bool endOfInput : {false, true}) {
        SCOPED_TRACE(endOfInput ? "end of input" : "SIGTERM");
        // The first poll is answered only after 13 s, past the helper's own 12 s limit.
        const std::string origin = m_lab.startServer("hold=/poll:13");
        ASSERT_FALSE(origin.empty());
        const std::string state = m_lab.dir() / (endOfInput ? "eof" : "term");
        // mkdir must succeed, so each pass starts from a new, empty folder.
        ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);

        auto helper = m_lab.helper({"app-run", "--state", state});
        ASSERT_TRUE(helper->write(serviceConfigLine(origin)));
        // app-run prints the ready line only after it has read its configuration; errorText shows
        // why when it does not.
        ASSERT_EQ(helper->readLine(20000), test::kReadyLine) << helper->errorText();
        // Waiting for exactly one poll puts the stop while that held request is outstanding.
        ASSERT_TRUE(test::waitUntil([&] { return m_lab.count("/poll") == 1; }, 10000));
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // well inside the request
        if (endOfInput) {
            helper->closeInput();
        } else {
            helper->signal(SIGTERM);
        }
        // Exit 0 within kServiceStopBoundMs shows the stop did not wait out the 13 s hold. The
        // poll count staying at 1 shows no new request was started, and events.jsonl must record
        // stopped.
        EXPECT_EQ(helper->waitExit(kServiceStopBoundMs), 0) << helper->errorText();
        EXPECT_EQ(helper->errorText(), "");
        EXPECT_EQ(m_lab.count("/poll"), 1);
        const std::string events = readFile(state + "/events.jsonl");
        EXPECT_NE(events.find("\"stopped\""), std::string::npos) << events;
        expectServiceNoToken(state);
    }
}

TEST_F(ServiceRun, ASecondHelperOnTheFolderIsRefusedWhileInspectStillReads)
{
    const std::string origin = m_lab.startServer();
    ASSERT_FALSE(origin.empty());
    const std::string state = m_lab.stateWithConfig("locked", origin);
    auto first = m_lab.helper({"run", "-state", state});
    // Once ready, the first helper holds the folder for the rest of the test.
    ASSERT_EQ(first->readLine(20000), test::kReadyLine) << first->errorText();

    struct Case {
        std::vector<std::string> args;
        std::string input;
    };
    // Each command that would use the folder must be refused with exit 1, no stdout and the
    // already_running failure, whether its input is empty, a configuration line or credentials.
    const Case refused[] = {
        {{"run", "-state", state}, ""},
        {{"app-run", "--state", state}, serviceConfigLine(origin)},
        {{"enroll", "-state", state, "-server", origin, "-interface", "vA", "-cidr",
          "10.88.0.1/24"},
         "{\"username\":\"u\",\"password\":\"p\"}"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.args[0]);
        const Outcome o = once(c.args, c.input);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, failure("already_running"));
    }
    // Enroll was refused before it signed in or registered anything.
    EXPECT_EQ(m_lab.count("/api/account/login"), 0);

    // inspect only reads, so it runs while the folder is held. Its report must begin with the
    // fixed three-line header and list a started event with empty fields and zero packets.
    const Outcome report = once({"inspect", "-state", state});
    EXPECT_EQ(report.status, 0) << report.err;
    EXPECT_EQ(report.out.rfind("Tessivo 家中助手本地诊断（没有发送唤醒包）\n"
                               "网络检查：指定接口、IPv4 和硬件地址符合登记配置。\n"
                               "下方 packet_written 仅代表操作系统接受了 UDP 数据，不证明电脑已"
                               "收到或已开机。\n",
                               0),
              0u)
        << report.out;
    EXPECT_NE(report.out.find("  started  请求=  代码=  包数=0\n"), std::string::npos)
        << report.out;

    // The first one never noticed.
    EXPECT_EQ(first->waitExit(300), -1);
    // After all the refusals, SIGTERM must still stop the first helper with exit 0 and nothing on
    // stderr.
    first->signal(SIGTERM);
    EXPECT_EQ(first->waitExit(5000), 0) << first->errorText();
    EXPECT_EQ(first->errorText(), "");
}

TEST_F(ServiceRun, DiagnoseSignsInThenReportsTheAccountsTargets)
{
    const std::string origin = m_lab.startServer();
    ASSERT_FALSE(origin.empty());
    const std::string good = "{\"username\":\"u\",\"password\":\"p\"}";
    const std::string header2 =
        "只读报告，不发出开机指令。密码、令牌、MAC 和局域网地址不包含在此报告中。\n"
        "线上记录保留最近 7 天、每账号最多 50 条；无记录不等于从未请求。\n";
    const std::string target = "\n电脑：pc\n配置 ID：t1\n助手在线：false；电脑应用在线：true；"
                               "最近心跳：未记录\n暂无保留中的开机请求。\n";
    struct Case {
        std::vector<std::string> flags;
        std::string input;
        int status;
        std::string body; // standard output after its first line; empty: nothing printed
        std::string err;
    };
    // With no flag or with --target=t1, t1 is reported. An unknown target prints the header and
    // then fails. A malformed id, a wrong password or empty input fail with nothing on stdout.
    const Case cases[] = {
        {{}, good, 0, header2 + target, ""},
        {{"--target=t1"}, good, 0, header2 + target, ""},
        {{"-target", "t2"}, good, 1, header2, failure("target_not_found")},
        {{"-target", "bad id"}, good, 1, "", failure("invalid_target")},
        {{}, "{\"username\":\"u\",\"password\":\"wrong\"}", 1, "", failure("http_401")},
        {{}, "", 1, "", failure("credentials_stdin_required")},
    };
    for (const Case& c : cases) {
        // The origin is passed with a trailing slash, and the successful cases must still reach
        // the service.
        std::vector<std::string> args = {"diagnose", "-server", origin + "/"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        // args.back() is the last flag, or the origin when the case has none.
        SCOPED_TRACE(args.back() + " " + c.input);
        const Outcome o = once(args, c.input);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.err, c.err);
        if (c.body.empty()) {
            EXPECT_EQ(o.out, "");
            continue;
        }
        const std::string title = "Tessivo 远程开机诊断 · ";
        // The first line is the title plus a timestamp; the rest of the output must equal the case
        // body exactly.
        ASSERT_EQ(o.out.rfind(title, 0), 0u) << o.out;
        const std::size_t nl = o.out.find('\n');
        // RFC 3339 with whole seconds: 2026-12-15T18:52:34Z or with an offset.
        const std::string when = o.out.substr(title.size(), nl - title.size());
        // 20 characters is the form ending in Z and 25 the form with a +hh:mm offset. Index 10 is
        // where the date ends and the time begins.
        EXPECT_TRUE(when.size() == 20 || when.size() == 25) << when;
        EXPECT_EQ(when[10], 'T') << when;
        EXPECT_EQ(o.out.substr(nl + 1), c.body);
    }
    // Only the sign-in and reads: no call that changes anything.
    for (const Json& r : m_lab.requests()) {
        const std::string path = r["path"].get<std::string>();
        EXPECT_TRUE(path == "/api/account/login" || r["method"] == "GET") << path;
    }
}

TEST_F(ServiceRun, ASignalEndsASignInOrAReportAsCancelled)
{
    const std::string good = "{\"username\":\"u\",\"password\":\"p\"}";
    struct Case {
        std::string name;
        std::vector<std::string> args; // the service's origin is added with -server
        std::string hold;              // fake service option; empty: none
        std::string heldPath;          // the request that is held; empty: none is made
        bool closeInput;
        int signo;
    };
    // Only the enroll case uses this folder, and it must never get a config.json.
    const std::string state = m_lab.dir() / "cancelled";
    const Case cases[] = {
        {"diagnose, sign-in held",
         {"diagnose"},
         "hold=/api/account/login:10",
         "/api/account/login",
         true,
         SIGTERM},
        {"diagnose, targets held",
         {"diagnose"},
         "hold=/api/wake/targets:10",
         "/api/wake/targets",
         true,
         SIGINT},
        // The credentials never end: the sign-in waits for the rest of its input.
        {"enroll, input left open",
         {"enroll", "-state", state, "-interface", "vA", "-cidr", "10.88.0.1/24"},
         "",
         "",
         false,
         SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string origin = m_lab.startServer(c.hold);
        ASSERT_FALSE(origin.empty());
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-server", origin});
        auto helper = m_lab.helper(args);
        // Credentials are written in every case. Only the diagnose cases close stdin, so enroll
        // keeps waiting for more input.
        ASSERT_TRUE(helper->write(good));
        if (c.closeInput) {
            helper->closeInput();
        }
        // With no held request to wait for, readiness is judged by the child having a handler for
        // the signal, plus a short pause. Otherwise, the held request being counted shows the
        // helper is inside that call.
        if (c.heldPath.empty()) {
            // Under load the child may not have set up its handlers yet.
            ASSERT_TRUE(test::waitUntil([&] { return helper->catches(c.signo); }, 10000));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        } else {
            ASSERT_TRUE(test::waitUntil([&] { return m_lab.count(c.heldPath) == 1; }, 10000));
        }
        helper->signal(c.signo);
        // Exit 1 within the stop bound, though the server would hold for 10 s, with the cancelled
        // failure and no stdout.
        EXPECT_EQ(helper->waitExit(kServiceStopBoundMs), 1);
        EXPECT_EQ(helper->errorText(), failure("cancelled"));
        EXPECT_EQ(helper->readRest(100), "");
    }
    // The cancelled enroll must have stored no configuration.
    EXPECT_NE(::access((state + "/config.json").c_str(), F_OK), 0);
}

TEST_F(ServiceRun, ARefusedAgentEndsTheRunWithItsFailure)
{
    const std::string origin = m_lab.startServer();
    ASSERT_FALSE(origin.empty());
    // 9 + 55 = 64 characters, a token the service does not know, so its requests are refused with
    // 401.
    const std::string other = "otherTok_" + std::string(55, 'b'); // not the service's agent token
    for (const bool app : {false, true}) {
        SCOPED_TRACE(app ? "app-run" : "run");
        const std::string state =
            m_lab.stateWithConfig(app ? "refused-app" : "refused", origin, other);
        auto helper = app ? m_lab.helper({"app-run", "--state", state})
                          : m_lab.helper({"run", "-state", state});
        if (app) {
            // The same record as one compact line.
            const std::optional<Json> config = parseJson(readFile(state + "/config.json"));
            ASSERT_TRUE(config);
            ASSERT_TRUE(helper->write(jsonText(*config) + "\n"));
        }
        // The ready line still comes first; the refusal arrives with the helper's first request,
        // and the run then ends with exit 1.
        EXPECT_EQ(helper->readLine(20000), test::kReadyLine) << helper->errorText();
        EXPECT_EQ(helper->waitExit(10000), 1);
        EXPECT_EQ(helper->errorText(), failure("http_401"));
        EXPECT_EQ(helper->readRest(100), "");
        const std::string events = readFile(state + "/events.jsonl");
        const std::size_t failed =
            events.find("\"event\":\"poll_or_result_failed\",\"code\":\"http_401\"}");
        EXPECT_NE(failed, std::string::npos) << events;
        // stopped is searched for from the failure's position, so it must come after the failure.
        EXPECT_NE(events.find("\"event\":\"stopped\"", failed), std::string::npos) << events;
    }
}

TEST_F(ServiceRun, EnrollTakesBackARegistrationItCannotStore)
{
    struct Case {
        std::string options;
        std::string code;
    };
    // A plain server case expects storage_failed. With refuse=DELETE, the expected code is
    // enrollment_cleanup_required.
    const Case cases[] = {{"", "storage_failed"}, {"refuse=DELETE", "enrollment_cleanup_required"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string origin = m_lab.startServer(c.options);
        ASSERT_FALSE(origin.empty());
        const std::string state = m_lab.dir() / ("full" + std::to_string(++n));
        ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
        // Inside the helper's own mount namespace the folder is a tiny file system, full
        // before the configuration is written.
        const std::string q = test::shellQuote(state);
        // A lambda instead of once, because this helper run needs the extra shell command.
        const Outcome o = [&] {
            auto child = m_lab.helper({"enroll", "-state", state, "-server", origin, "-interface",
                                       "vA", "-cidr", "10.88.0.1/24"},
                                      "mount -t tmpfs -o size=16k,mode=0700 tmpfs " + q +
                                          " && (dd if=/dev/zero of=" + q +
                                          "/fill bs=4096 count=64 2>/dev/null; true)");
            child->write("{\"username\":\"u\",\"password\":\"p\"}");
            child->closeInput();
            Outcome r;
            r.out = child->readRest(15000);
            r.status = child->waitExit(15000);
            r.err = child->errorText();
            return r;
        }();
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, failure(c.code));
        // Registered, then deleted again with the account's token.
        EXPECT_EQ(m_lab.count("/api/wake/agents"), 1);
        int deletes = 0;
        for (const Json& r : m_lab.requests()) {
            if (r["method"] == "DELETE") {
                ++deletes;
                EXPECT_EQ(r["path"], "/api/wake/agents/agent1");
                // The DELETE carries the account token from the sign-in, not the agent's token.
                EXPECT_EQ(r["headers"]["authorization"], "Bearer account-token_1");
            }
        }
        EXPECT_EQ(deletes, 1);
    }
}

TEST_F(ServiceRun, EnrollChecksEverythingLocalBeforeItSignsIn)
{
    const std::string origin = m_lab.startServer();
    ASSERT_FALSE(origin.empty());
    // 80 copies of one character. With 81 the name is refused as invalid_name; exactly 80 is
    // stored.
    std::string name80;
    for (int i = 0; i < 80; ++i) {
        name80 += "家";
    }
    const std::string good = "{\"username\":\"u\",\"password\":\"p\"}";
    struct Case {
        std::vector<std::string> flags;
        std::string input;
        std::string code; // "ok" for a stored configuration
        int logins;       // sign-in requests it made
    };
    // Only the wrong password and the ok case sign in. Every other case fails on a local check
    // with no login request at all.
    const Case cases[] = {
        {{"-name", ""}, good, "invalid_name", 0},
        {{"-name", name80 + "家"}, good, "invalid_name", 0},
        {{"-cidr", "10.88.0.5/24"}, good, "network_changed", 0},
        {{"-cidr", "8.8.8.8/24"}, good, "invalid_lan_cidr", 0},
        {{"-server", "http://127.0.0.1:1"}, good, "invalid_https_origin", 0},
        {{}, "{\"username\":\"u\",\"password\":\"x\"}", "http_401", 1},
        {{}, "{\"username\":\"u\"}", "credentials_stdin_required", 0},
        {{"-name", name80}, good, "ok", 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string state = m_lab.dir() / ("enroll" + std::to_string(++n));
        std::vector<std::string> args = {"enroll",     "-state", state,   "-server",     origin,
                                         "-interface", "vA",     "-cidr", "10.88.0.1/24"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        SCOPED_TRACE(c.code + " " + std::to_string(n));
        // The counts are taken before each run because the server is shared by all cases; the
        // difference is this run's own requests.
        const int loginsBefore = m_lab.count("/api/account/login");
        const int agentsBefore = m_lab.count("/api/wake/agents");
        const Outcome o = once(args, c.input);
        EXPECT_EQ(m_lab.count("/api/account/login") - loginsBefore, c.logins);
        const bool stored = ::access((state + "/config.json").c_str(), F_OK) == 0;
        if (c.code != "ok") {
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.err, failure(c.code));
            EXPECT_EQ(o.out, "");
            EXPECT_FALSE(stored);
            EXPECT_EQ(m_lab.count("/api/wake/agents"), agentsBefore);
            continue;
        }
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(stored);
        // On success, the last request is the agent registration, whose JSON body holds only the
        // name.
        const Json last = m_lab.requests().back();
        EXPECT_EQ(last["path"], "/api/wake/agents");
        EXPECT_EQ(parseJson(last["body"].get<std::string>()).value_or(Json()),
                  Json({{"name", name80}}));
    }
}

} // namespace
} // namespace wake
