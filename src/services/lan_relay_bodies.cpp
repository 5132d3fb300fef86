/*
 * Turns Qt channel values into JSON and reads optional numbers out of parsed request bodies for
 * the relay routes. variantToJson calls itself on every map, hash and list entry, so nested values
 * convert by the same rules as top-level ones. optionalNumber lets a route tell an omitted field
 * from one of the wrong type, which surfaces as a JsonFormatError.
 */
#include "services/lan_relay_bodies.h"

#include "models/json_format_error.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace tessivo::lan_relay_bodies {

Json variantToJson(const QVariant& value)
{
    // Signed and unsigned integer types are read separately, so unsigned values go through
    // toULongLong and keep their range.
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return nullptr;
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return value.toULongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        // A non-finite double such as 1.0/0 or NaN becomes null; 2.5 stays 2.5.
        return std::isfinite(number) ? Json(number) : Json(nullptr);
    }
    case QMetaType::QVariantMap: {
        Json object = Json::object();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            object[json::toStd(it.key())] = variantToJson(it.value());
        }
        return object;
    }
    case QMetaType::QVariantHash: {
        Json object = Json::object();
        const QVariantHash hash = value.toHash();
        for (auto it = hash.cbegin(); it != hash.cend(); ++it) {
            object[json::toStd(it.key())] = variantToJson(it.value());
        }
        return object;
    }
    case QMetaType::QVariantList:
    // A QStringList's items are QString variants, so each one falls to the default branch and
    // becomes a JSON string.
    case QMetaType::QStringList: {
        Json array = Json::array();
        for (const QVariant& item : value.toList()) {
            array.push_back(variantToJson(item));
        }
        return array;
    }
    default:
        // Any other type that converts to QString is sent as its text; everything else becomes
        // null.
        if (value.canConvert<QString>()) {
            return json::toStd(value.toString());
        }
        return nullptr;
    }
}

std::optional<double> optionalNumber(const Json& object, const char* key)
{
    if (json::isAbsent(object, key)) {
        return std::nullopt;
    }
    const Json& value = object.at(key);
    if (!value.is_number()) {
        throw JsonFormatError(u"\""_s + QString::fromUtf8(key) + u"\" 应为数字"_s);
    }
    // Integers come back as doubles, so {"x": 3} gives 3.0.
    return value.get<double>();
}

} // namespace tessivo::lan_relay_bodies
