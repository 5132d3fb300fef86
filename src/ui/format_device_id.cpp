#include "ui/format_device_id.h"

namespace tessivo {

QString formatDeviceId(const QString& id)
{
    const qsizetype n = id.size();
    if (n < 7) {
        return id;
    }
    for (QChar c : id) {
        // Only ASCII digits: full-width or other Unicode digits stay as typed.
        if (c < u'0' || c > u'9') {
            return id;
        }
    }
    QString out;
    out.reserve(n + n / 3);
    for (qsizetype i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) {
            out.append(u' ');
        }
        out.append(id.at(i));
    }
    return out;
}

} // namespace tessivo
