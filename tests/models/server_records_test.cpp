/*
 * Checks the readers for records that come back from the server. AccountSession needs a non-empty
 * token plus user_id and username. It tells an incomplete reply, an AppError with a fixed message,
 * apart from a value of the wrong type, a JsonFormatError. AccountDevice, HostedRelayCommand and
 * HostedScreenDemand fill in defaults, trim or truncate values, and throw only on non-objects and
 * wrong types.
 */
#include "models/account_device.h"
#include "models/account_session.h"
#include "models/hosted_relay_command.h"
#include "models/hosted_screen_demand.h"
#include "qt_printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tessivo {
namespace {

TEST(AccountSession, ServerReply)
{
    const AccountSession full = AccountSession::fromServerJson(
        Json::parse(R"({"token":"t0k","user_id":"u1","username":"li","display_name":"小李"})"));
    EXPECT_EQ(full, (AccountSession{u"t0k"_s, u"u1"_s, u"li"_s, u"小李"_s}));
    // display_name that is absent, null or empty all fall back to username.
    for (const char* text : {R"({"token":"t","user_id":"u","username":"li"})",
                             R"({"token":"t","user_id":"u","username":"li","display_name":null})",
                             R"({"token":"t","user_id":"u","username":"li","display_name":""})"}) {
        EXPECT_EQ(AccountSession::fromServerJson(Json::parse(text)).displayName, u"li"_s) << text;
    }

    const struct {
        const char* text;
        bool incomplete; // else: wrong type
    } failing[] = {
        {R"({"user_id":"u","username":"li"})", true},
        {R"({"token":"","user_id":"u","username":"li"})", true},
        {R"({"token":"t","username":"li"})", true},
        {R"({"token":"t","user_id":"u"})", true},
        {R"({"token":"t","user_id":42,"username":"li"})", false},
        {R"({"token":"t","user_id":"u","username":"li","display_name":7})", false},
    };
    // The JsonFormatError handler stands for a wrong type and the AppError handler for an
    // incomplete reply. Each case's flag says which one must fire, and ADD_FAILURE catches a reply
    // that was accepted.
    for (const auto& c : failing) {
        try {
            AccountSession::fromServerJson(Json::parse(c.text));
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const JsonFormatError&) {
            EXPECT_FALSE(c.incomplete) << c.text;
        } catch (const AppError& error) {
            EXPECT_TRUE(c.incomplete) << c.text;
            EXPECT_EQ(error.message(), u"账号响应不完整"_s);
        }
    }
}

TEST(AccountDevice, ServerListItem)
{
    // device_id and hostname are trimmed. A blank or missing hostname and a missing or null
    // platform get fixed placeholders. A numeric device_id becomes text, and updated_at_ms 17.9 is
    // truncated to 17.
    const struct {
        const char* text;
        AccountDevice expected;
    } cases[] = {
        {R"({"device_id":" 123456789 ","hostname":" 书房 ","platform":"windows","updated_at_ms":1700000000123})",
         {u"123456789"_s, u"书房"_s, u"windows"_s, 1700000000123LL}},
        {R"({})", {u""_s, u"未命名设备"_s, u"unknown"_s, 0}},
        {R"({"device_id":123456789,"hostname":"  ","platform":null,"updated_at_ms":17.9})",
         {u"123456789"_s, u"未命名设备"_s, u"unknown"_s, 17}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AccountDevice::fromJson(Json::parse(c.text)), c.expected) << c.text;
    }
    // A non-object reply and a text updated_at_ms both throw rather than falling back to defaults.
    EXPECT_THROW(AccountDevice::fromJson(Json::parse(R"("123")")), JsonFormatError);
    EXPECT_THROW(AccountDevice::fromJson(Json::parse(R"({"updated_at_ms":"soon"})")),
                 JsonFormatError);
}

TEST(HostedRecords, CommandAndDemandReplies)
{
    // A missing command_id reads as empty. A payload that is absent or null becomes an empty
    // object, but an array payload throws.
    const HostedRelayCommand tap = HostedRelayCommand::fromJson(Json::parse(R"({"kind":"tap"})"));
    EXPECT_EQ(tap.commandId, u""_s);
    EXPECT_EQ(tap.kind, u"tap"_s);
    EXPECT_EQ(tap.payload, Json::object());
    EXPECT_EQ(HostedRelayCommand::fromJson(Json::parse(R"({"payload":null})")).payload,
              Json::object());
    const HostedRelayCommand full = HostedRelayCommand::fromJson(
        Json::parse(R"({"command_id":"c1","kind":"text","payload":{"text":"你好"}})"));
    EXPECT_EQ(full.commandId, u"c1"_s);
    EXPECT_EQ(full.payload.at("text"), "你好");
    EXPECT_THROW(HostedRelayCommand::fromJson(Json::parse(R"({"payload":[1]})")), JsonFormatError);

    const HostedScreenDemand demand = HostedScreenDemand::fromJson(
        Json::parse(R"({"capture_epoch":7,"viewers":2.9,"expires_in_ms":1500})"));
    // viewers 2.9 is truncated to 2.
    EXPECT_EQ(demand, (HostedScreenDemand{7, 2, 1500}));
    // expires_in_ms is required and may not be null, and capture_epoch must be a number, not a
    // string.
    for (const char* text : {R"({"capture_epoch":7,"viewers":2})",
                             R"({"capture_epoch":7,"viewers":2,"expires_in_ms":null})",
                             R"({"capture_epoch":"7","viewers":2,"expires_in_ms":1})"}) {
        EXPECT_THROW(HostedScreenDemand::fromJson(Json::parse(text)), JsonFormatError) << text;
    }
}

} // namespace
} // namespace tessivo
