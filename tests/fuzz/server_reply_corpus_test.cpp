// Replays the server reply fuzzer's seeds (and the faults it found) through
// the same checks as the fuzzer; a broken promise aborts the run.
#include "corpus_inputs.h"
#include "server_reply_fixture.h"

#include <QSet>

#include <gtest/gtest.h>

namespace tessivo::fuzz {
namespace {

TEST(ServerReplyCorpus, EveryReaderKeepsItsPromises)
{
    QSet<int> takenKinds;
    replayCorpus(QStringLiteral("server_reply"), 10, [&](const QByteArray& bytes) {
        if (exerciseServerReply(bytes)) {
            takenKinds.insert(uchar(bytes[0]) % kServerReplyKinds);
        }
    });
    // Each reader takes at least one seed, so none is fuzzed only on its errors.
    EXPECT_EQ(takenKinds.size(), kServerReplyKinds);
}

} // namespace
} // namespace tessivo::fuzz
