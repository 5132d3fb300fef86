// Replays the session reply fuzzer's seeds (and the faults it found) through the
// same checks as the fuzzer; a broken promise aborts the run.
#include "corpus_inputs.h"
#include "session_reply_fixture.h"

#include <gtest/gtest.h>

namespace tessivo::fuzz {
namespace {

TEST(SessionReplyCorpus, EveryReaderKeepsItsPromises)
{
    // Each reader takes at least one seed, so none is fuzzed only on its errors.
    EXPECT_EQ(kindsTaken(QStringLiteral("session_reply"), 8, kSessionReplyKinds,
                         [](const QByteArray& bytes) { return exerciseSessionReply(bytes); }),
              kSessionReplyKinds);
}

} // namespace
} // namespace tessivo::fuzz
