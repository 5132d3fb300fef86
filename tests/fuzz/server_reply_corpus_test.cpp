// Replays the server reply fuzzer's seeds (and the faults it found) through the
// same checks as the fuzzer; a broken promise aborts the run.
#include "corpus_inputs.h"
#include "server_reply_fixture.h"

#include <gtest/gtest.h>

namespace tessivo::fuzz {
namespace {

TEST(ServerReplyCorpus, EveryReaderKeepsItsPromises)
{
    // Each reader takes at least one seed, so none is fuzzed only on its errors.
    EXPECT_EQ(kindsTaken(QStringLiteral("server_reply"), 10, kServerReplyKinds,
                         [](const QByteArray& bytes) { return exerciseServerReply(bytes); }),
              kServerReplyKinds);
}

} // namespace
} // namespace tessivo::fuzz
