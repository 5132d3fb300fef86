#include "media/canvas_jpeg_decoder.h"

#include "media/canvas_row_shrinker.h"
#include "media/jpeg_layout.h"

#include <QSysInfo>

// jpeglib.h needs FILE and size_t declared first.
#include <cstdio>
#include <jpeglib.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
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

/// As libjpeg-turbo rounds a scaled side: up.
int scaledSide(int side, CanvasJpegDecoder::Scale scale)
{
    return static_cast<int>((qint64(side) * scale.num + scale.denom - 1) / scale.denom);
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

// Kept by the decoder between frames, so not in the file's own namespace.
namespace canvas_waits {

/// A count other threads wait on to move. A waiting thread sleeps on a
/// condition variable; a change wakes it only when one sleeps, so the
/// publishing thread pays no system call while nobody waits.
class WaitableCount {
public:
    int load() const { return m_value.load(); }
    /// Sets the value without waking anyone: a waiter sees it at the next
    /// wake-up, or at once if it has not slept yet.
    void store(int value) { m_value.store(value); }
    /// Sets the value and wakes the threads waiting for it to move.
    void publish(int value)
    {
        m_value.store(value);
        wake();
    }
    /// Adds to the value and wakes the waiting threads; the new value.
    int add(int delta)
    {
        const int now = m_value.fetch_add(delta) + delta;
        wake();
        return now;
    }
    /// The value, once it differs from `seen`.
    int waitWhile(int seen)
    {
        if (const int now = load(); now != seen) {
            return now;
        }
        std::unique_lock lock(m_mutex);
        // The sleeper count and the value are both sequentially consistent:
        // either the publisher sees this thread counted and wakes it under
        // the mutex, or this thread sees the new value before it sleeps.
        m_sleepers.fetch_add(1);
        m_changed.wait(lock, [&] { return load() != seen; });
        m_sleepers.fetch_sub(1);
        return load();
    }

private:
    void wake()
    {
        if (m_sleepers.load() > 0) {
            { const std::lock_guard lock(m_mutex); }
            m_changed.notify_all();
        }
    }

    std::atomic<int> m_value{0};
    std::atomic<int> m_sleepers{0};
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

} // namespace canvas_waits

namespace canvas_restarts {

/// One group of whole restart segments, rebuilt as a picture of its own.
struct Group {
    std::vector<std::uint8_t> bytes;
    size_t size = 0;
    QSize own;
    QSize decoded;
    std::uint8_t* rows = nullptr;
    size_t rowStride = 0;
};

} // namespace canvas_restarts

namespace {

using canvas_restarts::Group;
using canvas_waits::WaitableCount;

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void onFatal(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// A damaged frame still shows what decoded; nothing goes to stderr.
void onMessage(j_common_ptr) {}

/// How far an overlapped shrink is: how many rows of the whole picture
/// are in (`failed` once the decode has stopped short), and the next
/// output row to shrink.
struct RowProgress {
    static constexpr int failed = -1;
    WaitableCount rows;
    std::atomic<int> nextRow{0};
};

/// Rows decoded between two hand-overs to the shrinking thread: a thread
/// still busy sees new rows without waiting for the last one.
constexpr int bandRows = 16;
/// A waiting shrinking thread is woken this often per picture, not every
/// band: a wake-up costs the decoding thread some 20 us in a system call
/// (more in a virtual machine), which at every band was a tenth of the
/// decode. What is left to shrink at the end is shared by both threads.
constexpr int wakesPerPicture = 8;

/// Where decoded rows go: straight into the picture, through a ring of a
/// few source rows into the shrinker, or into the whole picture's rows for
/// a shrink on another thread.
struct RowSink {
    QImage* image = nullptr;
    const CanvasRowShrinker* shrinker = nullptr;
    std::uint8_t* ring = nullptr;
    size_t ringStride = 0;
    int ringRows = 0;
    const std::uint8_t** taps = nullptr;
    std::uint8_t* scratch = nullptr;
    std::uint8_t* rows = nullptr;
    size_t rowStride = 0;
    RowProgress* progress = nullptr;
    /// Rows between two wake-ups of the shrinking thread.
    int wakeRows = 0;
};

/// Only plain C structs live in this frame, as the jump out of the
/// library's error handler skips destructors.
bool decodeRows(const std::uint8_t* jpeg, size_t size, QSize own, CanvasJpegDecoder::Scale scale,
                QSize decoded, bool fast, const RowSink& sink, const std::atomic<bool>* cancelled)
{
    jpeg_decompress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onFatal;
    errors.base.output_message = onMessage;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK ||
        QSize(int(info.image_width), int(info.image_height)) != own) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // RGB32 is B, G, R, 0xff in memory on little-endian machines.
    info.out_color_space =
        QSysInfo::ByteOrder == QSysInfo::LittleEndian ? JCS_EXT_BGRX : JCS_EXT_XRGB;
    info.scale_num = unsigned(scale.num);
    info.scale_denom = unsigned(scale.denom);
    info.dct_method = fast ? JDCT_IFAST : JDCT_ISLOW;
    info.do_fancy_upsampling = fast ? FALSE : TRUE;
    jpeg_start_decompress(&info);
    if (QSize(int(info.output_width), int(info.output_height)) != decoded ||
        info.output_components != 4) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    bool complete = true;
    if (!sink.shrinker) {
        // Into the picture itself, or into the whole picture's rows with
        // each band handed to the shrinking thread.
        int published = 0;
        int woken = 0;
        while (complete && info.output_scanline < info.output_height) {
            if (cancelled && cancelled->load(std::memory_order_relaxed)) {
                complete = false;
                break;
            }
            JSAMPROW rows[bandRows];
            const int from = int(info.output_scanline);
            const int count = std::min(bandRows, decoded.height() - from);
            for (int i = 0; i < count; ++i) {
                rows[i] = sink.rows ? sink.rows + size_t(from + i) * sink.rowStride
                                    : sink.image->scanLine(from + i);
            }
            complete = jpeg_read_scanlines(&info, rows, JDIMENSION(count)) > 0;
            const int in = int(info.output_scanline);
            if (complete && sink.progress &&
                (in - published >= bandRows || in == decoded.height())) {
                published = in;
                if (in - woken >= sink.wakeRows || in == decoded.height()) {
                    woken = in;
                    sink.progress->rows.publish(in);
                } else {
                    sink.progress->rows.store(in);
                }
            }
        }
    } else {
        // Each output row as soon as its source rows are in, so they are
        // shrunk while still in cache.
        int read = 0;
        for (int y = 0; complete && y < sink.image->height(); ++y) {
            const int first = sink.shrinker->firstSourceRow(y);
            const int count = sink.shrinker->sourceRowCount(y);
            if (cancelled && cancelled->load(std::memory_order_relaxed)) {
                complete = false;
                break;
            }
            while (complete && read < first + count) {
                // Two rows at a time when the upsampler makes two at once:
                // asked for one, it decodes both and copies the second out
                // of its own buffer on the next call. The ring has a row to
                // spare for the one read ahead.
                const int chunk = std::min({int(info.rec_outbuf_height), 2,
                                            decoded.height() - read});
                JSAMPROW rows[2];
                for (int i = 0; i < chunk; ++i) {
                    rows[i] = sink.ring + size_t((read + i) % sink.ringRows) * sink.ringStride;
                }
                const int got = int(jpeg_read_scanlines(&info, rows, JDIMENSION(chunk)));
                complete = got > 0;
                read += got;
            }
            if (!complete) {
                break;
            }
            for (int i = 0; i < count; ++i) {
                sink.taps[i] = sink.ring + size_t((first + i) % sink.ringRows) * sink.ringStride;
            }
            sink.shrinker->shrinkRow(y, sink.taps, sink.image->scanLine(y), sink.scratch);
        }
    }
    jpeg_destroy_decompress(&info);
    return complete;
}

/// An overlapped shrink, as both threads see it.
struct OverlappedShrink {
    const CanvasRowShrinker* shrinker = nullptr;
    const std::uint8_t* rows = nullptr;
    size_t rowStride = 0;
    std::uint8_t* out = nullptr;
    size_t outStride = 0;
    RowProgress* progress = nullptr;
};

/// Shrinks output rows in turn, each once its source rows are in, until
/// none is left; the decoding thread joins in when its rows are all in, so
/// the rows still to shrink then take half the time. Returns false as soon
/// as the decode has failed.
bool shrinkRowsInTurn(const OverlappedShrink& job)
{
    const CanvasRowShrinker& shrinker = *job.shrinker;
    std::vector<std::uint8_t> scratch(shrinker.scratchBytes());
    std::vector<const std::uint8_t*> taps(size_t(shrinker.maxSourceRows()));
    int in = 0;
    for (;;) {
        const int y = job.progress->nextRow.fetch_add(1, std::memory_order_relaxed);
        if (y >= shrinker.to().height()) {
            return true;
        }
        const int first = shrinker.firstSourceRow(y);
        const int count = shrinker.sourceRowCount(y);
        for (in = job.progress->rows.load(); in != RowProgress::failed && in < first + count;) {
            in = job.progress->rows.waitWhile(in);
        }
        if (in == RowProgress::failed) {
            return false;
        }
        for (int i = 0; i < count; ++i) {
            taps[size_t(i)] = job.rows + size_t(first + i) * job.rowStride;
        }
        shrinker.shrinkRow(y, taps.data(), job.out + size_t(y) * job.outStride, scratch.data());
    }
}

/// Writes segments [first, last) of `layout` as a standalone picture: the
/// same header with this group's height, its markers numbered from RST0.
void buildGroup(const std::uint8_t* data, const JpegRestartIntervals& layout, int first, int last,
                int height, Group& group)
{
    size_t bytes = size_t(layout.dataAt) + 2 * size_t(last - first) + 2;
    for (int s = first; s < last; ++s) {
        bytes += size_t(layout.intervalEnd[size_t(s)] - layout.intervalStart[size_t(s)]);
    }
    if (group.bytes.size() < bytes) {
        group.bytes.resize(bytes);
    }
    std::uint8_t* out = group.bytes.data();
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
        out[at++] = s + 1 < last ? std::uint8_t(0xD0 + (s - first) % 8) : std::uint8_t(0xD9);
    }
    group.size = at;
}

/// A frame decoded in groups, as all its threads see it.
struct GroupedDecode {
    const std::vector<Group>* groups = nullptr;
    int count = 0;
    CanvasJpegDecoder::Scale scale;
    bool fast = false;
    const std::atomic<bool>* cancelled = nullptr;
    /// Shrinks once every group is in (rows all in already), or none.
    const OverlappedShrink* shrink = nullptr;
    WaitableCount groupsIn;
    std::atomic<bool> failed{false};
};

void decodeGroup(GroupedDecode& job, int index)
{
    const Group& group = (*job.groups)[size_t(index)];
    RowSink sink;
    sink.rows = group.rows;
    sink.rowStride = group.rowStride;
    if (!decodeRows(group.bytes.data(), group.size, group.own, job.scale, group.decoded, job.fast,
                    sink, job.cancelled)) {
        job.failed.store(true, std::memory_order_relaxed);
    }
    if (!job.shrink) {
        return;
    }
    // A shrunk row may read rows of the next band: all must be in first.
    for (int in = job.groupsIn.add(1); in < job.count;) {
        in = job.groupsIn.waitWhile(in);
    }
    if (!job.failed.load(std::memory_order_relaxed)) {
        shrinkRowsInTurn(*job.shrink);
    }
}

} // namespace

/// A thread that works beside the decoding one: shrinks as rows come in,
/// or decodes a group of restart segments. Kept between frames: a thread
/// started per frame began on the decoding thread's processor and ran only
/// when that one was taken from the decode, a few milliseconds in.
struct CanvasJpegDecoder::Helper {
    /// Bumped for each job and for the stop; `done` follows it once the
    /// job is done or given up.
    WaitableCount posted;
    WaitableCount done;
    const std::function<void()>* job = nullptr;
    bool stopping = false;
    std::thread thread;

    Helper() : thread([this] { run(); }) {}
    ~Helper()
    {
        stopping = true;
        posted.add(1);
        thread.join();
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    void run()
    {
        int seen = 0;
        for (;;) {
            seen = posted.waitWhile(seen);
            if (stopping) {
                return;
            }
            (*job)();
            done.publish(seen);
        }
    }

    /// Hands `next` over; it must stay until `finish` returns.
    void start(const std::function<void()>& next)
    {
        job = &next;
        posted.add(1);
    }

    /// Waits until the job handed over last has stopped.
    void finish()
    {
        const int expected = posted.load();
        for (int now = done.load(); now != expected;) {
            now = done.waitWhile(now);
        }
    }
};

struct CanvasJpegDecoder::Restarts {
    std::vector<canvas_restarts::Group> groups;
    std::vector<std::function<void()>> jobs;
};

/// How a frame is decoded: its own size, the size it is shown at and what
/// follows from the two.
struct CanvasJpegDecoder::Plan {
    QSize own;
    QSize target;
    Scale scale;
    QSize decoded;
    bool fast = false;
    bool shrink = false;
    bool operator==(const Plan&) const = default;
};

struct CanvasJpegDecoder::Kept {
    /// The last frame decoded and its picture; a null picture when there is
    /// nothing to build on. A shrunk picture's whole decoded rows are in
    /// `m_rows`.
    QByteArray bytes;
    JpegRestartIntervals layout;
    Plan plan;
    QImage picture;
    /// The picture before, once its viewer lets it go, is where the next
    /// one is made: it lags the current one in rows [behindFrom, behindTo).
    /// Writing into the current picture while it is still shown would copy
    /// it whole, and a new one costs its page faults.
    QImage spare;
    int behindFrom = 0;
    int behindTo = 0;
    /// Buffers for the changed intervals, kept between frames.
    canvas_restarts::Group group;
    std::vector<std::uint8_t> rows;
    std::vector<std::uint8_t> scratch;
    std::vector<const std::uint8_t*> taps;

    void forget()
    {
        bytes = {};
        picture = {};
    }
};

int CanvasJpegDecoder::defaultThreads()
{
    return int(std::clamp(std::thread::hardware_concurrency(), 1U, 4U));
}

CanvasJpegDecoder::CanvasJpegDecoder(int minOverlapRows, int maxThreads, FrameMode mode)
    : m_minOverlapRows(minOverlapRows), m_maxThreads(std::max(1, maxThreads)), m_mode(mode)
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

std::optional<bool> CanvasJpegDecoder::decodeInGroups(const QByteArray& jpeg,
                                                      const JpegRestartIntervals* restarts,
                                                      const Plan& plan, QImage& image,
                                                      const std::atomic<bool>* cancelled)
{
    if (m_maxThreads < 2 || !restarts) {
        return std::nullopt;
    }
    const JpegRestartIntervals& layout = *restarts;
    const QSize own = plan.own;
    const Scale scale = plan.scale;
    const QSize decoded = plan.decoded;
    const bool fast = plan.fast;
    const bool shrink = plan.shrink;
    if ((qint64(layout.intervalRows) * scale.num) % scale.denom != 0) {
        return std::nullopt;
    }
    if (!m_restarts) {
        m_restarts = std::make_unique<Restarts>();
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(jpeg.constData());
    const int segments = int(layout.intervalStart.size());
    const int count = std::min(segments, helpersUpTo(m_maxThreads - 1) + 1);
    if (count < 2) {
        return std::nullopt;
    }
    m_lastGroups = count;
    size_t stride = 0;
    std::uint8_t* rows = nullptr;
    if (shrink) {
        rows = wholeRows(decoded, stride);
    } else {
        rows = image.bits();
        stride = size_t(image.bytesPerLine());
    }
    std::vector<canvas_restarts::Group>& groups = m_restarts->groups;
    if (int(groups.size()) < count) {
        groups.resize(size_t(count));
    }
    for (int g = 0; g < count; ++g) {
        const int first = int(qint64(segments) * g / count);
        const int last = int(qint64(segments) * (g + 1) / count);
        const int top = first * layout.intervalRows;
        const int bottom = std::min(last * layout.intervalRows, own.height());
        canvas_restarts::Group& group = groups[size_t(g)];
        buildGroup(data, layout, first, last, bottom - top, group);
        group.own = QSize(own.width(), bottom - top);
        group.decoded = QSize(decoded.width(), scaledSide(bottom - top, scale));
        group.rows = rows + size_t(qint64(top) * scale.num / scale.denom) * stride;
        group.rowStride = stride;
    }
    RowProgress progress;
    progress.rows.store(decoded.height());
    OverlappedShrink shrinkJob;
    GroupedDecode job;
    job.groups = &groups;
    job.count = count;
    job.scale = scale;
    job.fast = fast;
    job.cancelled = cancelled;
    if (shrink) {
        shrinkJob = {&shrinkerFor(decoded, image.size()), rows, stride, image.bits(),
                     size_t(image.bytesPerLine()), &progress};
        job.shrink = &shrinkJob;
    }
    std::vector<std::function<void()>>& jobs = m_restarts->jobs;
    jobs.clear();
    for (int g = 1; g < count; ++g) {
        jobs.emplace_back([&job, g] { decodeGroup(job, g); });
    }
    for (int g = 1; g < count; ++g) {
        m_helpers[size_t(g - 1)]->start(jobs[size_t(g - 1)]);
    }
    decodeGroup(job, 0);
    for (int g = 1; g < count; ++g) {
        m_helpers[size_t(g - 1)]->finish();
    }
    return !job.failed.load(std::memory_order_relaxed);
}

QImage CanvasJpegDecoder::decodeWhole(const QByteArray& jpeg, const JpegRestartIntervals* layout,
                                      const Plan& plan, const std::atomic<bool>* cancelled,
                                      bool& rowsHeld)
{
    rowsHeld = false;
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
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(jpeg.constData());
    const size_t size = size_t(jpeg.size());
    RowSink sink;
    sink.image = &image;
    if (!plan.shrink) {
        return decodeRows(bytes, size, own, scale, decoded, fast, sink, cancelled) ? image
                                                                                  : QImage();
    }
    const CanvasRowShrinker& shrinker = shrinkerFor(decoded, target);
    if (target.height() >= m_minOverlapRows && helpersUpTo(1) == 1) {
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
    // No second thread: the shrink follows each row.
    sink.shrinker = &shrinker;
    sink.ringRows = shrinker.maxSourceRows() + 1;
    sink.ringStride = size_t(decoded.width()) * 4 + CanvasRowShrinker::rowPadding;
    std::vector<std::uint8_t> ring(sink.ringStride * size_t(sink.ringRows), 0);
    std::vector<const std::uint8_t*> taps(size_t(sink.ringRows));
    std::vector<std::uint8_t> scratch(shrinker.scratchBytes());
    sink.ring = ring.data();
    sink.taps = taps.data();
    sink.scratch = scratch.data();
    return decodeRows(bytes, size, own, scale, decoded, fast, sink, cancelled) ? image : QImage();
}

QImage CanvasJpegDecoder::pictureOf(QSize size)
{
    // Every pixel of it is written before it is handed out.
    if (m_kept && m_kept->spare.size() == size && m_kept->spare.isDetached()) {
        return std::exchange(m_kept->spare, QImage());
    }
    return QImage(size, QImage::Format_RGB32);
}

std::optional<QImage> CanvasJpegDecoder::decodeChanges(const QByteArray& jpeg,
                                                       std::optional<JpegRestartIntervals>& layout,
                                                       const Plan& plan,
                                                       const std::atomic<bool>* cancelled)
{
    if (!m_kept || m_kept->picture.isNull() || !layout || !(m_kept->plan == plan)) {
        return std::nullopt;
    }
    Kept& kept = *m_kept;
    const int intervalRows = layout->intervalRows;
    const Scale scale = plan.scale;
    if ((qint64(intervalRows) * scale.num) % scale.denom != 0) {
        return std::nullopt;
    }
    const std::optional<std::vector<int>> changed =
        changedJpegIntervals(kept.bytes, kept.layout, jpeg, *layout);
    if (!changed) {
        return std::nullopt;
    }
    // Accurate chroma upsampling reads a row past an interval's edge: an
    // unchanged neighbour on each side is decoded too, so the rows on both
    // sides of the edge come out as in the whole picture. Runs that close
    // merge.
    const int reach = plan.fast ? 0 : 1;
    const int total = int(layout->intervalStart.size());
    struct Run {
        int first = 0; // [first, last) take new rows
        int last = 0;
        int from = 0; // [from, to) are decoded
        int to = 0;
    };
    std::vector<Run> runs;
    int decodedIntervals = 0;
    for (size_t i = 0; i < changed->size();) {
        size_t j = i + 1;
        while (j < changed->size() && (*changed)[j] - (*changed)[j - 1] <= 1 + 2 * reach) {
            ++j;
        }
        Run run;
        run.first = (*changed)[i];
        run.last = (*changed)[j - 1] + 1;
        run.from = std::max(0, run.first - reach);
        run.to = std::min(total, run.last + reach);
        decodedIntervals += run.to - run.from;
        runs.push_back(run);
        i = j;
    }
    // Beyond this the whole decode, on several threads, costs less.
    if (decodedIntervals * 4 > total * 3) {
        return std::nullopt;
    }
    const QSize own = plan.own;
    const QSize decoded = plan.decoded;
    const int decodedIntervalRows = int(qint64(intervalRows) * scale.num / scale.denom);
    const auto* data = reinterpret_cast<const std::uint8_t*>(jpeg.constData());
    if (!runs.empty()) {
        // The new picture is made in the spare, brought up to the current
        // one first, so the current one stays as its viewer has it.
        QImage& next = kept.spare;
        if (next.size() != kept.picture.size() || next.format() != kept.picture.format() ||
            !next.isDetached()) {
            next = kept.picture.copy();
        } else {
            const size_t bytes = size_t(kept.picture.bytesPerLine());
            for (int y = kept.behindFrom; y < kept.behindTo; ++y) {
                std::memcpy(next.scanLine(y), kept.picture.constScanLine(y), bytes);
            }
        }
        kept.behindFrom = next.height();
        kept.behindTo = 0;
        auto written = [&kept](int from, int to) {
            kept.behindFrom = std::min(kept.behindFrom, from);
            kept.behindTo = std::max(kept.behindTo, to);
        };
        std::uint8_t* out = next.bits();
        const size_t outStride = size_t(next.bytesPerLine());
        size_t stride = outStride;
        std::uint8_t* rows = plan.shrink ? wholeRows(decoded, stride) : out;
        const CanvasRowShrinker* shrinker =
            plan.shrink ? &shrinkerFor(decoded, plan.target) : nullptr;
        if (shrinker) {
            kept.scratch.resize(shrinker->scratchBytes());
            kept.taps.resize(size_t(shrinker->maxSourceRows()));
        }
        canvas_restarts::Group& group = kept.group;
        for (const Run& run : runs) {
            const int top = run.from * intervalRows;
            const int bottom = std::min(run.to * intervalRows, own.height());
            buildGroup(data, *layout, run.from, run.to, bottom - top, group);
            group.own = QSize(own.width(), bottom - top);
            group.decoded = QSize(decoded.width(), scaledSide(bottom - top, scale));
            group.rowStride = stride;
            kept.rows.resize(stride * size_t(group.decoded.height()));
            group.rows = kept.rows.data();
            RowSink sink;
            sink.rows = group.rows;
            sink.rowStride = stride;
            if (!decodeRows(group.bytes.data(), group.size, group.own, scale, group.decoded,
                            plan.fast, sink, cancelled)) {
                // Part of the picture may be new already: it is not built on.
                kept.forget();
                if (cancelled && cancelled->load(std::memory_order_relaxed)) {
                    return QImage();
                }
                return std::nullopt;
            }
            // With neighbours decoded, the rows of theirs next to the change
            // are new too (they read its chroma); their far edges are not.
            const int margin = reach ? std::max(1, decodedIntervalRows / 2) : 0;
            const int firstRow =
                std::max(run.first * decodedIntervalRows - margin, run.from * decodedIntervalRows);
            const int endRow = std::min({run.last * decodedIntervalRows + margin,
                                         run.to * decodedIntervalRows, decoded.height()});
            const int skipped = firstRow - run.from * decodedIntervalRows;
            for (int y = firstRow; y < endRow; ++y) {
                std::memcpy(rows + size_t(y) * stride,
                            group.rows + size_t(y - firstRow + skipped) * stride,
                            size_t(decoded.width()) * 4);
            }
            if (!shrinker) {
                written(firstRow, endRow);
                continue;
            }
            // Every shown row that averages any of the new rows.
            for (int y = 0; y < plan.target.height(); ++y) {
                const int first = shrinker->firstSourceRow(y);
                const int count = shrinker->sourceRowCount(y);
                if (first >= endRow) {
                    break;
                }
                if (first + count <= firstRow) {
                    continue;
                }
                for (int i = 0; i < count; ++i) {
                    kept.taps[size_t(i)] = rows + size_t(first + i) * stride;
                }
                shrinker->shrinkRow(y, kept.taps.data(), out + size_t(y) * outStride,
                                    kept.scratch.data());
                written(y, y + 1);
            }
        }
        std::swap(kept.picture, kept.spare);
    }
    kept.bytes = jpeg;
    kept.layout = std::move(*layout);
    m_lastGroups = int(runs.size());
    m_lastIntervals = {total, int(changed->size()), decodedIntervals - int(changed->size()),
                       false};
    return kept.picture;
}

QImage CanvasJpegDecoder::decode(const QByteArray& jpeg, QSize own, QSize target,
                                 const std::atomic<bool>* cancelled)
{
    m_lastGroups = 1;
    m_lastIntervals = {};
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
    std::optional<JpegRestartIntervals> layout = readJpegRestartIntervals(jpeg);
    if (layout && QSize(layout->width, layout->height) != own) {
        layout.reset();
    }
    if (layout) {
        m_lastIntervals.total = m_lastIntervals.decoded = int(layout->intervalStart.size());
    }
    const bool keeps = m_mode == FrameMode::ChangedIntervals;
    if (keeps) {
        if (std::optional<QImage> picture = decodeChanges(jpeg, layout, plan, cancelled)) {
            return *picture;
        }
    }
    bool rowsHeld = false;
    QImage image = decodeWhole(jpeg, layout ? &*layout : nullptr, plan, cancelled, rowsHeld);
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
        if (!image.isNull() && layout && (!plan.shrink || rowsHeld)) {
            kept.bytes = jpeg;
            kept.layout = std::move(*layout);
            kept.plan = plan;
            kept.picture = image;
        }
    }
    return image;
}

} // namespace tessivo
