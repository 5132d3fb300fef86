/*
 * Implements the app's JSON reading and writing helpers on top of ordered_json. Texts are first
 * checked for nesting depth by nestsWithin, then parsed without exceptions, so faults become
 * JsonFormatError or a discarded value. The key readers go through find, which throws for a
 * non-object and treats missing and null alike; the integer readers share truncated, which refuses
 * values outside qint64.
 */
#include "models/json_read.h"

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace tessivo::json {

namespace {

QString keyName(const char* key)
{
    return u"\""_s + QString::fromUtf8(key) + u"\""_s;
}

[[noreturn]] void wrongType(const char* key, const char* expected)
{
    throw JsonFormatError(keyName(key) + u" 应为"_s + QString::fromUtf8(expected));
}

[[noreturn]] void missing(const char* key)
{
    throw JsonFormatError(u"缺少 "_s + keyName(key));
}

const Json* find(const Json& object, const char* key)
{
    // Every key reader calls this first, so passing a non-object to any of them throws rather than
    // reporting the key as absent.
    if (!object.is_object()) {
        throw JsonFormatError(u"应为 JSON 对象"_s);
    }
    const auto it = object.find(key);
    // Null counts as absent, so {"k": null} and {} read the same in every optional and required
    // reader.
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

qint64 truncated(const Json& value, const char* key)
{
    if (value.is_number_integer()) {
        // Unsigned values above the qint64 maximum, such as 2^64−1, do not fit and are refused
        // instead of converted.
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
            wrongType(key, "整数");
        }
        return value.get<qint64>();
    }
    // Reached only for reals: 3.9 becomes 3 and -3.9 becomes -3. A NaN fails both comparisons
    // below and is refused.
    const double number = std::trunc(value.get<double>());
    // Doubles at or above 2^63 do not fit; the bound itself is exact.
    if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0)) {
        wrongType(key, "整数");
    }
    return static_cast<qint64>(number);
}

// One pass over the text before the parser builds anything. Brackets inside
// strings do not count; a text that is not JSON may count wrong, but the
// parser stops at its first fault, before it nests deeper than counted here.
bool nestsWithin(QByteArrayView text, int limit)
{
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                // Skips the character after a backslash, so an escaped quote does not end the
                // string.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With a limit of 64, 64 nested openers pass, and the 65th returns false at once
            // without scanning the rest of the text.
            if (++depth > limit) {
                return false;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

} // namespace

QString toQString(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toStd(const QString& text)
{
    return text.toUtf8().toStdString();
}

Json parseOrDiscarded(QByteArrayView utf8)
{
    if (!nestsWithin(utf8, maxNesting)) {
        // Depth is checked first, so deep text never reaches the recursive parser. The caller
        // cannot tell this refusal from a syntax error.
        return Json(Json::value_t::discarded);
    }
    // With exceptions disabled, a syntax error yields a discarded value instead of throwing.
    return Json::parse(utf8.begin(), utf8.end(), nullptr, false);
}

Json parse(const QByteArray& utf8)
{
    if (!nestsWithin(utf8, maxNesting)) {
        throw JsonFormatError(u"嵌套层数过多"_s);
    }
    Json value = Json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (value.is_discarded()) {
        throw JsonFormatError(u"不是有效的 JSON"_s);
    }
    return value;
}

Json parse(const QString& text)
{
    return parse(text.toUtf8());
}

QString dump(const Json& value)
{
    // Invalid UTF-8 inside a string must not abort the app.
    return toQString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QByteArray dumpUtf8(const Json& value)
{
    return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Json parseObject(const QByteArray& utf8, const char* what)
{
    Json value = parse(utf8);
    requireObject(value, what);
    return value;
}

const Json& requireObject(const Json& value, const char* what)
{
    if (!value.is_object()) {
        throw JsonFormatError(QString::fromUtf8(what) + u" 应为 JSON 对象"_s);
    }
    return value;
}

const Json& requireArray(const Json& value, const char* what)
{
    if (!value.is_array()) {
        throw JsonFormatError(QString::fromUtf8(what) + u" 应为 JSON 数组"_s);
    }
    return value;
}

bool isAbsent(const Json& object, const char* key)
{
    return find(object, key) == nullptr;
}

std::optional<QString> optionalString(const Json& object, const char* key)
{
    const Json* value = find(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        wrongType(key, "文本");
    }
    return toQString(value->get_ref<const std::string&>());
}

QString requiredString(const Json& object, const char* key)
{
    // Null and missing both report the key as missing; a wrong type throws from optionalString
    // first.
    auto value = optionalString(object, key);
    if (!value) {
        missing(key);
    }
    return *value;
}

QString stringOr(const Json& object, const char* key, const QString& fallback)
{
    return optionalString(object, key).value_or(fallback);
}

std::optional<qint64> optionalInt(const Json& object, const char* key)
{
    const Json* value = find(object, key);
    if (!value) {
        return std::nullopt;
    }
    // Integer-ness is checked before truncated, so 1.5 throws here, and so does 1.0, which the
    // parser stores as a real.
    if (!value->is_number_integer()) {
        wrongType(key, "整数");
    }
    return truncated(*value, key);
}

qint64 requiredInt(const Json& object, const char* key)
{
    auto value = optionalInt(object, key);
    if (!value) {
        missing(key);
    }
    return *value;
}

std::optional<qint64> optionalTruncatedNumber(const Json& object, const char* key)
{
    const Json* value = find(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_number()) {
        wrongType(key, "数字");
    }
    return truncated(*value, key);
}

qint64 requiredTruncatedNumber(const Json& object, const char* key)
{
    auto value = optionalTruncatedNumber(object, key);
    if (!value) {
        missing(key);
    }
    return *value;
}

bool isExactlyTrue(const Json& object, const char* key)
{
    const Json* value = find(object, key);
    // A string "true", the number 1 or an absent key all read as false.
    return value && value->is_boolean() && value->get<bool>();
}

std::optional<QString> optionalText(const Json& object, const char* key)
{
    const Json* value = find(object, key);
    if (!value) {
        return std::nullopt;
    }
    // Strings come back without quotes; other values are dumped, so 12 gives "12" and true gives
    // "true".
    if (value->is_string()) {
        return toQString(value->get_ref<const std::string&>());
    }
    return dump(*value);
}

QString isoLocal(const QDateTime& time)
{
    // Converts to local time first, so a UTC time appears as the local wall clock. The zone is
    // dropped, and parseIso reads the text back as local time.
    return time.toLocalTime().toString(u"yyyy-MM-ddTHH:mm:ss.zzz"_s);
}

std::optional<QDateTime> parseIso(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    QDateTime time = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!time.isValid()) {
        return std::nullopt;
    }
    return time;
}

QDateTime requiredIsoTime(const Json& object, const char* key)
{
    // A missing key throws as missing, while present text that fails to parse throws with the
    // separate time message.
    const auto parsed = parseIso(requiredString(object, key));
    if (!parsed) {
        throw JsonFormatError(keyName(key) + u" 不是有效的时间"_s);
    }
    return *parsed;
}

std::optional<QDateTime> optionalIsoTime(const Json& object, const char* key)
{
    const auto text = optionalString(object, key);
    if (!text) {
        return std::nullopt;
    }
    const auto parsed = parseIso(*text);
    if (!parsed) {
        throw JsonFormatError(keyName(key) + u" 不是有效的时间"_s);
    }
    return parsed;
}

QDateTime fromEpochMs(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms);
}

} // namespace tessivo::json
