// Replays the stored record fuzzer's seeds (and the faults it found) through the
// same checks as the fuzzer; a broken promise aborts the run.
#include "corpus_inputs.h"
#include "stored_record_fixture.h"

#include <gtest/gtest.h>

namespace tessivo::fuzz {
namespace {

TEST(StoredRecordCorpus, EveryReaderKeepsItsPromises)
{
    // Each reader takes at least one seed, so none is fuzzed only on its errors.
    EXPECT_EQ(kindsTaken(QStringLiteral("stored_record"), 10, kStoredRecordKinds,
                         [](const QByteArray& bytes) { return exerciseStoredRecord(bytes); }),
              kStoredRecordKinds);
}

} // namespace
} // namespace tessivo::fuzz
