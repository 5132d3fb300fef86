#pragma once

#include "models/json_read.h"

#include <QList>

namespace tessivo::wake_read {

/// The record's "id": a non-empty text, else WakeFormatError.
QString requiredId(const Json& object);

/// `key` of `reply` as a list of records; one bad element fails the list.
template <typename T, typename Read>
QList<T> list(const Json& reply, const char* key, Read read)
{
    const auto it = reply.find(key);
    if (it == reply.end()) {
        throw JsonFormatError(QStringLiteral("缺少 \"") + QString::fromUtf8(key) + u'"');
    }
    json::requireArray(*it, key);
    QList<T> out;
    out.reserve(static_cast<qsizetype>(it->size()));
    for (const Json& item : *it) {
        out.append(read(item));
    }
    return out;
}

} // namespace tessivo::wake_read
