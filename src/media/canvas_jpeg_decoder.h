#pragma once

#include "media/canvas_planar_picture.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tessivo {

class CanvasRowShrinker;
struct JpegRestartIntervals;

namespace canvas_rows {
struct RowSink;
}
namespace canvas_planes {
struct PlaneSet;
}

/// Decodes the viewer's JPEG frames with libjpeg-turbo, at the smallest
/// reduction the library decodes fast that still covers the size the
/// picture is shown at, and shrinks the rest of the way row by row as the
/// rows come out of the decoder: a 4:2:0 frame as its luma and chroma
/// planes, converted to RGB only at the shown size (or handed out as those
/// planes, see `decodePicture`); another on a second thread of its own for
/// pictures of many rows, so the shrink overlaps the decode. Keeps its
/// buffers, shrinkers and threads between frames; one thread at a time may
/// decode.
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

    /// What a decode may take from the one before it.
    enum class FrameMode {
        /// Every frame is decoded whole.
        Whole,
        /// A frame of the same size, headers and shown size as the last one
        /// decoded is decoded as that picture with only the restart
        /// intervals whose bytes differ decoded again: for a caller that
        /// decodes the frames of one stream in turn.
        ChangedIntervals,
    };

    static constexpr int defaultMinOverlapRows = 64;
    /// As `maxThreads`: as many threads as the frame's size needs (see
    /// `threadsFor`), rather than a fixed number.
    static constexpr int threadsByFrameSize = 0;

    /// A frame without restart segments whose shrink shows `minOverlapRows`
    /// rows or more is shrunk on a second thread as it decodes, when there
    /// are threads to spare; a frame made of restart segments that each
    /// start a row of MCUs is decoded in groups of segments on up to
    /// `maxThreads` threads at once, each shrinking its own rows.
    explicit CanvasJpegDecoder(int minOverlapRows = defaultMinOverlapRows,
                               int maxThreads = defaultThreads(),
                               FrameMode mode = FrameMode::Whole);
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
    /// Threads a decode uses at most by default: by the frame's size.
    static int defaultThreads() { return threadsByFrameSize; }
    /// Threads a frame of `own` pixels is decoded on when they go by its
    /// size: one for each half of 1920x1080, at most four; shrunk and handed
    /// out as planes (`decodePicture`), one for each whole 1920x1080.
    static int threadsFor(QSize own, bool asPlanes = false);

    /// An RGB32 picture of `target` pixels when that is no larger than the
    /// decoded size, else of the decoded size; a null image when the bytes
    /// do not decode. The caller has checked the image's own size (`own`)
    /// against its limit. A decode stops early, with a null image, once
    /// `cancelled` is set.
    QImage decode(const QByteArray& jpeg, QSize own, QSize target,
                  const std::atomic<bool>* cancelled = nullptr);

    /// A decoded picture: RGB32, or for a frame shrunk as its planes those
    /// planes, unconverted.
    struct Picture {
        QImage image;
        CanvasPlanarPicture planes;
        bool isNull() const { return image.isNull() && planes.isNull(); }
        QSize size() const { return planes.isNull() ? image.size() : planes.size(); }
    };
    /// As `decode`, but a frame shrunk as its planes comes back as them, for
    /// a caller that converts only what it paints. A decoder keeps to one
    /// of the two: a frame decoded the other way than the last is decoded
    /// whole.
    Picture decodePicture(const QByteArray& jpeg, QSize own, QSize target,
                          const std::atomic<bool>* cancelled = nullptr);

    /// The device pixel ratio the pictures are made with, so a caller that
    /// wants one need not set it on a picture this decoder still shares
    /// (which would copy it whole).
    void setDevicePixelRatio(qreal ratio) { m_devicePixelRatio = ratio; }

    /// Groups the last decode was split into: 1 when decoded in one piece;
    /// for a decode of changed intervals, the runs of them it decoded.
    int lastGroups() const { return m_lastGroups; }

    /// What the last decode did with the frame's restart intervals.
    struct IntervalWork {
        /// Intervals in the frame; 0 for one the intervals' reader refuses.
        int total = 0;
        /// Intervals decoded for their own rows: all of them when decoded
        /// whole, else only those that differ from the last frame's.
        int decoded = 0;
        /// Unchanged neighbours decoded beside them only so the rows next to
        /// a change come out as in a whole decode.
        int context = 0;
        bool whole = true;
    };
    IntervalWork lastIntervals() const { return m_lastIntervals; }

    /// Rows [from, to) of the last picture that differ from the picture
    /// the decode before it gave: all of them unless it decoded only the
    /// intervals that changed.
    struct Rows {
        int from = 0;
        int to = 0;
    };
    Rows lastChangedRows() const { return m_lastChanged; }

private:
    struct Helper;
    struct Restarts;
    struct Plan;
    struct Kept;

    CanvasRowShrinker& shrinkerFor(QSize from, QSize to);
    /// The planes of a planar plan, made ready for it.
    canvas_planes::PlaneSet& planesFor(const Plan& plan);
    /// A whole frame as its planes, converted into `image` unless handed
    /// out as planes: whether it decoded.
    bool decodePlanesWhole(const QByteArray& jpeg, const JpegRestartIntervals* layout,
                           const Plan& plan, QImage& image, const std::atomic<bool>* cancelled);
    Restarts& restarts();
    /// Threads for a frame: the fixed number, or by its size and its way.
    int threadsHere(const Plan& plan) const;
    /// Starts helpers up to `wanted`; how many there are.
    int helpersUpTo(int wanted);
    /// The kept buffer for the whole decoded picture, and its row stride.
    std::uint8_t* wholeRows(QSize decoded, size_t& stride);
    /// Has `sink`, which shrinks as rows come, keep the rows at the edges of
    /// the frame's intervals in the whole rows for decodes of changes after
    /// it: whether the intervals allow it.
    bool keepEdges(canvas_rows::RowSink& sink, const Plan& plan,
                   const JpegRestartIntervals& layout);
    /// Decodes groups of restart segments in parallel into `image` (through
    /// the whole rows when `shrink`): whether it decoded, or nothing when
    /// the frame is not one for it.
    std::optional<bool> decodeInGroups(const QByteArray& jpeg, const JpegRestartIntervals* layout,
                                       const Plan& plan, QImage& image,
                                       const std::atomic<bool>* cancelled);
    /// A picture to decode a whole frame into: the spare one when free.
    QImage pictureOf(QSize size);
    /// The whole frame; `rowsHeld` tells whether a shrunk picture's rows
    /// that decodes of changes after it need are left in `m_rows`.
    Picture decodeWhole(const QByteArray& jpeg, const JpegRestartIntervals* layout,
                        const Plan& plan, const std::atomic<bool>* cancelled, bool& rowsHeld);
    /// The whole frame as an RGB picture.
    QImage decodeImage(const QByteArray& jpeg, const JpegRestartIntervals* layout,
                       const Plan& plan, const std::atomic<bool>* cancelled, bool& rowsHeld);
    /// `decode` or `decodePicture`, by `planesOut`.
    Picture decodeAny(const QByteArray& jpeg, QSize own, QSize target,
                      const std::atomic<bool>* cancelled, bool planesOut);
    /// The kept picture with the intervals that changed since it decoded
    /// again, or nothing when the frame is not one for it.
    std::optional<Picture> decodeChanges(const QByteArray& jpeg,
                                        std::optional<JpegRestartIntervals>& layout,
                                        const Plan& plan, const std::atomic<bool>* cancelled);

    int m_minOverlapRows;
    int m_maxThreads;
    FrameMode m_mode;
    qreal m_devicePixelRatio = 1;
    int m_lastGroups = 0;
    IntervalWork m_lastIntervals;
    Rows m_lastChanged;
    /// The whole decoded picture when its shrink overlaps the decode; else
    /// of a shrunk picture only the rows at the edges of its restart
    /// intervals, which the shrunk rows across an edge also average.
    std::vector<std::uint8_t> m_rows;
    std::unique_ptr<CanvasRowShrinker> m_shrinker;
    /// The shown picture's planes, for frames shrunk as planes.
    std::unique_ptr<canvas_planes::PlaneSet> m_planes;
    /// Threads beside the decoding one, started when first needed.
    std::vector<std::unique_ptr<Helper>> m_helpers;
    /// The restart groups' buffers, kept between frames.
    std::unique_ptr<Restarts> m_restarts;
    /// The last frame and its picture, for a decode of what changed.
    std::unique_ptr<Kept> m_kept;
};

} // namespace tessivo
