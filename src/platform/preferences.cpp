#include "platform/preferences.h"

using namespace Qt::StringLiterals;

namespace tessivo::preference_text {

std::optional<bool> toBool(const QString& text)
{
    if (text == u"true"_s) {
        return true;
    }
    if (text == u"false"_s) {
        return false;
    }
    return std::nullopt;
}

std::optional<qint64> toInt(const QString& text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return value;
}

QString fromBool(bool value)
{
    return value ? u"true"_s : u"false"_s;
}

QString fromInt(qint64 value)
{
    return QString::number(value);
}

} // namespace tessivo::preference_text
