// The real helper's run on a journal someone else wrote: one that nests far deeper than any
// journal, yet stays inside the journal's size cap, is refused as corrupt before the first poll.
#include "explain.h"
#include "wake_lab.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace wake {
namespace {

TEST(JournalBinary, DeeplyNestedJournalIsCorruptAndNothingRuns)
{
    test::WakeLab lab;
    if (!lab.problem().empty()) {
        GTEST_SKIP() << lab.problem();
    }
    // Nothing listens there: the run must stop before it would poll.
    const std::string state = lab.stateWithConfig("deep", "https://127.0.0.1:9");
    constexpr int levels = 200'000;
    const std::string journal = R"({"requests":{},"other":)" + std::string(levels, '[') +
                                std::string(levels, ']') + R"(,"more":1})";
    ASSERT_LT(journal.size(), 1'048'576u) << "inside the journal's size cap";
    const std::string path = state + "/journal.json";
    std::ofstream(path, std::ios::binary) << journal;
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);

    auto run = lab.helper({"run", "-state", state});
    EXPECT_EQ(run->waitExit(20000), 1);
    EXPECT_EQ(run->errorText(),
              "未完成：journal_corrupt。" + explain("failed", "journal_corrupt") + "\n");
    EXPECT_EQ(run->readLine(100), "") << "no ready line";
}

} // namespace
} // namespace wake
