#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <utility>

namespace tessivo::test {

/// One request the loopback server received, as it came.
struct LoopbackRequest {
    int connection = 0; ///< id of the connection it came on (1, 2, …)
    QByteArray method;
    QByteArray target; ///< the request target as sent
    QString path;      ///< decoded path of the target
    QUrlQuery query;
    QUrl url; ///< full address (scheme, 127.0.0.1, port, target)
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(QByteArrayView name) const
    {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0) {
                return value;
            }
        }
        return {};
    }
    QString queryValue(const QString& key) const
    {
        return query.queryItemValue(key, QUrl::FullyDecoded);
    }
};

} // namespace tessivo::test
