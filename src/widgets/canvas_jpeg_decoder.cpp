#include "widgets/canvas_jpeg_decoder.h"

#include <QSysInfo>

#include <turbojpeg.h>

namespace tessivo {

CanvasJpegDecoder::CanvasJpegDecoder() : m_handle(tjInitDecompress()) {}

CanvasJpegDecoder::~CanvasJpegDecoder()
{
    if (m_handle) {
        tjDestroy(m_handle);
    }
}

QSize CanvasJpegDecoder::decodedSize(QSize own, QSize target)
{
    QSize best = own;
    if (!target.isValid()) {
        return best;
    }
    for (const int denominator : {2, 4, 8}) {
        const QSize reduced((own.width() + denominator - 1) / denominator,
                            (own.height() + denominator - 1) / denominator);
        if (reduced.width() < target.width() || reduced.height() < target.height()) {
            break;
        }
        best = reduced;
    }
    return best;
}

QImage CanvasJpegDecoder::decode(const QByteArray& jpeg, QSize own, QSize target)
{
    if (!m_handle || jpeg.isEmpty()) {
        return {};
    }
    const auto* data = reinterpret_cast<const unsigned char*>(jpeg.constData());
    const auto size = static_cast<unsigned long>(jpeg.size());
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(m_handle, data, size, &width, &height, &subsampling, &colorspace) !=
            0 ||
        QSize(width, height) != own) {
        return {};
    }
    const QSize out = decodedSize(own, target);
    if (qint64(out.width()) * out.height() * 4 > maxBytes) {
        return {};
    }
    QImage image(out, QImage::Format_RGB32);
    if (image.isNull()) {
        return {};
    }
    // Shown smaller than decoded, the accurate DCT and smooth chroma
    // upsampling are lost in the scaling anyway.
    const bool scaledDown =
        target.isValid() && (target.width() < out.width() || target.height() < out.height());
    const int flags = scaledDown ? (TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE) : 0;
    // RGB32 is B, G, R, 0xff in memory on little-endian machines.
    const int format = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? TJPF_BGRX : TJPF_XRGB;
    if (tjDecompress2(m_handle, data, size, image.bits(), out.width(),
                      static_cast<int>(image.bytesPerLine()), out.height(), format, flags) != 0) {
        // A warning still leaves a full picture; an error does not.
        if (tjGetErrorCode(m_handle) == TJERR_FATAL) {
            return {};
        }
    }
    return image;
}

} // namespace tessivo
