// Replays the helper output fuzzer's seeds (and the faults it found) through
// the same checks as the fuzzer; a broken promise aborts the run.
#include "corpus_inputs.h"
#include "helper_output_fixture.h"

#include <gtest/gtest.h>

namespace tessivo::fuzz {
namespace {

TEST(HelperOutputCorpus, ListingAndReadyLineKeepTheirPromises)
{
    // A listing (even first byte) and a ready line (odd) are both taken.
    EXPECT_EQ(kindsTaken(QStringLiteral("helper_output"), 4, 2,
                         [](const QByteArray& bytes) { return exerciseHelperOutput(bytes); }),
              2);
}

} // namespace
} // namespace tessivo::fuzz
