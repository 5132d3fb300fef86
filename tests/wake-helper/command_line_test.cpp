// The real helper binary driven through its command line: words, flags, failure lines and
// exit statuses, and the local report on a fixture directory.
#include "explain.h"
#include "helper_child.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace wake {
namespace {

// status stays -1 when the child never started, so a failed launch shows up as a status mismatch
// in every case; out and err hold all of standard output and standard error.
struct CommandOutcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Puts the built helper's path in front of args, writes input, then closes standard input so a
// command reading credentials from it sees the end; output is read to its end before the exit
// status is taken, each wait bounded at ten seconds.
CommandOutcome runHelper(std::vector<std::string> args, const std::string& input = {})
{
    args.insert(args.begin(), TESSIVO_WAKE_HELPER_PATH);
    test::HelperChild child(args);
    CommandOutcome o;
    if (!child.started()) {
        return o;
    }
    child.write(input);
    child.closeInput();
    o.out = child.readRest(10000);
    o.status = child.waitExit(10000);
    o.err = child.errorText();
    return o;
}

// The exact standard-error line of a failed command: a fixed prefix, the code, a full stop, then
// explain()'s text for phase "failed" and the code, ending in "\n".
std::string commandFailure(const std::string& code)
{
    return "未完成：" + code + "。" + explain("failed", code) + "\n";
}

/// The last line of a text, its "\n" included.
std::string lastLine(const std::string& text)
{
    // end indexes the final character (its "\n"), and the search for the previous "\n" starts one
    // before it so that newline is skipped: "a\nb\n" gives end 3, a find at 1, and "b\n"; a single
    // line "x\n" finds nothing and comes back whole, as does empty text.
    const std::size_t end = text.size() > 0 ? text.size() - 1 : 0;
    const std::size_t start = text.rfind('\n', end > 0 ? end - 1 : 0);
    return start == std::string::npos || end == 0 ? text : text.substr(start + 1);
}

// The stream is a temporary, so it is flushed and closed before chmod runs; chmod then sets the
// exact mode the helper's permission checks see, whatever the umask did at creation.
void writeFile(const std::string& path, const std::string& text, mode_t mode = 0600)
{
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

const std::string kCommandToken(64, 'k');

// A complete config whose server is loopback port 9; only the interface varies, and "nosuch0" lets
// commands that pass the config and journal checks fail later at the network check.
std::string configText(const std::string& interface)
{
    return "{\"server\":\"https://127.0.0.1:9\",\"agent_id\":\"agent1\",\"token\":\"" + kCommandToken +
           "\",\"interface\":\"" + interface +
           "\",\"ipv4_cidr\":\"10.88.0.1/24\",\"interface_hardware\":\"02:00:00:00:00:01\"}";
}

TEST(CommandLine, WordsFlagsAndFailureLines)
{
    test::TempDir dir;
    const std::string empty = dir / "empty";
    const std::string bad = dir / "bad";
    const std::string present = dir / "present";
    // bad holds a config whose server is a number (invalid_config); present holds a valid one, so
    // enroll refuses it as existing and run gets as far as the network check.
    ASSERT_EQ(::mkdir(bad.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(present.c_str(), 0700), 0);
    writeFile(bad + "/config.json", "{\"server\": 5}");
    writeFile(present + "/config.json", configText("nosuch0"));
    // One folder per way a state folder or its files can be refused.
    const std::string open = dir / "open";
    const std::string link = dir / "link";
    const std::string looseConfig = dir / "loose-config";
    const std::string lockLink = dir / "lock-link";
    const std::string corrupt = dir / "corrupt";
    const std::string looseJournal = dir / "loose-journal";
    // open is group and world readable (0755), and link is a symlink to present; both are refused
    // as unsafe_state_directory.
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(present.c_str(), link.c_str()), 0);
    // Each of these folders gets a valid config; only looseConfig is written at 0644, which run
    // reports as config_unreadable.
    for (const std::string& d : {looseConfig, lockLink, corrupt, looseJournal}) {
        ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
        writeFile(d + "/config.json", configText("nosuch0"), d == looseConfig ? 0644 : 0600);
    }
    // process.lock is a symlink to a path that does not exist: run refuses it as unsafe_lock,
    // while inspect still succeeds.
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (lockLink + "/process.lock").c_str()), 0);
    // A cut-off journal gives journal_corrupt, and a well-formed one at 0644 gives
    // unsafe_private_file.
    writeFile(corrupt + "/journal.json", "{");
    writeFile(looseJournal + "/journal.json", "{}", 0644);
    // A plain file, so "file/sub" names a path beneath a non-directory and run fails with
    // storage_failed.
    writeFile(dir / "file", "");
    // The whole standard output of inspect on lockLink: a heading, the network check's explain()
    // text for network_changed (the config names nosuch0), and a closing notice; no event lines
    // follow, since that folder has no event files.
    const std::string inspected =
        "Tessivo 家中助手本地诊断（没有发送唤醒包）\n网络检查：" +
        explain("failed", "network_changed") +
        "\n下方 packet_written 仅代表操作系统接受了 UDP 数据，不证明电脑已收到或已开机。\n";

    // status is the expected exit status; an empty errLast means standard error must be entirely
    // empty.
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string out;     // whole standard output
        std::string errLast; // last line of standard error
    };
    // Printed to standard output, with exit status 0, when no word is given.
    const std::string usage = "Tessivo 局域网开机助手 0.1.0\n命令：interfaces / enroll / run / "
                              "inspect / diagnose / version\n详情见 docs/lan-wake-helper.md\n";
    // Among these: version ignores anything after it; both "-state=" and "--state=" forms are
    // accepted, while "--state" with no value and three dashes are not; app-run on an empty folder
    // reports invalid_config, where run reports config_unreadable.
    const Case cases[] = {
        {{}, "", 0, usage, ""},
        {{"version", "--bogus", "x"}, "", 0, "0.1.0\n", ""},
        {{"unknown"}, "", 1, "", commandFailure("unknown_command")},
        {{"unknown", "-state", empty}, "", 1, "", commandFailure("unknown_command")},
        {{"run", "stray"}, "", 1, "", commandFailure("invalid_arguments")},
        // A flag before the word is taken as the word; what follows is left over.
        {{"-state", empty, "run"}, "", 1, "", commandFailure("invalid_arguments")},
        {{"run", "-nosuch", "1"}, "", 1, "", commandFailure("invalid_arguments")},
        {{"run", "-h"}, "", 1, "", commandFailure("invalid_arguments")},
        {{"run", "--help"}, "", 1, "", commandFailure("invalid_arguments")},
        {{"run", "--state"}, "", 1, "", commandFailure("invalid_arguments")},
        {{"run", "---state", empty}, "", 1, "", commandFailure("invalid_arguments")},
        {{"run", "-state", empty}, "", 1, "", commandFailure("config_unreadable")},
        {{"run", "--state=" + empty}, "", 1, "", commandFailure("config_unreadable")},
        {{"run", "-state=" + bad}, "", 1, "", commandFailure("invalid_config")},
        {{"inspect", "--state", empty}, "", 1, "", commandFailure("config_unreadable")},
        {{"app-run", "-state", empty}, "", 1, "", commandFailure("invalid_config")},
        {{"enroll", "-state", present, "-interface", "nosuch0"},
         "",
         1,
         "",
         commandFailure("config_already_exists")},
        {{"enroll", "-state", empty, "-interface", "nosuch0"},
         "",
         1,
         "",
         commandFailure("invalid_interface")},
        {{"run", "-state", open}, "", 1, "", commandFailure("unsafe_state_directory")},
        {{"inspect", "-state", link}, "", 1, "", commandFailure("unsafe_state_directory")},
        {{"run", "-state", dir / "file/sub"}, "", 1, "", commandFailure("storage_failed")},
        {{"run", "-state", looseConfig}, "", 1, "", commandFailure("config_unreadable")},
        {{"run", "-state", lockLink}, "", 1, "", commandFailure("unsafe_lock")},
        {{"inspect", "-state", lockLink}, "", 0, inspected, ""}, // inspect takes no lock
        {{"run", "-state", corrupt}, "", 1, "", commandFailure("journal_corrupt")},
        {{"run", "-state", looseJournal}, "", 1, "", commandFailure("unsafe_private_file")},
        // Every flag command takes every flag; the journal is read before the network.
        {{"run", "-state", present, "-name", "x", "--target=t", "-cidr", ""},
         "",
         1,
         "",
         commandFailure("network_changed")},
        {{"diagnose", "-server", "http://127.0.0.1:9"}, "", 1, "", commandFailure("invalid_https_origin")},
        {{"diagnose", "-server", "https://127.0.0.1:9/"},
         "not json",
         1,
         "",
         commandFailure("credentials_stdin_required")},
    };
    for (const Case& c : cases) {
        // line joins the arguments only to label a failing case.
        std::string line;
        for (const std::string& a : c.args) {
            line += a + " ";
        }
        const CommandOutcome o = runHelper(c.args, c.input);
        EXPECT_EQ(o.status, c.status) << line << o.err;
        EXPECT_EQ(o.out, c.out) << line;
        // Only the last line is compared when one is expected, so earlier stderr lines such as a
        // flag listing may vary.
        EXPECT_EQ(c.errLast.empty() ? o.err : lastLine(o.err), c.errLast) << line;
    }
}

// An unknown flag is named in standard error, followed by the usage text of every flag the
// commands take.
TEST(CommandLine, FlagProblemsListEveryFlagWithItsUsage)
{
    const CommandOutcome o = runHelper({"run", "-nosuch"});
    EXPECT_NE(o.err.find("-nosuch"), std::string::npos) << o.err;
    for (const char* usage :
         {"私有配置与日志目录", "HTTPS 服务地址", "助手名称", "电脑所在 LAN 接口",
          "助手本机的 IPv4 CIDR", "只诊断指定电脑的 target ID（可选）", "./tessivo-wake-state",
          "家中局域网助手"}) {
        EXPECT_NE(o.err.find(usage), std::string::npos) << usage;
    }
}

TEST(CommandLine, AppNetworksPrintsOneJsonArray)
{
    // app-networks ignores stray words and flags and must print exactly one line: it begins with
    // '[', ends with "]\n", and its only newline is the final character.
    const CommandOutcome o = runHelper({"app-networks", "ignored", "-x"});
    EXPECT_EQ(o.status, 0) << o.err;
    ASSERT_FALSE(o.out.empty());
    EXPECT_EQ(o.out.front(), '[');
    EXPECT_EQ(o.out.substr(o.out.size() - 2), "]\n");
    EXPECT_EQ(o.out.find('\n'), o.out.size() - 1);
}

TEST(CommandLine, InspectShowsCleanedRecentEventsAndStopsAtAnUnsafeFile)
{
    test::TempDir dir;
    const std::string state = dir / "s";
    ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
    writeFile(state + "/config.json", configText("nosuch0"));
    std::string previous;
    // 150 lines in the older file, p0 to p149, each an event with only time and name.
    for (int i = 0; i < 150; ++i) {
        previous += "{\"time\":\"p" + std::to_string(i) + "\",\"event\":\"started\"}\n";
    }
    writeFile(state + "/events.previous.jsonl", previous);
    // The current file mixes a line that is not JSON, an event whose request id holds an escaped
    // newline and U+202E, and an empty line.
    writeFile(state + "/events.jsonl",
              "not json\n"
              "{\"time\":\"t1\",\"event\":\"packet_written\",\"request_id\":\"r\\n1\\u202e\","
              "\"code\":\"c\",\"packets\":2}\n\n");

    const CommandOutcome o = runHelper({"inspect", "-state", state});
    EXPECT_EQ(o.status, 0) << o.err;
    const std::string head = "Tessivo 家中助手本地诊断（没有发送唤醒包）\n网络检查：" +
                             explain("failed", "network_changed") + "\n";
    // rfind at position 0 returns 0 only when head is a prefix of the output.
    EXPECT_EQ(o.out.rfind(head, 0), 0u) << o.out;
    // The older file first, only its last 100 lines.
    EXPECT_EQ(o.out.find("p49  "), std::string::npos);
    // Missing fields print as empty, and packets as 0.
    const std::size_t first = o.out.find("p50  started  请求=  代码=  包数=0\n");
    const std::size_t last = o.out.find("t1  packet_written  请求=r1  代码=c  包数=2\n");
    EXPECT_NE(first, std::string::npos) << o.out;
    EXPECT_NE(last, std::string::npos) << o.out;
    EXPECT_LT(first, last);

    ::chmod((state + "/events.jsonl").c_str(), 0644);
    const CommandOutcome unsafe = runHelper({"inspect", "-state", state});
    EXPECT_EQ(unsafe.status, 1);
    EXPECT_EQ(unsafe.err, commandFailure("unsafe_private_file"));
    EXPECT_NE(unsafe.out.find("p149  started"), std::string::npos);
    EXPECT_EQ(unsafe.out.find("t1  "), std::string::npos);
}

} // namespace
} // namespace wake
