/*
 * Turns a method-channel map into an AndroidHostFrame with the strict host_map readers. Absent
 * keys give empty bytes and zero sizes and time; a value of the wrong type throws.
 */
#include "models/android_host_frame.h"

#include "models/android_host_map_readers.h"

#include <limits>
#include <stdexcept>

namespace tessivo {

using namespace Qt::StringLiterals;

namespace {

// A width or height must be an integer from 0 to int's maximum: -1 or 3000000000 throws, and an
// absent one gives 0.
int readDimension(const QVariantMap& map, const QString& key)
{
    const qint64 value = host_map::readInteger(map, key, "AndroidHostFrame").value_or(0);
    if (value < 0 || value > std::numeric_limits<int>::max()) {
        throw std::invalid_argument("AndroidHostFrame." + key.toStdString() + ": out of range");
    }
    return static_cast<int>(value);
}

} // namespace

AndroidHostFrame AndroidHostFrame::fromMap(const QVariantMap& map)
{
    AndroidHostFrame frame;
    frame.bytes = host_map::readBytes(map, u"bytes"_s, "AndroidHostFrame").value_or(QByteArray());
    frame.width = readDimension(map, u"width"_s);
    frame.height = readDimension(map, u"height"_s);
    // The time also accepts a real, which is truncated, so 1500.9 becomes 1500.
    frame.timestampMs =
        host_map::readTruncated(map, u"timestampMs"_s, "AndroidHostFrame").value_or(0);
    return frame;
}

} // namespace tessivo
