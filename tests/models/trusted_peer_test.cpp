/*
 * Checks that a TrustedPeer survives writing to JSON and reading back. The written keys come in a
 * fixed order, and times are written as ISO text with milliseconds. Reading throws JsonFormatError
 * when any field is missing, null or has a time that cannot be parsed.
 */
#include "models/trusted_peer.h"
#include "qt_printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tessivo {
namespace {

TEST(TrustedPeer, StoredFormRoundTripAndStrictness)
{
    const QDateTime saved(QDate(2024, 5, 1), QTime(8, 0));
    TrustedPeer peer{u"123456789"_s, u"书房电脑"_s, u"macos"_s,
                     QDateTime(QDate(2024, 5, 2), QTime(9, 15, 30, 5))};
    // The save time is passed in and appears only in the JSON as savedAt, yet reading back still
    // compares equal to the four-field peer.
    const Json stored = peer.toJson(saved);
    EXPECT_EQ(json::dump(stored),
              uR"({"deviceId":"123456789","hostname":"书房电脑","peerOs":"macos",)"
              uR"("savedAt":"2024-05-01T08:00:00.000","lastUsedAt":"2024-05-02T09:15:30.005"})"_s);
    EXPECT_EQ(TrustedPeer::fromJson(stored), peer);

    for (const char* key : {"deviceId", "hostname", "peerOs", "savedAt", "lastUsedAt"}) {
        Json missing = stored;
        missing.erase(key);
        EXPECT_THROW(TrustedPeer::fromJson(missing), JsonFormatError) << key;
        Json null = stored;
        null[key] = nullptr;
        EXPECT_THROW(TrustedPeer::fromJson(null), JsonFormatError) << key;
    }
    for (const char* key : {"savedAt", "lastUsedAt"}) {
        Json unparsable = stored;
        unparsable[key] = "last tuesday";
        EXPECT_THROW(TrustedPeer::fromJson(unparsable), JsonFormatError) << key;
    }
}

} // namespace
} // namespace tessivo
