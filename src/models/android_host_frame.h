#pragma once

#include <QByteArray>
#include <QVariantMap>

namespace tessivo {

/// One captured screen image: JPEG bytes, size in pixels, and the capture
/// time in epoch milliseconds of the capturing device's clock.
struct AndroidHostFrame {
    QByteArray bytes;
    int width = 0;
    int height = 0;
    qint64 timestampMs = 0;

    /// "bytes" must be a byte array and "width"/"height" integers when
    /// present; "timestampMs" may be any finite number, its fraction dropped.
    /// Throws std::invalid_argument otherwise.
    static AndroidHostFrame fromMap(const QVariantMap& map);

    friend bool operator==(const AndroidHostFrame&, const AndroidHostFrame&) = default;
};

} // namespace tessivo
