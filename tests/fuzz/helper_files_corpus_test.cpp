// Replays the helper files fuzzer's seeds (and the faults it found) through
// the same checks as the fuzzer; a broken promise aborts the run.
#include "corpus_inputs.h"
#include "helper_files_fuzz_input.h"

#include <gtest/gtest.h>

namespace tessivo::fuzz {
namespace {

TEST(HelperFilesCorpus, FlagsConfigAndEventLogsKeepTheirPromises)
{
    replayCorpus(QStringLiteral("helper_files"), 6, [](const QByteArray& bytes) {
        wake::fuzz::exerciseHelperFiles(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                        std::size_t(bytes.size()));
    });
}

} // namespace
} // namespace tessivo::fuzz
