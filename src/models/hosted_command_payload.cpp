/*
 * Reads optional numbers, points, texts and drag paths from a relayed command's payload, and
 * strips control and format characters from outside text. Absent or null keys give none, and wrong
 * types throw JsonFormatError carrying just the key name.
 */
#include "models/hosted_command_payload.h"

using namespace Qt::StringLiterals;

namespace tessivo::command_payload {

std::optional<double> optionalNumber(const Json& payload, const char* key)
{
    const auto it = payload.find(key);
    if (it == payload.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_number()) {
        throw JsonFormatError(QString::fromUtf8(key));
    }
    return it->get<double>();
}

std::optional<QPointF> optionalPoint(const Json& payload, const char* xKey, const char* yKey)
{
    const std::optional<double> x = optionalNumber(payload, xKey);
    const std::optional<double> y = optionalNumber(payload, yKey);
    if (!x || !y) {
        return std::nullopt;
    }
    return QPointF(*x, *y);
}

std::optional<QString> optionalText(const Json& payload, const char* key)
{
    return json::optionalString(payload, key);
}

std::optional<QList<QPointF>> optionalPoints(const Json& payload, const char* key)
{
    const auto it = payload.find(key);
    if (it == payload.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_array()) {
        throw JsonFormatError(QString::fromUtf8(key));
    }
    QList<QPointF> points;
    points.reserve(qsizetype(it->size()));
    for (const Json& point : *it) {
        // Items beyond the second are ignored, so [3, 4, 9] gives the point (3, 4), while [3] or
        // ["3", 4] throws.
        if (!point.is_array() || point.size() < 2 || !point[0].is_number() ||
            !point[1].is_number()) {
            throw JsonFormatError(QString::fromUtf8(key));
        }
        points.append(QPointF(point[0].get<double>(), point[1].get<double>()));
    }
    return points;
}

QString plain(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const QChar::Category category = ch.category();
        // Drops characters such as tab, newline and zero-width or bidirectional marks but keeps
        // ordinary spaces, so "a\tb" becomes "ab".
        if (category == QChar::Other_Control || category == QChar::Other_Format) {
            continue;
        }
        out.append(ch);
    }
    return out;
}

} // namespace tessivo::command_payload
