#pragma once

#include <QByteArray>
#include <Qt>

namespace tessivo::test {

/// A `width` × `height` JPEG (quality 80) of one colour.
QByteArray solidJpeg(int width, int height, Qt::GlobalColor color = Qt::darkCyan);

/// A pushed frame: the 28-byte "TSF1" header with its sizes (both
/// timestamps zero), then `image`.
QByteArray tsf1Packet(quint32 width, quint32 height, const QByteArray& image);

} // namespace tessivo::test
