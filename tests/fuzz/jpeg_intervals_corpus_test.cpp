// Replays the restart-interval fuzzer's seeds (and the faults it found)
// through the same checks as the fuzzer; a broken promise aborts the run.
#include "corpus_inputs.h"
#include "jpeg_intervals_fuzz_input.h"

#include <gtest/gtest.h>

namespace tessivo::fuzz {
namespace {

TEST(JpegIntervalsCorpus, EveryPairKeepsTheReadersPromises)
{
    int compared = 0;
    replayCorpus(QStringLiteral("jpeg_intervals"), 5, [&](const QByteArray& input) {
        exerciseJpegIntervals(input);
        const qsizetype split = (uchar(input[0]) << 8) | uchar(input[1]);
        const QByteArray previous = input.mid(2, split);
        const QByteArray next = input.mid(2 + split);
        const auto before = readJpegRestartIntervals(previous);
        const auto after = readJpegRestartIntervals(next);
        compared += before && after && changedJpegIntervals(previous, *before, next, *after);
    });
    // Most seeds are pairs the comparison reads, so the decode of the
    // changed intervals is reached.
    EXPECT_GE(compared, 4);
}

} // namespace
} // namespace tessivo::fuzz
