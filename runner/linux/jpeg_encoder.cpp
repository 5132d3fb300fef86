#include "linux/jpeg_encoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>

namespace tessivo::native {

JpegEncoder::JpegEncoder() : m_handle(tjInitCompress()) {}

JpegEncoder::~JpegEncoder()
{
    if (m_buffer) {
        tjFree(m_buffer);
    }
    if (m_handle) {
        tjDestroy(m_handle);
    }
}

QSize JpegEncoder::fittedSize(int width, int height, int maxDimension)
{
    const int longer = std::max(width, height);
    if (maxDimension <= 0 || longer <= maxDimension) {
        return QSize(width, height);
    }
    const double factor = double(maxDimension) / longer;
    return QSize(std::max(1, int(std::lround(width * factor))), std::max(1, int(std::lround(height * factor))));
}

int JpegEncoder::qualityPercent(double quality)
{
    if (!std::isfinite(quality)) {
        return 80;
    }
    const double percent = quality <= 1.0 ? quality * 100.0 : quality;
    return std::clamp(int(std::lround(percent)), 1, 100);
}

std::optional<EncodedFrame> JpegEncoder::encode(const GrabbedImage& image, int maxDimension, int quality)
{
    if (!m_handle || !image.bits || image.width <= 0 || image.height <= 0) {
        return std::nullopt;
    }
    const QSize target = fittedSize(image.width, image.height, maxDimension);
    const uchar* bits = image.bits;
    int stride = image.stride;
    QImage scaled;
    if (target != QSize(image.width, image.height)) {
        // Wraps the grab without copying; the smooth scaler averages areas.
        const QImage source(image.bits, image.width, image.height, image.stride, QImage::Format_RGB32);
        scaled = source.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        bits = scaled.constBits();
        stride = int(scaled.bytesPerLine());
    }
    // One buffer large enough for any picture of this size, kept across calls.
    const unsigned long needed = tjBufSize(target.width(), target.height(), TJSAMP_420);
    if (needed > m_bufferSize) {
        if (m_buffer) {
            tjFree(m_buffer);
        }
        m_buffer = tjAlloc(int(needed));
        m_bufferSize = m_buffer ? needed : 0;
        if (!m_buffer) {
            return std::nullopt;
        }
    }
    unsigned long size = m_bufferSize;
    const int rc = tjCompress2(m_handle, bits, target.width(), stride, target.height(), TJPF_BGRX, &m_buffer, &size,
                               TJSAMP_420, std::clamp(quality, 1, 100), TJFLAG_NOREALLOC);
    if (rc != 0) {
        return std::nullopt;
    }
    return EncodedFrame{QByteArray(reinterpret_cast<const char*>(m_buffer), qsizetype(size)), target.width(),
                        target.height()};
}

} // namespace tessivo::native
