#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <optional>

namespace tessivo {

/// One request as the LAN HTTP server read it.
struct LanHttpRequest {
    /// As sent (methods compare case-sensitively).
    QString method;
    /// The target up to "?", as sent (not percent-decoded).
    QString path;
    QUrlQuery query;
    /// Names lower-cased, values as sent, in arrival order.
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QHostAddress peer;

    /// The first header of that name (any case), or none.
    std::optional<QByteArray> header(const QByteArray& name) const
    {
        const QByteArray wanted = name.toLower();
        for (const auto& [key, value] : headers) {
            if (key == wanted) {
                return value;
            }
        }
        return std::nullopt;
    }
};

} // namespace tessivo
