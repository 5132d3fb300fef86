#pragma once

#include "media/grabbed_image.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSize>
#include <QList>
#include <QRegion>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessivo {

class ScaledPicture;

/// A finished picture: JPEG bytes and their pixel size.
struct EncodedFrame {
    QByteArray jpeg;
    int width = 0;
    int height = 0;
};

/// Scales a grab down to fit `maxDimension` on its longer side (averaging
/// the area each pixel covers) and encodes it as a 4:2:0 JPEG with
/// libjpeg-turbo, straight from the grab's memory when no scaling is needed.
/// A large picture is encoded as horizontal strips on a few threads of the
/// encoder's own and joined into one baseline JPEG with a restart marker
/// between strips, which every decoder reads as one picture. For a screen
/// that changes in places it keeps each strip's bytes, and the scaled copy
/// when the picture is scaled, and makes again only the rows and strips a
/// change reaches. One encoder per calling thread.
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
    /// Encodes in strips of `changeStripRows` rows of the encoded (fitted)
    /// picture with a restart marker between them, keeping each strip's
    /// bytes. When the strips kept are of a grab of this size, fitted to the
    /// same size at this quality, only the rows `changed` (grab coordinates,
    /// what differs from that grab) reaches are scaled again, only the
    /// strips holding them are encoded, and the kept rest is spliced in: the
    /// same picture as encode() of the whole grab.
    std::optional<EncodedFrame> encodeChanged(const GrabbedImage& image, const QRegion& changed, int maxDimension,
                                              int quality);
    /// The next encodeChanged() encodes every strip: the caller's changes no
    /// longer describe what differs from the picture the strips were made of.
    void forgetStrips();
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
    /// A strip of the last encodeChanged() picture: its own JPEG and where
    /// its entropy-coded data lies, read once when it was made.
    struct KeptStrip {
        QByteArray jpeg;
        qsizetype dataAt = 0;
        qsizetype dataEnd = 0;
    };

    bool compress(Strip& strip, const uchar* bits, int width, int stride, int rows, int quality);
    std::optional<QByteArray> encodeInStrips(const uchar* bits, int width, int stride, int height, int quality);
    /// Whether the pool has `threads` helpers, making it when needed.
    bool ensurePool(int threads);
    /// Encodes the kept strips listed in `todo` from `picture`, each after
    /// `prepare(top, bottom)` (when given) made its rows; false when one fails.
    bool encodeKeptStrips(const GrabbedImage& picture, const std::vector<int>& todo, int quality,
                          const std::function<void(int, int)>& prepare);
    /// Reads where the new strip `index` keeps its data and checks that it
    /// joins the others (the same header but for the height).
    bool checkKeptStrip(int index);
    /// The kept strips joined into one picture, written into an output
    /// buffer no frame still holds; none when they do not join.
    std::optional<QByteArray> joinKeptStrips();

    int m_maxStrips;
    // Strip 0 also serves the one-piece encode.
    std::vector<std::unique_ptr<Strip>> m_strips;
    std::unique_ptr<StripPool> m_pool;
    // One JPEG per strip of the last encodeChanged() picture, and the
    // headers they share (but for the height).
    std::vector<KeptStrip> m_kept;
    QByteArray m_keptHead;
    qsizetype m_keptHeightAt = 0;
    qsizetype m_keptScanAt = 0;
    std::vector<QByteArrayView> m_scans;
    // Joined pictures taken in turn; one is written again once no frame
    // holds it any more, so a frame costs no new allocation.
    std::array<QByteArray, 3> m_outputs;
    std::size_t m_nextOutput = 0;
    QSize m_keptSource;
    QSize m_keptSize;
    int m_keptQuality = 0;
    int m_lastEncodedStrips = 0;
    // The grab fitted to the size asked, for a scaled picture.
    std::unique_ptr<ScaledPicture> m_scaled;
};

/// Joins baseline 4:2:0 JPEGs of horizontal strips of one picture, top to
/// bottom, into one JPEG: the first strip's tables, its frame header with
/// the full height, a restart interval of one strip's MCUs and each strip's
/// entropy-coded data followed by the next restart marker. Every strip but
/// the last must be a whole number of MCU rows high and all must share
/// width, tables and sampling. None when any strip is not so.
std::optional<QByteArray> stitchJpegStrips(const QList<QByteArrayView>& strips);

} // namespace tessivo
