#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <optional>

namespace tessivo {

/// Decodes the viewer's JPEG frames with libjpeg-turbo, at the smallest of
/// its fast reductions (1/2, 1/4, 1/8) that still covers the size the
/// picture is shown at. One per canvas; not shared between threads.
class CanvasJpegDecoder {
public:
    /// Pixels a single decoded picture may take (as Qt's image readers).
    static constexpr qint64 maxBytes = 256LL * 1024 * 1024;

    CanvasJpegDecoder();
    ~CanvasJpegDecoder();
    CanvasJpegDecoder(const CanvasJpegDecoder&) = delete;
    CanvasJpegDecoder& operator=(const CanvasJpegDecoder&) = delete;

    /// The decoded size for an image of `own` pixels shown at `target`.
    static QSize decodedSize(QSize own, QSize target);

    /// An RGB32 picture, or a null image when the bytes do not decode. The
    /// caller has checked the image's own size (`own`) against its limit.
    QImage decode(const QByteArray& jpeg, QSize own, QSize target);

private:
    void* m_handle;
};

} // namespace tessivo
