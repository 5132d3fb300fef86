#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <array>

namespace tessivo {

/// A shrunk frame's picture as its shown-size YCbCr planes, for a viewer
/// that converts to RGB only the pixels it paints, straight into the paint
/// device: no RGB picture is made and copied. Luma is at the shown size,
/// chroma at 1/chromaH by 1/chromaV of it (rounded up); each plane is an
/// 8-bit grey image, shared as images are.
struct CanvasPlanarPicture {
    std::array<QImage, 3> planes;
    int chromaH = 1;
    int chromaV = 1;
    /// Chroma at half of luma each way, upsampled smoothly (the picture at
    /// its own size, as libjpeg converts it) rather than each sample
    /// covering its pixels.
    bool smooth = false;

    bool isNull() const { return planes[0].isNull(); }
    QSize size() const { return planes[0].size(); }
    qreal devicePixelRatio() const { return planes[0].devicePixelRatio(); }

    /// Whether `convertInto` can write into pictures of `format`: the 32-bit
    /// ones an opaque picture is copied onto as it is.
    static bool convertsInto(QImage::Format format);
    /// Converts the pixels of `area` (in this picture's pixels) into
    /// `target`, one of the formats above, with `area`'s top left at `at`;
    /// both lie inside their pictures.
    void convertInto(QImage& target, const QRect& area, QPoint at) const;
    /// The whole picture in RGB32.
    QImage toImage() const;
};

} // namespace tessivo
