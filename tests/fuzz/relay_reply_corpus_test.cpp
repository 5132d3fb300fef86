// Replays the relay reply fuzzer's seeds (and the faults it found) through the
// same checks as the fuzzer; a broken promise aborts the run.
#include "corpus_inputs.h"
#include "relay_reply_fixture.h"

#include <gtest/gtest.h>

namespace tessivo::fuzz {
namespace {

TEST(RelayReplyCorpus, EveryReaderKeepsItsPromises)
{
    // Each reader takes at least one seed, so none is fuzzed only on its errors.
    EXPECT_EQ(kindsTaken(QStringLiteral("relay_reply"), 8, kRelayReplyKinds,
                         [](const QByteArray& bytes) { return exerciseRelayReply(bytes); }),
              kRelayReplyKinds);
}

} // namespace
} // namespace tessivo::fuzz
