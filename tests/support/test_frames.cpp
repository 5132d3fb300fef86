/*
 * Builds image bytes for frame tests: a one-colour JPEG encoded through an in-memory buffer, and a
 * TSF1 packet that puts a header in front of image bytes.
 */
#include "support/test_frames.h"

#include <QBuffer>
#include <QImage>
#include <QtEndian>

#include <cstring>

namespace tessivo::test {

QByteArray solidJpeg(int width, int height, Qt::GlobalColor color)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return out;
}

QByteArray tsf1Packet(quint32 width, quint32 height, const QByteArray& image)
{
    // The header starts zero-filled. The magic goes at byte 0, and width and height go
    // little-endian at bytes 4 and 8; bytes 12 to 27 stay zero.
    QByteArray packet(28, '\0');
    std::memcpy(packet.data(), "TSF1", 4);
    qToLittleEndian<quint32>(width, packet.data() + 4);
    qToLittleEndian<quint32>(height, packet.data() + 8);
    return packet + image;
}

} // namespace tessivo::test
