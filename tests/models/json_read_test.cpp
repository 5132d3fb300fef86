/*
 * Checks the json helper functions that every model reader relies on. The optional readers turn
 * absent or null keys into nullopt. Required readers, and values of the wrong type, raise
 * JsonFormatError with the code "invalid_json". Further tests cover the helpers that turn any
 * value into text, ISO time parsing, key order and non-ASCII output in dumps, and a nesting limit
 * that parse, parseObject and parseOrDiscarded all enforce.
 */
#include "models/json_read.h"
#include "qt_printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tessivo {
namespace {

Json obj(const char* text)
{
    return Json::parse(text);
}

TEST(JsonRead, AbsentNullAndWrongTypes)
{
    // The object holds one value of each JSON type, so each reader can be tried against values it
    // must accept and values it must refuse.
    const Json o = obj(R"({"s":"x","n":null,"i":5,"f":5.9,"neg":-2.7,"b":true,"a":[1],"o":{}})");

    EXPECT_EQ(json::optionalString(o, "s"), std::optional<QString>(u"x"_s));
    EXPECT_EQ(json::optionalString(o, "n"), std::nullopt);
    EXPECT_EQ(json::optionalString(o, "missing"), std::nullopt);
    EXPECT_EQ(json::stringOr(o, "n", u"d"_s), u"d"_s);
    EXPECT_EQ(json::optionalInt(o, "i"), std::optional<qint64>(5));
    // optionalTruncatedNumber cuts the fraction toward zero, so 5.9 becomes 5 and -2.7 becomes -2.
    // optionalInt refuses the same 5.9.
    EXPECT_EQ(json::optionalTruncatedNumber(o, "f"), std::optional<qint64>(5));
    EXPECT_EQ(json::optionalTruncatedNumber(o, "neg"), std::optional<qint64>(-2));
    // isAbsent treats an explicit null the same as a missing key.
    EXPECT_TRUE(json::isAbsent(o, "n"));
    EXPECT_FALSE(json::isAbsent(o, "b"));

    // Each of these is a value of the wrong type, or a missing required one.
    const std::vector<std::pair<const char*, std::function<void()>>> failing = {
        {"string from int", [&] { json::optionalString(o, "i"); }},
        {"string from bool", [&] { json::optionalString(o, "b"); }},
        {"int from fraction", [&] { json::optionalInt(o, "f"); }},
        {"int from string", [&] { json::optionalInt(o, "s"); }},
        {"number from array", [&] { json::optionalTruncatedNumber(o, "a"); }},
        {"required null", [&] { json::requiredString(o, "n"); }},
        {"required missing", [&] { json::requiredInt(o, "missing"); }},
        {"not an object", [&] { json::optionalString(Json::array(), "s"); }},
        {"object wanted", [&] { json::requireObject(o.at("a"), "x"); }},
    };
    for (const auto& [name, call] : failing) {
        EXPECT_THROW(call(), JsonFormatError) << name;
    }
    // The error message quotes the missing key's name, so a failure can be traced to one field.
    try {
        json::requiredString(o, "deviceId");
    } catch (const JsonFormatError& error) {
        EXPECT_TRUE(error.message().contains(u"\"deviceId\""_s)) << error.message().toStdString();
        EXPECT_EQ(error.code(), u"invalid_json"_s);
    }
}

TEST(JsonRead, ExactlyTrueAndTextOfAnyValue)
{
    const Json o =
        obj(R"({"t":true,"f":false,"one":1,"s":"true","n":123,"x":1.5,"arr":[1,"a"],"nul":null})");
    // Only the boolean true counts. The number 1 and the string "true" do not.
    EXPECT_TRUE(json::isExactlyTrue(o, "t"));
    for (const char* key : {"f", "one", "s", "nul", "missing"}) {
        EXPECT_FALSE(json::isExactlyTrue(o, key)) << key;
    }
    // optionalText returns strings as they are and gives other values as compact JSON text. null
    // gives nullopt.
    EXPECT_EQ(json::optionalText(o, "s"), std::optional<QString>(u"true"_s));
    EXPECT_EQ(json::optionalText(o, "n"), std::optional<QString>(u"123"_s));
    EXPECT_EQ(json::optionalText(o, "t"), std::optional<QString>(u"true"_s));
    EXPECT_EQ(json::optionalText(o, "x"), std::optional<QString>(u"1.5"_s));
    EXPECT_EQ(json::optionalText(o, "arr"), std::optional<QString>(uR"([1,"a"])"_s));
    EXPECT_EQ(json::optionalText(o, "nul"), std::nullopt);
}

TEST(JsonRead, IsoTimes)
{
    const QDateTime local(QDate(2024, 5, 1), QTime(8, 30, 0, 123));
    // isoLocal writes milliseconds and no offset, and parseIso turns that same text back into the
    // equal local time.
    EXPECT_EQ(json::isoLocal(local), u"2024-05-01T08:30:00.123"_s);
    EXPECT_EQ(json::parseIso(u"2024-05-01T08:30:00.123"_s), std::optional<QDateTime>(local));

    const struct {
        QString text;
        std::optional<qint64> utcMs; // nothing: must not parse
    } cases[] = {
        {u"2024-05-01T08:30:00.123Z"_s, 1714552200123LL},
        {u"2024-05-01T10:30:00+02:00"_s, 1714552200000LL},
        {u"2024-05-01T08:30:00.123456Z"_s, 1714552200123LL},
        {u"yesterday"_s, std::nullopt},
        {u""_s, std::nullopt},
        {u"2024-13-01T00:00:00"_s, std::nullopt},
    };
    // A Z or an offset is converted to a UTC instant, so 10:30+02:00 is the same instant as
    // 08:30Z. Digits beyond milliseconds are dropped, so 123456 becomes 123 ms. Month 13 and empty
    // text do not parse.
    for (const auto& c : cases) {
        const auto parsed = json::parseIso(c.text);
        ASSERT_EQ(parsed.has_value(), c.utcMs.has_value()) << c.text.toStdString();
        if (parsed) {
            EXPECT_EQ(parsed->toMSecsSinceEpoch(), *c.utcMs) << c.text.toStdString();
        }
    }
    // requiredIsoTime turns text that cannot be parsed into a JsonFormatError instead of returning
    // nullopt.
    EXPECT_THROW(json::requiredIsoTime(obj(R"({"t":"soon"})"), "t"), JsonFormatError);
}

TEST(JsonRead, TextsKeepOrderAndNonAscii)
{
    Json o = Json::object();
    o["z"] = 1;
    o["a"] = json::toStd(u"默认"_s);
    // dump keeps insertion order, z before a, and writes non-ASCII characters as they are rather
    // than as escapes.
    EXPECT_EQ(json::dump(o), uR"({"z":1,"a":"默认"})"_s);
    EXPECT_EQ(json::parse(json::dump(o)), o);
    EXPECT_THROW(json::parse(u"{not json"_s), JsonFormatError);
}

// `levels` arrays inside one another, as the first member of an object whose
// second member makes the parser grow (and copy) the object's members.
QByteArray nested(int levels)
{
    // For example, nested(2) gives {"x":[[]],"quality":0.8}.
    return "{\"x\":" + QByteArray(levels, '[') + QByteArray(levels, ']') + ",\"quality\":0.8}";
}

TEST(JsonRead, NestingDeeperThanTheLimitIsRefusedWithoutRecursion)
{
    const int within = json::maxNesting - 1; // the object itself is one level
    // The case names describe the inputs. The last case opens a text holding an escaped backslash,
    // so the quote after it does close the text. The maxNesting brackets that follow then sit
    // inside the outer array, one level over the limit.
    const struct {
        const char* name;
        QByteArray text;
        bool taken;
    } cases[] = {
        {"at the limit", nested(within), true},
        {"one above", nested(within + 1), false},
        {"objects one above", QByteArray("{\"a\":").repeated(json::maxNesting + 1) + "1" +
                                  QByteArray(json::maxNesting + 1, '}'), false},
        {"100,000 levels", nested(100'000), false},
        {"200,000 levels", nested(200'000), false},
        {"brackets inside texts", "[\"" + QByteArray(1000, '[') + "\\\"{\"]", true},
        {"an escaped quote does not end a text", "[\"\\\"" + QByteArray(1000, '{') + "\"]",
         true},
        {"an escaped backslash does not hide the quote after it",
         "[\"\\\\\"," + QByteArray(json::maxNesting, '[') + QByteArray(json::maxNesting + 1, ']'),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // parseOrDiscarded signals refusal with a discarded value instead of throwing.
        EXPECT_EQ(!json::parseOrDiscarded(c.text).is_discarded(), c.taken);
        if (c.taken) {
            const Json value = json::parse(c.text);
            const Json copy = value; // copies and writes recurse once per level
            // Accepted texts must survive a dumpUtf8 and re-parse round trip unchanged.
            EXPECT_EQ(json::parse(json::dumpUtf8(copy)), value);
        } else {
            EXPECT_THROW(json::parse(c.text), JsonFormatError);
            // parseObject, given a label, also refuses too-deep input.
            EXPECT_THROW(json::parseObject(c.text, "请求体"), JsonFormatError);
        }
    }
}

} // namespace
} // namespace tessivo
