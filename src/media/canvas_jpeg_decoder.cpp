// The decoder's sizes, buffers and helper threads, and its decode of a whole
// frame; canvas_jpeg_decoder_intervals.cpp decodes by restart intervals.
#include "media/canvas_jpeg_decoder.h"

#include "media/canvas_jpeg_decoder_state.h"
#include "media/canvas_plane_decode.h"
#include "media/canvas_row_decode.h"
#include "media/canvas_row_shrinker.h"
#include "media/jpeg_layout.h"

#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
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

} // namespace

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

bool CanvasJpegDecoder::decodesFast(QSize own, QSize target)
{
    const QSize decoded = decodedSize(own, target);
    return target.isValid() &&
           (target.width() < decoded.width() || target.height() < decoded.height());
}

int CanvasJpegDecoder::threadsFor(QSize own, bool asPlanes)
{
    // Each thread ran its share slower than one alone (shared caches, cores
    // and memory, and a cold start each frame): for a 1920x1080 frame two
    // took up to a fifth more CPU than one, four up to two fifths more. One
    // thread alone, woken cold and then painting, showed a new 1920x1080
    // picture a third later than its decode takes; two come well within it.
    // Shrunk as planes and converted where painted, one thread decodes a
    // 1920x1080 frame within its floor and shows it within 1.15 times it,
    // while a second cost up to a quarter more CPU. Shown at its own size,
    // one thread came within a fifth of the floor only just, two within it
    // for a few hundredths more CPU: it keeps two.
    const qint64 pixelsPerThread = asPlanes ? 1920LL * 1080 : 1920LL * 1080 / 2;
    const qint64 pixels = qint64(std::max(0, own.width())) * std::max(0, own.height());
    const qint64 wanted = std::max<qint64>(1, (pixels + pixelsPerThread - 1) / pixelsPerThread);
    const int processors = int(std::max(1U, std::thread::hardware_concurrency()));
    return int(std::min<qint64>({wanted, 4, processors}));
}

int CanvasJpegDecoder::threadsHere(const Plan& plan) const
{
    return m_maxThreads == threadsByFrameSize
               ? threadsFor(plan.own, plan.planesOut && plan.shrink)
               : m_maxThreads;
}

CanvasJpegDecoder::CanvasJpegDecoder(int minOverlapRows, int maxThreads, FrameMode mode)
    : m_minOverlapRows(minOverlapRows), m_maxThreads(std::max(0, maxThreads)), m_mode(mode)
{
}
CanvasJpegDecoder::~CanvasJpegDecoder() = default;

CanvasRowShrinker& CanvasJpegDecoder::shrinkerFor(QSize from, QSize to)
{
    // Its taps take a few thousand small allocations; frames keep their size.
    if (!m_shrinker || m_shrinker->from() != from || m_shrinker->to() != to) {
        m_shrinker = std::make_unique<CanvasRowShrinker>(from, to);
    }
    return *m_shrinker;
}

canvas_planes::PlaneSet& CanvasJpegDecoder::planesFor(const Plan& plan)
{
    if (!m_planes) {
        m_planes = std::make_unique<canvas_planes::PlaneSet>();
    }
    m_planes->prepare(plan.shape, plan.decoded, plan.target);
    return *m_planes;
}

bool CanvasJpegDecoder::decodePlanesWhole(const QByteArray& jpeg,
                                          const JpegRestartIntervals* layout, const Plan& plan,
                                          QImage& image, const std::atomic<bool>* cancelled)
{
    canvas_planes::PlaneSet& set = planesFor(plan);
    set.makeWritable(false, plan.devicePixelRatio);
    canvas_planes::PlaneSink sink;
    sink.set = &set;
    for (int c = 0; c < canvas_planes::planeCount; ++c) {
        sink.shrinkTo[size_t(c)] = set.shrinker(c).to().height();
    }
    // Decodes of changes after it read the rows at the intervals' edges.
    sink.intervalRows = layout ? layout->intervalRows : 0;
    if (!plan.planesOut) {
        sink.out = image.bits();
        sink.outStride = size_t(image.bytesPerLine());
        sink.convertTo = image.height();
    }
    return canvas_planes::decodePlanes(reinterpret_cast<const std::uint8_t*>(jpeg.constData()),
                                       size_t(jpeg.size()), plan.own, plan.scale, plan.shape,
                                       sink, restarts().planeBuffers, cancelled);
}

int CanvasJpegDecoder::helpersUpTo(int wanted)
{
    while (int(m_helpers.size()) < wanted) {
        try {
            m_helpers.push_back(std::make_unique<Helper>());
        } catch (const std::system_error&) {
            break; // fewer threads to be had: the rest is done with those
        }
    }
    return std::min(wanted, int(m_helpers.size()));
}

std::uint8_t* CanvasJpegDecoder::wholeRows(QSize decoded, size_t& stride)
{
    stride = size_t(decoded.width()) * 4 + CanvasRowShrinker::rowPadding;
    const size_t bytes = stride * size_t(decoded.height());
    if (m_rows.size() != bytes) {
        // Kept while frames keep their size: a fresh buffer of a whole
        // picture costs its page faults on every frame.
        m_rows = std::vector<std::uint8_t>(bytes, 0);
    }
    return m_rows.data();
}

CanvasJpegDecoder::Picture CanvasJpegDecoder::decodeWhole(const QByteArray& jpeg,
                                                           const JpegRestartIntervals* layout,
                                                           const Plan& plan,
                                                           const std::atomic<bool>* cancelled,
                                                           bool& rowsHeld)
{
    rowsHeld = false;
    if (plan.planesOut) {
        // Only the planes are written; an RGB picture is not made at all.
        QImage none;
        std::optional<bool> done = decodeInGroups(jpeg, layout, plan, none, cancelled);
        if (!done) {
            done = decodePlanesWhole(jpeg, layout, plan, none, cancelled);
        }
        rowsHeld = layout != nullptr;
        return *done ? Picture{QImage(), m_planes->picture()} : Picture{};
    }
    return {decodeImage(jpeg, layout, plan, cancelled, rowsHeld), {}};
}

QImage CanvasJpegDecoder::decodeImage(const QByteArray& jpeg, const JpegRestartIntervals* layout,
                                      const Plan& plan, const std::atomic<bool>* cancelled,
                                      bool& rowsHeld)
{
    const QSize own = plan.own;
    const QSize target = plan.target;
    const QSize decoded = plan.decoded;
    const Scale scale = plan.scale;
    const bool fast = plan.fast;
    QImage image = pictureOf(plan.shrink ? target : decoded);
    if (image.isNull()) {
        return {};
    }
    if (const std::optional<bool> grouped = decodeInGroups(jpeg, layout, plan, image, cancelled)) {
        rowsHeld = plan.shrink;
        return *grouped ? image : QImage();
    }
    if (plan.planar) {
        rowsHeld = layout != nullptr;
        return decodePlanesWhole(jpeg, layout, plan, image, cancelled) ? image : QImage();
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(jpeg.constData());
    const size_t size = size_t(jpeg.size());
    RowSink sink;
    sink.image = &image;
    if (!plan.shrink) {
        return decodeRows(bytes, size, own, scale, decoded, fast, sink, cancelled) ? image
                                                                                  : QImage();
    }
    const CanvasRowShrinker& shrinker = shrinkerFor(decoded, target);
    if (!layout && threadsHere(plan) >= 2 && target.height() >= m_minOverlapRows &&
        helpersUpTo(1) == 1) {
        // A frame that cannot be split: the shrink overlaps its decode.
        sink.rows = wholeRows(decoded, sink.rowStride);
        RowProgress progress;
        sink.progress = &progress;
        sink.wakeRows = std::max(bandRows, decoded.height() / wakesPerPicture);
        const OverlappedShrink job{&shrinker, sink.rows,   sink.rowStride,
                                   image.bits(), size_t(image.bytesPerLine()), &progress};
        const std::function<void()> shrinkBeside = [&job] { shrinkRowsInTurn(job); };
        m_helpers.front()->start(shrinkBeside);
        const bool complete = decodeRows(bytes, size, own, scale, decoded, fast, sink, cancelled);
        if (complete) {
            shrinkRowsInTurn(job);
        } else {
            progress.rows.publish(RowProgress::failed);
        }
        m_helpers.front()->finish();
        rowsHeld = true;
        return complete ? image : QImage();
    }
    // On this thread: each row is shrunk as soon as its source rows are in,
    // while those are still in cache.
    shrinkAsRowsCome(sink, shrinker, image, 0, 0, target.height(), restarts().shrinking);
    rowsHeld = layout && keepEdges(sink, plan, *layout);
    return decodeRows(bytes, size, own, scale, decoded, fast, sink, cancelled) ? image : QImage();
}

bool CanvasJpegDecoder::keepEdges(RowSink& sink, const Plan& plan,
                                  const JpegRestartIntervals& layout)
{
    if ((qint64(layout.intervalRows) * plan.scale.num) % plan.scale.denom != 0) {
        return false;
    }
    size_t stride = 0;
    sink.edges = wholeRows(plan.decoded, stride);
    sink.intervalRows = int(qint64(layout.intervalRows) * plan.scale.num / plan.scale.denom);
    sink.edgeRows = edgeRowsFor(*sink.shrinker);
    return true;
}

CanvasJpegDecoder::Restarts& CanvasJpegDecoder::restarts()
{
    if (!m_restarts) {
        m_restarts = std::make_unique<Restarts>();
    }
    return *m_restarts;
}

QImage CanvasJpegDecoder::pictureOf(QSize size)
{
    // Every pixel of it is written before it is handed out.
    QImage picture = m_kept && m_kept->spare.size() == size && m_kept->spare.isDetached()
                         ? std::exchange(m_kept->spare, QImage())
                         : QImage(size, QImage::Format_RGB32);
    picture.setDevicePixelRatio(m_devicePixelRatio);
    return picture;
}

QImage CanvasJpegDecoder::decode(const QByteArray& jpeg, QSize own, QSize target,
                                 const std::atomic<bool>* cancelled)
{
    return decodeAny(jpeg, own, target, cancelled, false).image;
}

CanvasJpegDecoder::Picture CanvasJpegDecoder::decodePicture(const QByteArray& jpeg, QSize own,
                                                            QSize target,
                                                            const std::atomic<bool>* cancelled)
{
    return decodeAny(jpeg, own, target, cancelled, true);
}

CanvasJpegDecoder::Picture CanvasJpegDecoder::decodeAny(const QByteArray& jpeg, QSize own,
                                                        QSize target,
                                                        const std::atomic<bool>* cancelled,
                                                        bool planesOut)
{
    m_lastGroups = 1;
    m_lastIntervals = {};
    m_lastChanged = {};
    if (jpeg.isEmpty() || own.isEmpty()) {
        return {};
    }
    Plan plan;
    plan.own = own;
    plan.target = target;
    plan.scale = scaleFor(own, target);
    plan.decoded = decodedSize(own, target);
    if (qint64(plan.decoded.width()) * plan.decoded.height() * 4 > maxBytes) {
        return {};
    }
    plan.shrink = !target.isEmpty() && target.width() <= plan.decoded.width() &&
                  target.height() <= plan.decoded.height() && target != plan.decoded;
    plan.fast = decodesFast(own, target);
    // Shown at its own size, a 4:2:0 frame handed out as planes is converted
    // where it is painted, chroma upsampled smoothly as libjpeg does.
    const bool ownSize = planesOut && !plan.shrink && plan.scale == Scale{} &&
                         target == own && own.width() >= 16 && own.height() >= 16;
    if (plan.shrink || ownSize) {
        if (std::optional<canvas_planes::PlaneShape> shape = canvas_planes::planeShapeOf(
                reinterpret_cast<const std::uint8_t*>(jpeg.constData()), size_t(jpeg.size()), own,
                plan.scale);
            shape && (plan.shrink || (shape->chromaH == 2 && shape->chromaV == 2))) {
            shape->smooth = !plan.shrink;
            plan.planar = true;
            plan.planesOut = planesOut;
            plan.shape = *shape;
        }
    }
    plan.devicePixelRatio = m_devicePixelRatio;
    std::optional<JpegRestartIntervals> layout = readJpegRestartIntervals(jpeg);
    if (layout && QSize(layout->width, layout->height) != own) {
        layout.reset();
    }
    if (layout) {
        m_lastIntervals.total = m_lastIntervals.decoded = int(layout->intervalStart.size());
    }
    const bool keeps = m_mode == FrameMode::ChangedIntervals;
    if (keeps) {
        if (std::optional<Picture> picture = decodeChanges(jpeg, layout, plan, cancelled)) {
            return *picture;
        }
    }
    bool rowsHeld = false;
    const Picture decoded =
        decodeWhole(jpeg, layout ? &*layout : nullptr, plan, cancelled, rowsHeld);
    const QImage& image = decoded.image;
    m_lastChanged = {0, decoded.size().height()};
    if (keeps) {
        if (!m_kept) {
            m_kept = std::make_unique<Kept>();
        }
        Kept& kept = *m_kept;
        if (!image.isNull()) {
            if (kept.spare.isNull()) {
                kept.spare = std::move(kept.picture);
            }
            // Whichever it is, it is of another picture than this one.
            kept.behindFrom = 0;
            kept.behindTo = kept.spare.height();
        }
        kept.forget();
        if (!decoded.isNull() && layout && (!plan.shrink || rowsHeld)) {
            kept.bytes = jpeg;
            kept.layout = std::move(*layout);
            kept.plan = plan;
            kept.picture = image;
            kept.planes = plan.planesOut;
        }
    }
    return decoded;
}

} // namespace tessivo
