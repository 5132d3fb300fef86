#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessivo {

class CanvasRowShrinker;

/// Decodes the viewer's JPEG frames with libjpeg-turbo, at the smallest
/// reduction the library decodes fast that still covers the size the
/// picture is shown at, and shrinks the rest of the way row by row as the
/// rows come out of the decoder: on a second thread of its own for pictures
/// of many rows, so the shrink overlaps the decode. Keeps its buffers,
/// shrinker and that thread between frames; one thread at a time may decode.
class CanvasJpegDecoder {
public:
    /// Pixels a single decoded picture may take (as Qt's image readers).
    static constexpr qint64 maxBytes = 256LL * 1024 * 1024;

    /// A decode reduction, `num / denom` of the image's own size.
    struct Scale {
        int num = 1;
        int denom = 1;
        bool operator==(const Scale&) const = default;
    };

    /// Shrinks shown fewer rows than `minOverlapRows` stay on the decoding
    /// thread: starting a second one costs more than it saves.
    explicit CanvasJpegDecoder(int minOverlapRows = 64);
    ~CanvasJpegDecoder();
    CanvasJpegDecoder(const CanvasJpegDecoder&) = delete;
    CanvasJpegDecoder& operator=(const CanvasJpegDecoder&) = delete;

    /// The reduction for an image of `own` pixels shown at `target`; 1/1
    /// when no reduction covers it or the target is unknown (invalid).
    static Scale scaleFor(QSize own, QSize target);
    /// The decoded size for an image of `own` pixels shown at `target`.
    static QSize decodedSize(QSize own, QSize target);
    /// Whether that decode uses the fast DCT and plain chroma upsampling:
    /// only when the picture is shrunk afterwards, which hides both.
    static bool decodesFast(QSize own, QSize target);

    /// An RGB32 picture of `target` pixels when that is no larger than the
    /// decoded size, else of the decoded size; a null image when the bytes
    /// do not decode. The caller has checked the image's own size (`own`)
    /// against its limit. A decode stops early, with a null image, once
    /// `cancelled` is set.
    QImage decode(const QByteArray& jpeg, QSize own, QSize target,
                  const std::atomic<bool>* cancelled = nullptr);

private:
    struct Helper;

    CanvasRowShrinker& shrinkerFor(QSize from, QSize to);

    int m_minOverlapRows;
    /// The whole decoded picture when its shrink overlaps the decode.
    std::vector<std::uint8_t> m_rows;
    std::unique_ptr<CanvasRowShrinker> m_shrinker;
    /// The shrinking thread, started at the first overlapped shrink.
    std::unique_ptr<Helper> m_helper;
};

} // namespace tessivo
