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
#include <mutex>
#include <optional>
#include <utility>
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
/// that changes in places it cuts the picture into restart intervals a
/// part of an MCU row wide, keeps each interval's bytes, and the scaled copy
/// when the picture is scaled, and makes again only the rows and intervals
/// a change reaches. One encoder per calling thread.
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
    /// Encodes with a restart interval of intervalWidth() pixels of one MCU
    /// row, keeping each interval's bytes. When the intervals kept are of a
    /// grab of this size, fitted to the same size at this quality, only the
    /// rows `changed` (grab coordinates, what differs from that grab)
    /// reaches are scaled again, only the intervals holding what it reaches
    /// are encoded, and the kept rest is spliced in: the same picture as
    /// encode() of the whole grab, in other restart intervals.
    std::optional<EncodedFrame> encodeChanged(const GrabbedImage& image, const QRegion& changed, int maxDimension,
                                              int quality);
    /// The next encodeChanged() encodes every interval: the caller's changes
    /// no longer describe what differs from the picture they were made of.
    void forgetIntervals();
    /// How many restart intervals the last encodeChanged() encoded.
    int lastEncodedIntervals() const { return m_lastEncodedIntervals; }

    /// One MCU row: a line of text about 16 pixels tall touches one or two.
    static constexpr int intervalRows = 16;
    /// The width of encodeChanged()'s restart intervals in a picture `width`
    /// pixels wide: as near 240 pixels (15 MCUs, where a typed glyph or two
    /// fit) as a whole number of them fills the MCU row, from 8 to 45 MCUs;
    /// the whole row when no such number does.
    static int intervalWidth(int width);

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
    struct Grid;
    struct Job;

    bool compress(Strip& strip, const uchar* bits, int width, int stride, int rows, int quality);
    std::optional<QByteArray> encodeInStrips(const uchar* bits, int width, int stride, int height, int quality);
    /// Whether the pool has `threads` helpers, making it when needed.
    bool ensurePool(int threads);
    /// Encodes the intervals `jobs` cover from `picture`, each job's rows
    /// after `prepare(top, bottom)` (when given) made them, and counts them
    /// in lastEncodedIntervals(); false when one fails.
    bool encodeJobs(const GrabbedImage& picture, const Grid& grid, const std::vector<Job>& jobs, int quality,
                    const std::function<void(int, int)>& prepare);
    /// Keeps the intervals of `jpeg`, columns [first, end) of `job`'s bands:
    /// whether it is that area, with the headers of the others.
    bool keepIntervals(const Grid& grid, const Job& job, QByteArrayView jpeg, std::vector<qsizetype>& starts,
                       std::vector<qsizetype>& ends, int first, int end);
    /// The kept intervals joined into one picture, written into an output
    /// buffer no frame still holds; none when there are none.
    std::optional<QByteArray> joinKeptIntervals(const Grid& grid);

    int m_maxStrips;
    // Strip 0 also serves the one-piece encode.
    std::vector<std::unique_ptr<Strip>> m_strips;
    std::unique_ptr<StripPool> m_pool;
    // The entropy-coded bytes of each interval of the last encodeChanged()
    // picture, left to right and top to bottom, and the headers the
    // areas encoded share but for their size.
    std::vector<std::vector<char>> m_kept;
    QByteArray m_keptHead;
    qsizetype m_keptHeightAt = 0;
    // Guards m_keptHead while several threads keep their areas.
    std::mutex m_headMutex;
    // Joined pictures taken in turn; one is written again once no frame
    // holds it any more, so a frame costs no new allocation.
    std::array<QByteArray, 3> m_outputs;
    std::size_t m_nextOutput = 0;
    // The last joined picture, held so no later one is written into it, and
    // where each interval's bytes start in it.
    QByteArray m_lastJoined;
    std::vector<qsizetype> m_joinedAt;
    QSize m_keptSource;
    QSize m_keptSize;
    int m_keptQuality = 0;
    int m_lastEncodedIntervals = 0;
    // Per frame, kept for their room: the rows and intervals a change
    // reaches, and each job's runs of columns.
    std::vector<char> m_rowsReached;
    std::vector<char> m_touched;
    std::vector<std::pair<int, int>> m_runs;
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
