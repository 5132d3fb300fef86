// Replays the JPEG fuzzer's seeds (and the faults it found) through the
// same checks as the fuzzer; a broken promise aborts the run.
#include "corpus_inputs.h"
#include "jpeg_layout_fuzz_input.h"

#include <gtest/gtest.h>

namespace tessivo::fuzz {
namespace {

TEST(JpegLayoutCorpus, EveryPictureKeepsTheReadersPromises)
{
    int withRestarts = 0;
    replayCorpus(QStringLiteral("jpeg_layout"), 5, [&](const QByteArray& bytes) {
        exerciseJpegLayout(bytes);
        const auto layout = readJpegBaselineLayout(bytes);
        withRestarts += layout && layout->restartInterval > 0 ? 1 : 0;
    });
    // Most seeds carry restart markers, so the grouped decode is reached.
    EXPECT_GE(withRestarts, 3);
}

} // namespace
} // namespace tessivo::fuzz
