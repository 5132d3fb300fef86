/*
 * Checks the state-directory helpers against the real filesystem, comparing safe error codes.
 * privateDir and StateDir::open refuse directories with group or other access, links and plain
 * files, and the test creates missing parents as 0700. lockDir refuses a second holder while
 * another process holds the lock. readPrivate accepts only private regular files up to a byte cap,
 * and atomicJSON writes through a temporary file that never remains. EventLog writes exact JSON
 * lines, rotates at a size limit and notices a failing log once per run of failures. Foreign-owner
 * cases run only when chown to another uid succeeds.
 */
#include "event_log.h"
#include "state_dir.h"

#include "fake_clock.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wake {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

std::string stateCode(const Status& s)
{
    return s ? safeError(*s) : "ok";
}

// chmod after writing sets the exact mode whatever the umask is; an existing file is truncated.
void writeText(const std::string& path, const std::string& text, mode_t mode = 0600)
{
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PrivateDir, RefusesDirectoriesOthersCouldTouch)
{
    TempDir tmp;
    ::chmod(tmp.path().c_str(), 0700);
    const std::string priv = tmp / "private";
    ASSERT_EQ(::mkdir(priv.c_str(), 0700), 0);
    const std::string open = tmp / "open";
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    ::chmod(open.c_str(), 0755);
    const std::string link = tmp / "link";
    ASSERT_EQ(::symlink(priv.c_str(), link.c_str()), 0);
    const std::string file = tmp / "file";
    writeText(file, "x");
    const std::string foreign = tmp / "foreign";
    ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
    // Giving the directory to uid 4242 needs privilege; without it the foreign-owner case is
    // skipped.
    const bool canChown = ::chown(foreign.c_str(), 4242, 4242) == 0;

    struct Case {
        std::string path;
        std::string code;
    };
    std::vector<Case> cases = {
        {priv, "ok"},
        {tmp / "new/nested/state", "ok"},
        {open, "unsafe_state_directory"},
        {link, "unsafe_state_directory"},
        {file, "storage_failed"},
    };
    if (canChown) {
        cases.push_back({foreign, "unsafe_state_owner"});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(stateCode(privateDir(c.path)), c.code) << c.path;
        // The directory is opened twice: once for the success check and once to read the error.
        EXPECT_EQ(StateDir::open(c.path).ok() ? "ok" : safeError(StateDir::open(c.path).error()),
                  c.code)
            << c.path;
    }
    // Created directories and their missing parents are private; an existing one keeps its mode.
    struct stat st {};
    // "new" was created as a missing parent of new/nested/state and must be 0700.
    ASSERT_EQ(::stat((tmp / "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(open.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(LockDir, SecondHolderIsRefusedWhileTheFirstLives)
{
    TempDir tmp;
    ::chmod(tmp.path().c_str(), 0700);
    // The child writes 'y' or 'n' on ready after trying the lock, then blocks reading release
    // until the parent closes its write end.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(release[1]);
        Result<LockFile> lock = lockDir(tmp.path());
        const char ok = lock ? 'y' : 'n';
        [[maybe_unused]] auto w = ::write(ready[1], &ok, 1);
        char c;
        [[maybe_unused]] auto r = ::read(release[0], &c, 1);
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');

    Result<LockFile> second = lockDir(tmp.path());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(safeError(second.error()), "already_running");

    ::close(release[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The lock went with its holder; the file stays, empty and private.
    Result<LockFile> third = lockDir(tmp.path());
    EXPECT_TRUE(third.ok());
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "process.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (int fd : {ready[0], ready[1], release[0]}) {
        ::close(fd);
    }
}

TEST(LockDir, RefusesALinkAtTheLockName)
{
    TempDir tmp;
    writeText(tmp / "elsewhere", "");
    // A symlink at process.lock is refused as unsafe_lock rather than followed.
    ASSERT_EQ(::symlink((tmp / "elsewhere").c_str(), (tmp / "process.lock").c_str()), 0);
    Result<LockFile> lock = lockDir(tmp.path());
    ASSERT_FALSE(lock.ok());
    EXPECT_EQ(safeError(lock.error()), "unsafe_lock");
}

TEST(ReadPrivate, OnlyPrivateRegularFilesBelowTheCap)
{
    TempDir tmp;
    // 1,048,576 bytes: a file of exactly cap bytes is accepted, and cap + 1 bytes is refused.
    const size_t cap = 1'048'576;
    writeText(tmp / "ok.json", std::string(cap, 'x'));
    writeText(tmp / "big.json", std::string(cap + 1, 'x'));
    writeText(tmp / "wide.json", "{}", 0644);
    ASSERT_EQ(::symlink((tmp / "ok.json").c_str(), (tmp / "link.json").c_str()), 0);
    ASSERT_EQ(::mkdir((tmp / "dir.json").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo((tmp / "fifo.json").c_str(), 0600), 0);
    writeText(tmp / "foreign.json", "{}");
    const bool canChown = ::chown((tmp / "foreign.json").c_str(), 4242, 4242) == 0;

    Result<StateDir> dir = StateDir::open(tmp.path());
    ASSERT_TRUE(dir.ok());
    struct Case {
        std::string name;
        std::string code;
    };
    std::vector<Case> cases = {
        {"ok.json", "ok"},
        {"big.json", "unsafe_private_file"},
        {"wide.json", "unsafe_private_file"},
        {"link.json", "unsafe_private_file"},
        {"dir.json", "unsafe_private_file"},
        {"fifo.json", "unsafe_private_file"},
        {"missing.json", "operation_failed"},
    };
    if (canChown) {
        cases.push_back({"foreign.json", "unsafe_private_file"});
    }
    for (const Case& c : cases) {
        for (const Result<std::string>& r :
             {dir->readPrivate(c.name, cap), readPrivate(tmp / c.name, cap)}) {
            EXPECT_EQ(r.ok() ? "ok" : safeError(r.error()), c.code) << c.name;
        }
    }
    EXPECT_EQ(dir->readPrivate("ok.json", cap)->size(), cap);
    // A missing file keeps ENOENT as its system error, so callers can tell absence apart from
    // other failures.
    EXPECT_TRUE(isSystemError(dir->readPrivate("missing.json", cap).error(), ENOENT));
}

TEST(AtomicJson, WritesIndentedPrivateTextAndLeavesNoTemporaryFile)
{
    TempDir tmp;
    Result<StateDir> dir = StateDir::open(tmp.path());
    ASSERT_TRUE(dir.ok());
    writeText(tmp / "config.json", "old", 0600);
    Json value;
    value["b"] = "<x&y>";
    value["a"] = Json::object();
    value["list"] = {1, 2};
    ASSERT_EQ(stateCode(dir->atomicJSON("config.json", value)), "ok");
    EXPECT_EQ(readText(tmp / "config.json"), "{\n  \"b\": \"\\u003cx\\u0026y\\u003e\",\n  \"a\": "
                                             "{},\n  \"list\": [\n    1,\n    2\n  ]\n}");
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "config.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A directory at the target name makes the rename fail: storage_failed, old state intact.
    ASSERT_EQ(::mkdir((tmp / "blocked.json").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((tmp / "blocked.json/inner").c_str(), 0700), 0);
    EXPECT_EQ(stateCode(dir->atomicJSON("blocked.json", value)), "storage_failed");
    EXPECT_EQ(stateCode(atomicJSON(tmp / "missing-dir", "x.json", value)), "storage_failed");
    // Temporary files start with ".write-"; none may remain after the success or the failures
    // above.
    for (const auto& entry : fs::directory_iterator(tmp.path())) {
        EXPECT_NE(entry.path().filename().string().rfind(".write-", 0), 0u) << entry.path();
    }
}

TEST(EventLog, WritesExactLinesAndRotatesPastTheLimit)
{
    TempDir tmp;
    Result<StateDir> dir = StateDir::open(tmp.path());
    ASSERT_TRUE(dir.ok());
    // 1,700,000,000.12 s prints as 22:13:20.12Z. After 5,000,001 ns more it prints as .125000001,
    // and a whole second prints with no fraction, so trailing zeros are dropped.
    test::FakeClock clock(WallTime(std::chrono::nanoseconds(1'700'000'000'120'000'000)));
    EventLog log(*dir, clock, nullptr);

    log.write("started");
    clock.advance(std::chrono::nanoseconds(5'000'001));
    // A packet count of 2 prints as "packets"; an empty code and a count of 0 leave their keys
    // out.
    log.write("packet_written", "req-1", "", 2);
    clock.set(WallTime(std::chrono::seconds(1'700'000'001)));
    log.write("failed", "req-1", "<&>", 0);
    EXPECT_EQ(readText(tmp / "events.jsonl"),
              "{\"time\":\"2023-11-14T22:13:20.12Z\",\"event\":\"started\"}\n"
              "{\"time\":\"2023-11-14T22:13:20.125000001Z\",\"event\":\"packet_written\",\"request_"
              "id\":\"req-1\",\"packets\":2}\n"
              "{\"time\":\"2023-11-14T22:13:21Z\",\"event\":\"failed\",\"request_id\":\"req-1\","
              "\"code\":\"\\u003c\\u0026\\u003e\"}\n");
    // Built with eventLine so the expected size matches the written line byte for byte.
    const std::string line = eventLine(clock.now(), "stopped", "", "", 0) + "\n";

    // Exactly 262,144 bytes: appended to. One byte more: renamed first, the line starts anew.
    writeText(tmp / "events.jsonl", std::string(262144, 'a'));
    log.write("stopped");
    EXPECT_EQ(fs::file_size(tmp / "events.jsonl"), 262144 + line.size());
    EXPECT_FALSE(fs::exists(tmp / "events.previous.jsonl"));
    writeText(tmp / "events.jsonl", std::string(262145, 'b'));
    writeText(tmp / "events.previous.jsonl", "older");
    log.write("stopped");
    EXPECT_EQ(readText(tmp / "events.jsonl"), line);
    EXPECT_EQ(fs::file_size(tmp / "events.previous.jsonl"), 262145u);
    EXPECT_FALSE(log.failed());
}

// The first failing write prints the notice, further failures stay silent, and a success re-arms
// it; two runs of failures give exactly two notices.
TEST(EventLog, UnwritableLogNoticesOncePerRunOfFailures)
{
    TempDir tmp;
    Result<StateDir> dir = StateDir::open(tmp.path());
    ASSERT_TRUE(dir.ok());
    test::FakeClock clock;
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* notice = ::open_memstream(&buffer, &size);
    ASSERT_NE(notice, nullptr);
    {
        EventLog log(*dir, clock, notice);
        const std::string target = tmp / "elsewhere";
        writeText(target, "");
        // A symlink at events.jsonl makes the writes fail and leaves the link's target untouched.
        ASSERT_EQ(::symlink(target.c_str(), (tmp / "events.jsonl").c_str()), 0);
        log.write("started");
        log.write("stopped");
        EXPECT_TRUE(log.failed());
        EXPECT_EQ(readText(target), "");
        fs::remove(tmp / "events.jsonl");
        log.write("started"); // succeeds: the next failure notices again
        // With directories at both the log and the rotation name, the write fails even if it tries
        // to rotate.
        ASSERT_EQ(::mkdir((tmp / "events.previous.jsonl").c_str(), 0700), 0);
        fs::remove(tmp / "events.jsonl");
        ASSERT_EQ(::mkdir((tmp / "events.jsonl").c_str(), 0700), 0);
        log.write("stopped");
        log.write("stopped");
    }
    // Closing the memory stream flushes it, so buffer and size hold the whole notice text.
    std::fclose(notice);
    const std::string text(buffer, size);
    std::free(buffer);
    const std::string once = "诊断日志暂不可写（log_write_failed），请检查日志目录权限和空间。\n";
    EXPECT_EQ(text, once + once);
}

} // namespace
} // namespace wake
