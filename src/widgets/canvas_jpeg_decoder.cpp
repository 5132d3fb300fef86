#include "widgets/canvas_jpeg_decoder.h"

#include <QSysInfo>

#include <turbojpeg.h>

#include <algorithm>
#include <vector>

namespace tessivo {

namespace {

/// The reductions worth decoding at, smallest first. libjpeg-turbo also
/// offers every M/8, but only the 8, 4, 2 and 1 point inverse DCTs have SIMD
/// forms: at 3/4, 5/8 or 7/8 a 1920x1080 frame decodes in 1.3 to 2 times
/// the time of the full picture (far more than the smooth scale they would
/// spare), and at 3/8 slower than at 1/2.
const std::vector<CanvasJpegDecoder::Scale>& fastReductions()
{
    static const std::vector<CanvasJpegDecoder::Scale> reductions = [] {
        std::vector<CanvasJpegDecoder::Scale> found;
        int count = 0;
        const tjscalingfactor* factors = tjGetScalingFactors(&count);
        for (int i = 0; factors && i < count; ++i) {
            const int num = factors[i].num;
            const int denom = factors[i].denom;
            if (num <= 0 || num >= denom || (8 * num) % denom != 0) {
                continue;
            }
            const int points = 8 * num / denom;
            if ((points & (points - 1)) == 0) {
                found.push_back({num, denom});
            }
        }
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
            return qint64(a.num) * b.denom < qint64(b.num) * a.denom;
        });
        return found;
    }();
    return reductions;
}

/// As libjpeg-turbo rounds a scaled side: up.
int scaledSide(int side, CanvasJpegDecoder::Scale scale)
{
    return static_cast<int>((qint64(side) * scale.num + scale.denom - 1) / scale.denom);
}

} // namespace

CanvasJpegDecoder::CanvasJpegDecoder() : m_handle(tjInitDecompress()) {}

CanvasJpegDecoder::~CanvasJpegDecoder()
{
    if (m_handle) {
        tjDestroy(m_handle);
    }
}

CanvasJpegDecoder::Scale CanvasJpegDecoder::scaleFor(QSize own, QSize target)
{
    if (!target.isValid() || own.isEmpty()) {
        return {};
    }
    for (const Scale scale : fastReductions()) {
        if (scaledSide(own.width(), scale) >= target.width() &&
            scaledSide(own.height(), scale) >= target.height()) {
            return scale;
        }
    }
    return {};
}

QSize CanvasJpegDecoder::decodedSize(QSize own, QSize target)
{
    const Scale scale = scaleFor(own, target);
    return {scaledSide(own.width(), scale), scaledSide(own.height(), scale)};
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
