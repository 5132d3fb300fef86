#pragma once

#include "platform/http_request.h"

namespace tessivo {

/// A reply as it came: any status (redirects are returned, never followed).
struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    /// The body, unless it was written to the request's sink.
    QByteArray body;
    /// Body bytes received, also those written to a sink.
    qint64 bodyBytes = 0;

    /// The first value of a header, compared without case; empty when absent.
    QByteArray header(QByteArrayView name) const
    {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0) {
                return value;
            }
        }
        return {};
    }
};

} // namespace tessivo
