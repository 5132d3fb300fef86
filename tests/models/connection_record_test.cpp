/*
 * Checks that ConnectionRecord writes its keys in a fixed order and writes times as local ISO text
 * with milliseconds. It also checks that fromJson reads that output back unchanged, fills defaults
 * for status and the optional keys, and refuses missing required keys or values of the wrong type.
 */
#include "models/connection_record.h"
#include "qt_printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tessivo {
namespace {

// A local time with milliseconds. The expected texts show it written without a UTC offset.
const QDateTime kAt(QDate(2024, 5, 1), QTime(8, 30, 0, 123));

TEST(ConnectionRecord, WritesKeysInStoredOrderWithNulls)
{
    ConnectionRecord record;
    record.peerId = u"123456789"_s;
    record.peerHostname = u"书房电脑"_s;
    record.peerOs = u"macos"_s;
    record.connectedAt = kAt;
    record.connectionType = ConnectionRecord::kPreviewRegistry;
    // An unset endpointScope is left out, while the unset disconnectedAt and failureReason appear
    // as null. status is written as "success" without being assigned.
    EXPECT_EQ(json::dump(record.toJson()),
              uR"({"peerId":"123456789","peerHostname":"书房电脑","peerOs":"macos",)"
              uR"("connectedAt":"2024-05-01T08:30:00.123","disconnectedAt":null,)"
              uR"("connectionType":"preview-registry","status":"success","failureReason":null})"_s);

    record.endpointScope = u"https://relay.example.test"_s;
    record.status = ConnectionRecord::kFailed;
    record.failureReason = u"超时"_s;
    record.disconnectedAt = kAt.addSecs(60);
    // endpointScope goes between peerId and peerHostname. disconnectedAt is 60 seconds after kAt,
    // so it reads 08:31:00.123.
    EXPECT_EQ(
        json::dump(record.toJson()),
        uR"({"peerId":"123456789","endpointScope":"https://relay.example.test","peerHostname":"书房电脑",)"
        uR"("peerOs":"macos","connectedAt":"2024-05-01T08:30:00.123",)"
        uR"("disconnectedAt":"2024-05-01T08:31:00.123","connectionType":"preview-registry",)"
        uR"("status":"failed","failureReason":"超时"})"_s);
    EXPECT_EQ(ConnectionRecord::fromJson(record.toJson()), record);
    EXPECT_FALSE(record.isSuccess());
}

TEST(ConnectionRecord, ReadsDefaultsAndRefusesMissingRequiredKeys)
{
    // The status key is absent and endpointScope is an explicit null. Both still read cleanly,
    // giving "success" and nullopt.
    const Json minimal =
        Json::parse(R"({"peerId":"10.0.0.2:8080","peerHostname":"h","peerOs":"linux",
        "connectedAt":"2024-05-01T08:30:00.123","connectionType":"direct-ip","endpointScope":null})");
    const ConnectionRecord record = ConnectionRecord::fromJson(minimal);
    EXPECT_EQ(record.status, u"success"_s);
    EXPECT_TRUE(record.isSuccess());
    EXPECT_EQ(record.endpointScope, std::nullopt);
    EXPECT_EQ(record.disconnectedAt, std::nullopt);
    EXPECT_EQ(record.failureReason, std::nullopt);
    EXPECT_EQ(record.connectedAt, kAt);

    // The five required keys are removed one at a time, so each one is shown to be enforced on its
    // own.
    for (const char* key : {"peerId", "peerHostname", "peerOs", "connectedAt", "connectionType"}) {
        Json broken = minimal;
        broken.erase(key);
        EXPECT_THROW(ConnectionRecord::fromJson(broken), JsonFormatError) << key;
    }
    // Optional keys such as status and failureReason are still type-checked when they are present.
    // An unparsable connectedAt is refused as well.
    const std::vector<std::pair<const char*, Json>> badValues = {
        {"connectedAt", "not a time"},
        {"status", 1},
        {"peerId", 123456789},
        {"failureReason", false},
    };
    for (const auto& [key, value] : badValues) {
        Json broken = minimal;
        broken[key] = value;
        EXPECT_THROW(ConnectionRecord::fromJson(broken), JsonFormatError) << key;
    }
}

} // namespace
} // namespace tessivo
