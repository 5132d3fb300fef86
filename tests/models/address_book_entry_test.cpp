/*
 * Checks how AddressBookEntry is written to and read from JSON, and what its displayName and
 * copyWith helpers do. toJson keeps a fixed key order and fills in defaults. fromJson needs
 * deviceId and an integer createdAt, and it fills absent or null optional keys with the same
 * defaults. The last test shows that copyWith returns a changed copy and leaves the original entry
 * as it was.
 */
#include "models/address_book_entry.h"
#include "qt_printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tessivo {
namespace {

TEST(AddressBookEntry, JsonOrderDefaultsAndRequiredKeys)
{
    AddressBookEntry entry;
    entry.deviceId = u"123456789"_s;
    entry.createdAt = json::fromEpochMs(1714552200123LL);
    // With only the required fields set, endpointScope is left out entirely but lastConnectedAt is
    // still written as null. createdAt is written as epoch milliseconds, not as ISO text.
    EXPECT_EQ(
        json::dump(entry.toJson()),
        uR"({"deviceId":"123456789","alias":"","group":"默认","platform":"","createdAt":1714552200123,"lastConnectedAt":null})"_s);

    entry.endpointScope = u"https://a.example.test:8443"_s;
    entry.alias = u"客厅"_s;
    entry.group = u"家里"_s;
    entry.platform = u"windows"_s;
    entry.lastConnectedAt = json::fromEpochMs(1714552300000LL);
    // Once endpointScope is set it is placed right after deviceId. So the key order is fixed by
    // toJson, not by the order in which fields were assigned.
    EXPECT_EQ(
        json::dump(entry.toJson()),
        uR"({"deviceId":"123456789","endpointScope":"https://a.example.test:8443","alias":"客厅",)"
        uR"("group":"家里","platform":"windows","createdAt":1714552200123,"lastConnectedAt":1714552300000})"_s);
    EXPECT_EQ(AddressBookEntry::fromJson(entry.toJson()), entry);

    // A null group is read the same way as a missing one and gets the default group text.
    const AddressBookEntry bare = AddressBookEntry::fromJson(
        Json::parse(R"({"deviceId":"987654321","createdAt":5,"group":null})"));
    EXPECT_EQ(bare.alias, u""_s);
    EXPECT_EQ(bare.group, u"默认"_s);
    EXPECT_EQ(bare.platform, u""_s);
    EXPECT_EQ(bare.endpointScope, std::nullopt);
    EXPECT_EQ(bare.lastConnectedAt, std::nullopt);
    EXPECT_EQ(bare.createdAt.toMSecsSinceEpoch(), 5);

    // Each text is missing a required key, gives createdAt a string or a fraction, gives alias a
    // non-string, or is not an object at all.
    for (const char* text :
         {R"({"deviceId":"1"})", R"({"createdAt":5})", R"({"deviceId":"1","createdAt":"5"})",
          R"({"deviceId":"1","createdAt":5.5})", R"({"deviceId":"1","createdAt":5,"alias":7})",
          R"(["deviceId"])"}) {
        EXPECT_THROW(AddressBookEntry::fromJson(Json::parse(text)), JsonFormatError) << text;
    }
}

TEST(AddressBookEntry, DisplayNameAndCopyWith)
{
    AddressBookEntry entry;
    entry.deviceId = u"123456789"_s;
    entry.alias = u"书房"_s;
    entry.lastConnectedAt = json::fromEpochMs(1000);
    EXPECT_EQ(entry.displayName(), u"书房"_s);
    // An empty alias makes displayName fall back to deviceId.
    EXPECT_EQ(entry.copyWith(u""_s).displayName(), u"123456789"_s);

    // In copyWith, std::nullopt means keep the current value, so only the group changes here.
    const AddressBookEntry moved = entry.copyWith(std::nullopt, u"办公室"_s);
    EXPECT_EQ(moved.alias, u"书房"_s);
    EXPECT_EQ(moved.group, u"办公室"_s);
    EXPECT_EQ(moved.lastConnectedAt, entry.lastConnectedAt);
    EXPECT_EQ(entry.copyWith(std::nullopt, std::nullopt, json::fromEpochMs(2000)).lastConnectedAt,
              std::optional<QDateTime>(json::fromEpochMs(2000)));
    EXPECT_EQ(entry.group, u"默认"_s); // the original is untouched
}

} // namespace
} // namespace tessivo
