#pragma once

#include "media/grabbed_image.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QList>
#include <QRegion>

#include <memory>
#include <optional>
#include <vector>

namespace tessivo {

/// A finished picture: JPEG bytes and their pixel size.
struct EncodedFrame {
    QByteArray jpeg;
    int width = 0;
    int height = 0;
};

/// Scales a grab down to fit `maxDimension` on its longer side and encodes it
/// as a 4:2:0 JPEG with libjpeg-turbo, straight from the grab's memory when
/// no scaling is needed. A large picture is encoded as horizontal strips on
/// a few threads of the encoder's own and joined into one baseline JPEG with
/// a restart marker between strips, which every decoder reads as one
/// picture. For a screen that changes in places it keeps each strip's bytes
/// and encodes again only the strips a change touches. One encoder per
/// calling thread.
class JpegEncoder {
public:
    /// `maxStrips` caps the strips encoded at once; 1 encodes every picture
    /// in one piece on the calling thread.
    explicit JpegEncoder(int maxStrips = defaultMaxStrips());
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    /// `quality` 1..100. None when libjpeg-turbo fails.
    std::optional<EncodedFrame> encode(const GrabbedImage& image, int maxDimension, int quality);
    /// Encodes in strips of `changeStripRows` rows with a restart marker
    /// between them, keeping each strip's bytes. When the strips kept are of
    /// a picture of this size and quality, only those `changed` (picture
    /// coordinates, what differs from that picture) touches are encoded and
    /// the kept rest is spliced in. A picture that must be scaled is encoded
    /// whole by encode() and keeps nothing.
    std::optional<EncodedFrame> encodeChanged(const GrabbedImage& image, const QRegion& changed, int maxDimension,
                                              int quality);
    /// The next encodeChanged() encodes every strip: the caller's changes no
    /// longer describe what differs from the picture the strips were made of.
    void forgetStrips() { m_kept.clear(); }
    /// How many strips the last encodeChanged() encoded.
    int lastEncodedStrips() const { return m_lastEncodedStrips; }

    /// Two MCU rows: a line of text about 16 pixels tall touches one or two.
    static constexpr int changeStripRows = 32;

    /// The size `width` x `height` takes within `maxDimension` (aspect kept,
    /// never enlarged, never below 1 pixel).
    static QSize fittedSize(int width, int height, int maxDimension);
    /// Maps the channel's quality (0.1..1.0, or a percentage above 1) to 1..100.
    static int qualityPercent(double quality);
    /// Four, or fewer on a machine with fewer hardware threads.
    static int defaultMaxStrips();

private:
    struct Strip;
    class StripPool;

    bool compress(Strip& strip, const uchar* bits, int width, int stride, int rows, int quality);
    std::optional<QByteArray> encodeInStrips(const uchar* bits, int width, int stride, int height, int quality);
    /// Whether the pool has `threads` helpers, making it when needed.
    bool ensurePool(int threads);
    /// Encodes the kept strips listed in `todo`; false when one fails.
    bool encodeKeptStrips(const GrabbedImage& image, const std::vector<int>& todo, int quality);

    int m_maxStrips;
    // Strip 0 also serves the one-piece encode.
    std::vector<std::unique_ptr<Strip>> m_strips;
    std::unique_ptr<StripPool> m_pool;
    // One JPEG per strip of the last encodeChanged() picture.
    std::vector<QByteArray> m_kept;
    int m_keptWidth = 0;
    int m_keptHeight = 0;
    int m_keptQuality = 0;
    int m_lastEncodedStrips = 0;
};

/// Joins baseline 4:2:0 JPEGs of horizontal strips of one picture, top to
/// bottom, into one JPEG: the first strip's tables, its frame header with
/// the full height, a restart interval of one strip's MCUs and each strip's
/// entropy-coded data followed by the next restart marker. Every strip but
/// the last must be a whole number of MCU rows high and all must share
/// width, tables and sampling. None when any strip is not so.
std::optional<QByteArray> stitchJpegStrips(const QList<QByteArrayView>& strips);

} // namespace tessivo
