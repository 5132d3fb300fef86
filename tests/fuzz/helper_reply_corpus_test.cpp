// Replays the helper reply fuzzer's seeds (and the faults it found) through
// the same checks as the fuzzer; a broken promise aborts the run.
#include "corpus_inputs.h"
#include "helper_reply_fixture.h"

#include <gtest/gtest.h>

namespace tessivo::fuzz {
namespace {

TEST(HelperReplyCorpus, EveryReplyKeepsTheHelpersPromises)
{
    int acted = 0;
    replayCorpus(QStringLiteral("helper_reply"), 8, [&](const QByteArray& bytes) {
        acted += wake::fuzz::exerciseHelperReplies(
            std::string_view(bytes.constData(), std::size_t(bytes.size())));
    });
    // Some seeds get as far as packets, reports and a sign-in, so the fuzzer
    // starts from replies the helper acts on, not only from refusals.
    EXPECT_GE(acted, 3);
}

} // namespace
} // namespace tessivo::fuzz
