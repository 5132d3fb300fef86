// The decodes that take a frame's restart intervals as pictures of their
// own: in groups on several threads, or only those that changed since the
// last frame, over the kept picture.
#include "media/canvas_jpeg_decoder.h"

#include "media/canvas_jpeg_decoder_state.h"
#include "media/canvas_plane_decode.h"
#include "media/canvas_row_decode.h"
#include "media/canvas_row_shrinker.h"
#include "media/jpeg_layout.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tessivo {

namespace {

using canvas_restarts::Group;

/// Writes bands [firstBand, lastBand) of `layout` as a standalone picture:
/// the same header with this group's height, its markers numbered from RST0.
void buildGroup(const std::uint8_t* data, const JpegRestartIntervals& layout, int firstBand,
                int lastBand, int height, Group& group)
{
    // first and last are interval indices, so bands [3, 5) with two intervals per band cover
    // intervals 6 to 9.
    const int first = firstBand * layout.intervalsPerBand;
    const int last = lastBand * layout.intervalsPerBand;
    // Room for the copied header, each interval's bytes, two marker bytes after each interval, and
    // two bytes more.
    size_t bytes = size_t(layout.dataAt) + 2 * size_t(last - first) + 2;
    for (int s = first; s < last; ++s) {
        bytes += size_t(layout.intervalEnd[size_t(s)] - layout.intervalStart[size_t(s)]);
    }
    // The buffer only grows and is kept between calls; the length actually written is
    // `group.size`, so leftover bytes past it are never read.
    if (group.bytes.size() < bytes) {
        group.bytes.resize(bytes);
    }
    std::uint8_t* out = group.bytes.data();
    // The header is copied whole, then its height field is overwritten big-endian with this
    // group's height: 600 rows become 0x02 and 0x58.
    std::memcpy(out, data, size_t(layout.dataAt));
    out[layout.heightAt] = std::uint8_t(height >> 8);
    out[layout.heightAt + 1] = std::uint8_t(height & 0xFF);
    size_t at = size_t(layout.dataAt);
    for (int s = first; s < last; ++s) {
        const qsizetype from = layout.intervalStart[size_t(s)];
        const size_t count = size_t(layout.intervalEnd[size_t(s)] - from);
        std::memcpy(out + at, data + from, count);
        at += count;
        out[at++] = 0xFF;
        // Markers count from RST0 at the group's own first interval and wrap after RST7, as a
        // standalone picture needs; the last interval is closed with EOI. For intervals 6 to 9
        // this gives D0, D1, D2 and D9.
        out[at++] = s + 1 < last ? std::uint8_t(0xD0 + (s - first) % 8) : std::uint8_t(0xD9);
    }
    // Only this length is passed to the decode, since `bytes` may be longer from an earlier,
    // larger group.
    group.size = at;
}

/// A frame decoded in groups, as all its threads see it.
struct GroupedDecode {
    // The decoder's kept groups, indexed by the same `index` that `decodeGroup` receives.
    std::vector<Group>* groups = nullptr;
    CanvasJpegDecoder::Scale scale;
    bool fast = false;
    const std::atomic<bool>* cancelled = nullptr;
    /// Each group shrinks its own output rows as they come in, keeping its
    /// intervals' edge rows in `edges`; or none.
    const CanvasRowShrinker* shrinker = nullptr;
    QImage* image = nullptr;
    // Shared by all groups: each copies it into its own sink, so the edge rows of every group land
    // in one buffer that is shrunk after all threads finish.
    RowSink edges;
    /// Or each group shrinks its own rows of the planes and converts the
    /// shown rows whose planes' rows are all its own.
    canvas_planes::PlaneSet* planes = nullptr;
    // Stays null when the planes are handed out as planes, so no group converts into an image.
    std::uint8_t* out = nullptr;
    size_t outStride = 0;
    int intervalRows = 0;
    // Set by any group whose decode returns false; read only after every helper's `finish`, so
    // relaxed ordering is enough.
    std::atomic<bool> failed{false};
};

// Runs one group, either on a helper or on the decoding thread. Each group uses only its own
// buffers and rows, so groups never write the same memory except through the shared edge sink.
void decodeGroup(GroupedDecode& job, int index)
{
    Group& group = (*job.groups)[size_t(index)];
    // Planar route: the group decodes, shrinks its own plane rows and converts only the shown rows
    // it owns. The rest are left to `decodeInGroups` after all groups finish.
    if (job.planes) {
        canvas_planes::PlaneSink sink;
        sink.set = job.planes;
        sink.sourceTop = group.planeTop;
        sink.shrinkFrom = group.planeFrom;
        sink.shrinkTo = group.planeTo;
        sink.intervalRows = job.intervalRows;
        sink.out = job.out;
        sink.outStride = job.outStride;
        sink.convertFrom = group.convertFrom;
        sink.convertTo = group.convertTo;
        if (!canvas_planes::decodePlanes(group.bytes.data(), group.size, group.own, job.scale,
                                         job.planes->shape, sink, group.planeBuffers,
                                         job.cancelled)) {
            job.failed.store(true, std::memory_order_relaxed);
        }
        return;
    }
    // Unshrunk route: rows go straight into the image at the group's offset.
    RowSink sink;
    sink.rows = group.rows;
    sink.rowStride = group.rowStride;
    if (job.shrinker) {
        // With a shrinker, the sink becomes a copy of the shared edge sink. Its row pointer is
        // already null here, so the assignment loses nothing. `shrinkAsRowsCome` then sets it to
        // shrink this group's output rows into the image.
        sink = job.edges;
        shrinkAsRowsCome(sink, *job.shrinker, *job.image, group.sourceTop, group.shrinkFrom,
                         group.shrinkTo, group.shrinking);
    }
    if (!decodeRows(group.bytes.data(), group.size, group.own, job.scale, group.decoded, job.fast,
                    sink, job.cancelled)) {
        job.failed.store(true, std::memory_order_relaxed);
    }
}

} // namespace

// Returns nullopt when the frame cannot be split and the caller must decode it another way.
// Otherwise it returns whether every group decoded without failing.
std::optional<bool> CanvasJpegDecoder::decodeInGroups(const QByteArray& jpeg,
                                                      const JpegRestartIntervals* intervals,
                                                      const Plan& plan, QImage& image,
                                                      const std::atomic<bool>* cancelled)
{
    const int threads = threadsHere(plan);
    // Splitting needs at least one helper besides this thread, and the frame's restart layout.
    if (threads < 2 || !intervals) {
        return std::nullopt;
    }
    const JpegRestartIntervals& layout = *intervals;
    const QSize own = plan.own;
    const Scale scale = plan.scale;
    const QSize decoded = plan.decoded;
    const bool fast = plan.fast;
    const bool shrink = plan.shrink;
    // Each interval must scale to a whole number of decoded rows, so every group starts on an
    // exact decoded row. With intervalRows 16 and scale 3/8 this gives 6 and passes; with
    // intervalRows 8 and scale 1/16 it fails.
    if ((qint64(layout.intervalRows) * scale.num) % scale.denom != 0) {
        return std::nullopt;
    }
    Restarts& restartsKept = restarts();
    const auto* data = reinterpret_cast<const std::uint8_t*>(jpeg.constData());
    const int segments = layout.bandCount();
    // One group per thread, counting this one, and never more groups than bands.
    const int count = std::min(segments, helpersUpTo(threads - 1) + 1);
    if (count < 2) {
        return std::nullopt;
    }
    m_lastGroups = count;
    size_t stride = size_t(image.bytesPerLine());
    // When shrinking, decoded rows do not go into the image directly, so groups get no row
    // pointer.
    std::uint8_t* rows = shrink ? nullptr : image.bits();
    std::vector<canvas_restarts::Group>& groups = restartsKept.groups;
    // Groups only grow and keep their buffers between frames.
    if (int(groups.size()) < count) {
        groups.resize(size_t(count));
    }
    for (int g = 0; g < count; ++g) {
        // Bands are spread evenly: with 10 bands and 3 groups the groups get [0, 3), [3, 6) and
        // [6, 10).
        const int first = int(qint64(segments) * g / count);
        const int last = int(qint64(segments) * (g + 1) / count);
        const int top = first * layout.intervalRows;
        // The last band may reach past the picture, so the group's bottom is clamped to its
        // height.
        const int bottom = std::min(last * layout.intervalRows, own.height());
        canvas_restarts::Group& group = groups[size_t(g)];
        buildGroup(data, layout, first, last, bottom - top, group);
        group.own = QSize(own.width(), bottom - top);
        group.decoded = QSize(decoded.width(), scaledSide(bottom - top, scale));
        // Exact because of the whole-row check above: with top 48 and scale 1/2, the group starts
        // at decoded row 24.
        group.sourceTop = int(qint64(top) * scale.num / scale.denom);
        group.rows = rows ? rows + size_t(group.sourceTop) * stride : nullptr;
        group.rowStride = stride;
    }
    GroupedDecode job;
    job.groups = &groups;
    job.scale = scale;
    job.fast = fast;
    job.cancelled = cancelled;
    const CanvasRowShrinker* shrinker =
        shrink && !plan.planar ? &shrinkerFor(decoded, image.size()) : nullptr;
    if (plan.planar) {
        canvas_planes::PlaneSet& set = planesFor(plan);
        set.makeWritable(false, plan.devicePixelRatio);
        job.planes = &set;
        // Planes handed out as planes are not converted, so `job.out` stays null.
        if (!plan.planesOut) {
            job.out = image.bits();
            job.outStride = size_t(image.bytesPerLine());
        }
        job.intervalRows = layout.intervalRows;
        for (int g = 0; g < count; ++g) {
            canvas_restarts::Group& group = groups[size_t(g)];
            // The same top as in the loop above.
            const int top = int(qint64(segments) * g / count) * layout.intervalRows;
            int from = 0;
            int to = plan.target.height();
            // For each plane, the shown rows whose source rows all lie inside the group are the
            // ones the group shrinks itself.
            for (int c = 0; c < canvas_planes::planeCount; ++c) {
                const int planeTop = plan.shape.planeRows(top, c);
                const int rows = plan.shape.planeRows(group.own.height(), c);
                const auto [first, end] =
                    canvas_planes::rowsWithin(set.shrinker(c), planeTop, planeTop + rows);
                group.planeTop[size_t(c)] = planeTop;
                group.planeFrom[size_t(c)] = first;
                group.planeTo[size_t(c)] = end;
                // This `scale` turns plane rows into shown rows and hides the decode scale inside
                // the loop. The ranges are intersected over planes, because a shown row can only
                // be converted once all its planes' rows are ready.
                const int scale = c == 0 ? 1 : plan.shape.chromaV;
                from = std::max(from, first * scale);
                to = std::min(to, end * scale);
            }
            group.convertFrom = from;
            // The max keeps the range empty, not negative, when the planes' ranges do not overlap.
            group.convertTo = std::max(from, to);
        }
    }
    if (shrinker) {
        job.shrinker = shrinker;
        job.image = &image;
        job.edges.shrinker = shrinker;
        keepEdges(job.edges, plan, layout);
        // Each group takes the output rows whose source rows are all its
        // own; the few across an edge are shrunk once all are in.
        int y = 0;
        // `y` carries over between groups. Shown rows whose sources start above the group's first
        // row belong to the edge and are skipped. The group then takes rows until one reaches
        // below its decoded end, so rows across each edge are left for later.
        for (int g = 0; g < count; ++g) {
            canvas_restarts::Group& group = groups[size_t(g)];
            const int end = group.sourceTop + group.decoded.height();
            while (y < image.height() && shrinker->firstSourceRow(y) < group.sourceTop) {
                ++y;
            }
            group.shrinkFrom = y;
            while (y < image.height() &&
                   shrinker->firstSourceRow(y) + shrinker->sourceRowCount(y) <= end) {
                ++y;
            }
            group.shrinkTo = y;
        }
    }
    // Kept in `Restarts` because `Helper::start` needs each function to stay alive until `finish`.
    std::vector<std::function<void()>>& jobs = restartsKept.jobs;
    jobs.clear();
    // Group 0 runs on this thread; group g runs on helper g - 1.
    for (int g = 1; g < count; ++g) {
        // Captures `job` by reference, which is safe only because the `finish` loop below waits
        // before `job` leaves scope.
        jobs.emplace_back([&job, g] { decodeGroup(job, g); });
    }
    for (int g = 1; g < count; ++g) {
        m_helpers[size_t(g - 1)]->start(jobs[size_t(g - 1)]);
    }
    decodeGroup(job, 0);
    // Every helper must finish before `failed`, the groups or the edge rows are read.
    for (int g = 1; g < count; ++g) {
        m_helpers[size_t(g - 1)]->finish();
    }
    const bool complete = !job.failed.load(std::memory_order_relaxed);
    if (job.planes && complete) {
        // Across a group's edge every source row is an edge row.
        for (int g = 0; g + 1 < count; ++g) {
            const canvas_restarts::Group& above = groups[size_t(g)];
            const canvas_restarts::Group& below = groups[size_t(g) + 1];
            for (int c = 0; c < canvas_planes::planeCount; ++c) {
                canvas_planes::shrinkFromEdges(*job.planes, c, above.planeTo[size_t(c)],
                                               below.planeFrom[size_t(c)],
                                               restartsKept.planeBuffers.planes[size_t(c)]);
            }
        }
        int converted = 0;
        // Converts the gap before each group, then moves past what that group converted. With
        // groups converting [0, 40) and [44, 90) and a target height of 100, this converts [40,
        // 44) here and [90, 100) after the loop.
        for (int g = 0; job.out && g < count; ++g) {
            const canvas_restarts::Group& group = groups[size_t(g)];
            canvas_planes::convertRows(*job.planes, job.out, job.outStride, converted,
                                       group.convertFrom);
            converted = std::max(converted, group.convertTo);
        }
        if (job.out) {
            canvas_planes::convertRows(*job.planes, job.out, job.outStride, converted,
                                       plan.target.height());
        }
    }
    if (shrinker && complete) {
        // Across a group's edge every source row is an edge row.
        const size_t edgeStride = size_t(decoded.width()) * 4 + CanvasRowShrinker::rowPadding;
        for (int g = 0; g + 1 < count; ++g) {
            // Shrinks the output rows that neither neighbouring group took.
            shrinkRows(*shrinker, job.edges.edges, edgeStride, image, groups[size_t(g)].shrinkTo,
                       groups[size_t(g) + 1].shrinkFrom, restartsKept.shrinking);
        }
    }
    return complete;
}

// Builds on the kept picture by decoding only the bands that changed. It returns nullopt when a
// full decode is needed, and an empty Picture when a failing decode was cancelled.
std::optional<CanvasJpegDecoder::Picture> CanvasJpegDecoder::decodeChanges(const QByteArray& jpeg,
                                                       std::optional<JpegRestartIntervals>& layout,
                                                       const Plan& plan,
                                                       const std::atomic<bool>* cancelled)
{
    // Only a kept picture made with the very same plan can be built on.
    if (!m_kept || !m_kept->holds() || !layout || !(m_kept->plan == plan)) {
        return std::nullopt;
    }
    Kept& kept = *m_kept;
    const int intervalRows = layout->intervalRows;
    const Scale scale = plan.scale;
    if ((qint64(intervalRows) * scale.num) % scale.denom != 0) {
        return std::nullopt;
    }
    const std::optional<std::vector<int>> changedIntervals =
        changedJpegIntervals(kept.bytes, kept.layout, jpeg, *layout);
    if (!changedIntervals) {
        return std::nullopt;
    }
    // A band is decoded whole: pieces of an MCU row do not decode alone.
    std::vector<int> bands;
    // Adjacent repeats collapse into one band: with two intervals per band, intervals 4, 5 and 9
    // become bands 2 and 4.
    for (const int interval : *changedIntervals) {
        const int band = interval / layout->intervalsPerBand;
        if (bands.empty() || bands.back() != band) {
            bands.push_back(band);
        }
    }
    // Accurate chroma upsampling reads a row past a band's edge: an
    // unchanged neighbour on each side is decoded too, so the rows on both
    // sides of the edge come out as in the whole picture. Runs that close
    // merge.
    const int reach = plan.fast || plan.planar ? 0 : 1;
    const int total = layout->bandCount();
    struct Run {
        int first = 0; // [first, last) take new rows
        int last = 0;
        int from = 0; // [from, to) are decoded
        int to = 0;
    };
    std::vector<Run> runs;
    int decodedBands = 0;
    for (size_t i = 0; i < bands.size();) {
        size_t j = i + 1;
        // Bands are merged when the unchanged bands between them would be decoded as neighbours
        // anyway. With reach 1, bands 2 and 5 merge (a gap of 3); with reach 0, only adjacent
        // bands merge.
        while (j < bands.size() && bands[j] - bands[j - 1] <= 1 + 2 * reach) {
            ++j;
        }
        Run run;
        run.first = bands[i];
        run.last = bands[j - 1] + 1;
        // The decoded range adds `reach` neighbours on each side, clamped to the picture's bands.
        run.from = std::max(0, run.first - reach);
        run.to = std::min(total, run.last + reach);
        decodedBands += run.to - run.from;
        runs.push_back(run);
        i = j;
    }
    // Beyond this the whole decode, on several threads, costs less.
    if (decodedBands * 4 > total * 3) {
        return std::nullopt;
    }
    const QSize own = plan.own;
    const QSize decoded = plan.decoded;
    // Exact because of the whole-row check above.
    const int decodedIntervalRows = int(qint64(intervalRows) * scale.num / scale.denom);
    const auto* data = reinterpret_cast<const std::uint8_t*>(jpeg.constData());
    const bool planesOut = plan.planesOut;
    // With no changed bands the kept picture stands as it is; only the frame bytes and statistics
    // are updated below.
    if (!runs.empty()) {
        // The new picture is made in the spare, brought up to the current
        // one first, so the current one stays as its viewer has it. Handed
        // out as planes, only they are written, each likewise.
        QImage& next = kept.spare;
        // When the picture is handed out as planes, no image is needed.
        if (planesOut) {
            next = QImage();
        } else if (next.size() != kept.picture.size() ||
                   next.format() != kept.picture.format() || !next.isDetached()) {
            // A spare of the wrong shape, or one still shared, is replaced by a full copy.
            next = kept.picture.copy();
        } else {
            const size_t bytes = size_t(kept.picture.bytesPerLine());
            // Otherwise only the rows the spare lags behind by are brought up to date.
            for (int y = kept.behindFrom; y < kept.behindTo; ++y) {
                std::memcpy(next.scanLine(y), kept.picture.constScanLine(y), bytes);
            }
        }
        if (!planesOut) {
            next.setDevicePixelRatio(kept.picture.devicePixelRatio());
        }
        // The lag range starts empty and widens to each range this frame writes. After the swap,
        // those rows are where the new spare lags.
        kept.behindFrom = plan.target.height();
        kept.behindTo = 0;
        auto written = [&kept](int from, int to) {
            kept.behindFrom = std::min(kept.behindFrom, from);
            kept.behindTo = std::max(kept.behindTo, to);
        };
        std::uint8_t* out = planesOut ? nullptr : next.bits();
        const size_t outStride = planesOut ? 0 : size_t(next.bytesPerLine());
        const CanvasRowShrinker* shrinker =
            plan.shrink && !plan.planar ? &shrinkerFor(decoded, plan.target) : nullptr;
        canvas_planes::PlaneSet* planes = plan.planar ? &planesFor(plan) : nullptr;
        if (planes) {
            planes->makeWritable(true, plan.devicePixelRatio);
        }
        canvas_restarts::Group& group = kept.group;
        for (const Run& run : runs) {
            const int top = run.from * intervalRows;
            const int bottom = std::min(run.to * intervalRows, own.height());
            buildGroup(data, *layout, run.from, run.to, bottom - top, group);
            group.own = QSize(own.width(), bottom - top);
            group.decoded = QSize(decoded.width(), scaledSide(bottom - top, scale));
            // With neighbours decoded, the rows of theirs next to the change
            // are new too (they read its chroma); their far edges are not.
            const int margin = reach ? std::max(1, decodedIntervalRows / 2) : 0;
            const int firstRow =
                std::max(run.first * decodedIntervalRows - margin, run.from * decodedIntervalRows);
            const int endRow = std::min({run.last * decodedIntervalRows + margin,
                                         run.to * decodedIntervalRows, decoded.height()});
            if (planes) {
                // Every shown row of each plane that averages any new row of
                // it; then every shown row whose planes' rows are new.
                const canvas_planes::PlaneShape& shape = plan.shape;
                canvas_planes::PlaneSink sink;
                sink.set = planes;
                sink.intervalRows = intervalRows;
                int from = plan.target.height();
                int to = 0;
                for (int c = 0; c < canvas_planes::planeCount; ++c) {
                    const int rows = shape.planeRows(own.height(), c);
                    // The new bands' rows in each plane, clamped to that plane's height.
                    const int newFrom =
                        std::min(rows, shape.planeRows(run.first * intervalRows, c));
                    const int newTo =
                        std::min(rows, shape.planeRows(run.last * intervalRows, c));
                    const auto [first, end] =
                        canvas_planes::rowsReaching(planes->shrinker(c), newFrom, newTo);
                    sink.sourceTop[size_t(c)] = shape.planeRows(top, c);
                    sink.shrinkFrom[size_t(c)] = first;
                    sink.shrinkTo[size_t(c)] = end;
                    const int scale = c == 0 ? 1 : shape.chromaV;
                    // Upsampled smoothly, a chroma row reaches into the
                    // shown rows of its neighbours' too.
                    const int margin = c != 0 && shape.smooth ? 1 : 0;
                    // Unlike the grouped decode, ranges are joined over planes here: a shown row
                    // changes if any of its planes' rows changed.
                    from = std::min(from, std::max(0, first * scale - margin));
                    to = std::max(to, std::min(plan.target.height(), end * scale + margin));
                }
                // This is the decode scale again, not the plane factor from the loop.
                if (!canvas_planes::decodePlanes(group.bytes.data(), group.size, group.own, scale,
                                                 shape, sink, kept.planeBuffers, cancelled)) {
                    // The planes may already be partly rewritten, so nothing kept may be built on.
                    kept.forget();
                    if (cancelled && cancelled->load(std::memory_order_relaxed)) {
                        return Picture{};
                    }
                    return std::nullopt;
                }
                if (from < to) {
                    // Rows are converted only when there is an image to convert into, but are
                    // recorded as written either way.
                    if (out) {
                        canvas_planes::convertRows(*planes, out, outStride, from, to);
                    }
                    written(from, to);
                }
                continue;
            }
            RowSink sink;
            int shownFrom = 0;
            int shownTo = 0;
            if (shrinker) {
                // Every shown row that averages any of the new rows, shrunk
                // as they come; rows it averages beyond the run are the
                // unchanged neighbours' edge rows, kept.
                while (shownFrom < plan.target.height() &&
                       shrinker->firstSourceRow(shownFrom) + shrinker->sourceRowCount(shownFrom) <=
                           firstRow) {
                    ++shownFrom;
                }
                shownTo = shownFrom;
                while (shownTo < plan.target.height() &&
                       shrinker->firstSourceRow(shownTo) < endRow) {
                    ++shownTo;
                }
                shrinkAsRowsCome(sink, *shrinker, next, run.from * decodedIntervalRows, shownFrom,
                                 shownTo, kept.shrinking);
                keepEdges(sink, plan, *layout);
            } else {
                // Unshrunk: the whole run is decoded into a scratch buffer, and only rows
                // [firstRow, endRow) are copied into the picture.
                group.rowStride = outStride;
                kept.rows.resize(outStride * size_t(group.decoded.height()));
                sink.rows = kept.rows.data();
                sink.rowStride = outStride;
            }
            if (!decodeRows(group.bytes.data(), group.size, group.own, scale, group.decoded,
                            plan.fast, sink, cancelled)) {
                // Part of the picture may be new already: it is not built on.
                kept.forget();
                if (cancelled && cancelled->load(std::memory_order_relaxed)) {
                    return Picture{};
                }
                return std::nullopt;
            }
            if (shrinker) {
                written(shownFrom, shownTo);
                continue;
            }
            // Decoded rows in the scratch buffer that come before `firstRow`. With firstRow 20 and
            // the run decoded from row 16, this is 4, so row y is read from scratch row y - 16.
            const int skipped = firstRow - run.from * decodedIntervalRows;
            for (int y = firstRow; y < endRow; ++y) {
                std::memcpy(out + size_t(y) * outStride,
                            kept.rows.data() + size_t(y - firstRow + skipped) * outStride,
                            size_t(decoded.width()) * 4);
            }
            written(firstRow, endRow);
        }
        if (!planesOut) {
            // The new picture becomes current, and the old one becomes the spare, lagging in the
            // rows just written.
            std::swap(kept.picture, kept.spare);
        }
        // The max keeps an empty lag range non-negative.
        m_lastChanged = {kept.behindFrom, std::max(kept.behindFrom, kept.behindTo)};
    }
    kept.bytes = jpeg;
    // The caller's layout is moved from, so it must not be read after this call.
    kept.layout = std::move(*layout);
    m_lastGroups = int(runs.size());
    const int differing = int(changedIntervals->size());
    // The counts are all intervals, the differing ones, and unchanged ones decoded anyway. Three
    // decoded bands of two intervals with two differing give 4.
    m_lastIntervals = {int(kept.layout.intervalStart.size()), differing,
                       decodedBands * kept.layout.intervalsPerBand - differing, false};
    if (planesOut) {
        // With planes handed out, the picture is the decoder's planes, not an image.
        return Picture{QImage(), planesFor(plan).picture()};
    }
    return Picture{kept.picture, {}};
}

} // namespace tessivo
