/*
 * Strict typed readers for method-channel maps. Each reader looks its key up through present and
 * returns none for an absent, invalid or null value. Otherwise it converts the value or throws
 * std::invalid_argument, built by wrongType from the record, the key, the expected kind and the
 * actual type name. The checks go by the variant's type id, so a number stored as text is refused,
 * not parsed.
 */
#include "models/android_host_map_readers.h"

#include <cmath>
#include <stdexcept>

namespace tessivo::host_map {

namespace {

// A missing key, an invalid variant and a null one are treated alike, so callers fall back to
// their defaults for all three.
const QVariant* present(const QVariantMap& map, const QString& key)
{
    const auto it = map.constFind(key);
    if (it == map.constEnd() || !it->isValid() || it->isNull()) {
        return nullptr;
    }
    return &*it;
}

// The message reads like "AndroidHostFrame.width: expected an integer, got QString".
[[noreturn]] void wrongType(const char* record, const QString& key, const char* expected,
                            const QVariant& value)
{
    throw std::invalid_argument(std::string(record) + "." + key.toStdString() + ": expected " +
                                expected + ", got " + value.typeName());
}

} // namespace

// Only integer type ids count, so a Double holding 3.0 is not an integer.
bool isInteger(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

bool isNumber(const QVariant& value)
{
    return isInteger(value) || value.typeId() == QMetaType::Double ||
           value.typeId() == QMetaType::Float;
}

std::optional<bool> readBool(const QVariantMap& map, const QString& key, const char* record)
{
    const QVariant* value = present(map, key);
    if (!value) {
        return std::nullopt;
    }
    // There is no conversion: an int 1 or the text "true" is refused, not read as true.
    if (value->typeId() != QMetaType::Bool) {
        wrongType(record, key, "a bool", *value);
    }
    return value->toBool();
}

std::optional<QString> readText(const QVariantMap& map, const QString& key, const char* record)
{
    const QVariant* value = present(map, key);
    if (!value) {
        return std::nullopt;
    }
    if (value->typeId() != QMetaType::QString) {
        wrongType(record, key, "a text", *value);
    }
    return value->toString();
}

std::optional<qint64> readInteger(const QVariantMap& map, const QString& key, const char* record)
{
    const QVariant* value = present(map, key);
    if (!value) {
        return std::nullopt;
    }
    if (!isInteger(*value)) {
        wrongType(record, key, "an integer", *value);
    }
    return value->toLongLong();
}

std::optional<qint64> readTruncated(const QVariantMap& map, const QString& key, const char* record)
{
    const QVariant* value = present(map, key);
    if (!value) {
        return std::nullopt;
    }
    // Integers are taken as they are, not through a double, so large values keep every digit.
    if (isInteger(*value)) {
        return value->toLongLong();
    }
    // Anything that is neither an integer nor a Double or Float, such as text, throws here.
    if (!isNumber(*value)) {
        wrongType(record, key, "a number", *value);
    }
    const double real = value->toDouble();
    // Outside this range the cast to an integer is undefined.
    if (!std::isfinite(real) || std::fabs(real) >= 9.2e18) {
        wrongType(record, key, "a finite number", *value);
    }
    // trunc moves toward zero, so -2.7 gives -2 and 2.7 gives 2.
    return static_cast<qint64>(std::trunc(real));
}

std::optional<QByteArray> readBytes(const QVariantMap& map, const QString& key, const char* record)
{
    const QVariant* value = present(map, key);
    if (!value) {
        return std::nullopt;
    }
    if (value->typeId() != QMetaType::QByteArray) {
        wrongType(record, key, "a byte array", *value);
    }
    return value->toByteArray();
}

} // namespace tessivo::host_map
