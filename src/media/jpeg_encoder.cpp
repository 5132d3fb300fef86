#include "media/jpeg_encoder.h"

#include "media/jpeg_layout.h"
#include "media/jpeg_tile_compressor.h"
#include "media/scaled_picture.h"

#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include <pthread.h>

namespace tessivo {

namespace {

// 4:2:0 packs 16 x 16 pixels into one MCU.
constexpr int mcuSize = 16;
// Below this a strip's thread hand-off costs more than it saves.
constexpr int minStripMcuRows = 8;
constexpr int minStripedRows = 256;
constexpr qint64 minStripedPixels = 500000;
constexpr int encodeFlags = TJFLAG_NOREALLOC;
// A job of encodeChanged() is one thread's share at most: a change of the
// whole screen is cut into a few for each thread.
constexpr int maxJobMcus = 512;

int ceilDiv(int a, int b)
{
    return (a + b - 1) / b;
}

/// Where a baseline JPEG keeps what stitching needs.
struct JpegLayout {
    int width = 0;
    int height = 0;
    qsizetype heightAt = 0; // the frame header's height field
    qsizetype scanAt = 0;   // the start-of-scan marker
    qsizetype dataAt = 0;   // the entropy-coded data, up to the final EOI
    qsizetype dataEnd = 0;
};

// Accepts exactly what tjCompress2 writes for a 4:2:0 baseline picture: one
// frame of three 8-bit components, luma 2x2 and chroma 1x1, one interleaved
// scan, no restart interval of its own.
std::optional<JpegLayout> readLayout(QByteArrayView jpeg)
{
    const qsizetype size = jpeg.size();
    if (size < 4 || uchar(jpeg[size - 2]) != 0xFF || uchar(jpeg[size - 1]) != 0xD9) {
        return std::nullopt;
    }
    const std::optional<JpegBaselineLayout> headers = readJpegBaselineLayout(jpeg);
    if (!headers || headers->restartInterval != 0 || headers->sampling != std::array{0x22, 0x11, 0x11} ||
        headers->dataAt > size - 2) {
        return std::nullopt;
    }
    return JpegLayout{headers->width, headers->height, headers->heightAt, headers->scanAt, headers->dataAt, size - 2};
}

void nameThisThread()
{
    pthread_setname_np(pthread_self(), "jpeg strip");
}

/// Whether nobody but the caller holds `bytes`, so it may be written over:
/// the fence orders that after the other holders' last reads.
bool onlyOurs(const QByteArray& bytes)
{
    const bool ours = bytes.isDetached();
    std::atomic_thread_fence(std::memory_order_acquire);
    return ours;
}

/// Whether `own` is the header `head` but for the `bytes` bytes at `at`.
bool sameHeaderExcept(QByteArrayView own, QByteArrayView head, qsizetype at, qsizetype bytes)
{
    return own.size() == head.size() && own.first(at) == head.first(at) &&
           own.sliced(at + bytes) == head.sliced(at + bytes);
}

/// Writes the frame header's height and width at `at`.
void putSize(char* at, QSize size)
{
    at[0] = char(size.height() >> 8);
    at[1] = char(size.height() & 0xFF);
    at[2] = char(size.width() >> 8);
    at[3] = char(size.width() & 0xFF);
}

} // namespace

std::optional<QByteArray> stitchJpegStrips(const QList<QByteArrayView>& strips)
{
    if (strips.size() < 2) {
        return std::nullopt;
    }
    std::vector<QByteArrayView> scans;
    scans.reserve(std::size_t(strips.size()));
    std::optional<JpegLayout> first;
    qint64 fullHeight = 0;
    for (qsizetype i = 0; i < strips.size(); ++i) {
        const std::optional<JpegLayout> layout = readLayout(strips[i]);
        if (!layout) {
            return std::nullopt;
        }
        if (!first) {
            first = layout;
        }
        // Same tables, sampling and width: the same header but for the height.
        const bool last = i == strips.size() - 1;
        if (layout->heightAt != first->heightAt ||
            !sameHeaderExcept(strips[i].first(layout->dataAt), strips.front().first(first->dataAt),
                              first->heightAt, 2) ||
            (last ? layout->height > first->height : layout->height != first->height)) {
            return std::nullopt;
        }
        fullHeight += layout->height;
        scans.push_back(strips[i].sliced(layout->dataAt, layout->dataEnd - layout->dataAt));
    }
    // The MCUs between restart markers, and the full height, must fit the
    // joined header's 16-bit fields.
    const qint64 interval = qint64(first->height / mcuSize) * ceilDiv(first->width, mcuSize);
    if (first->height % mcuSize != 0 || fullHeight > 0xFFFF || interval > 0xFFFF) {
        return std::nullopt;
    }
    const QByteArrayView head = strips.front().first(first->dataAt);
    qsizetype size = head.size() + 6;
    for (const QByteArrayView& scan : scans) {
        size += scan.size() + 2;
    }
    QByteArray out(size, Qt::Uninitialized);
    char* const data = out.data();
    char* at = data;
    const auto put = [&at](QByteArrayView bytes) {
        std::memcpy(at, bytes.data(), std::size_t(bytes.size()));
        at += bytes.size();
    };
    put(head.first(first->scanAt));
    data[first->heightAt] = char(fullHeight >> 8);
    data[first->heightAt + 1] = char(fullHeight & 0xFF);
    // DRI, before the scan it governs.
    const char dri[6] = {char(0xFF), char(0xDD), 0, 4, char(interval >> 8), char(interval & 0xFF)};
    put(QByteArrayView(dri, 6));
    put(head.sliced(first->scanAt));
    for (std::size_t i = 0; i < scans.size(); ++i) {
        put(scans[i]);
        *at++ = char(0xFF);
        *at++ = i + 1 < scans.size() ? char(0xD0 + i % 8) : char(0xD9);
    }
    return out;
}

/// One strip's own compressor and output buffer, kept across frames.
struct JpegEncoder::Strip {
    tjhandle handle = tjInitCompress();
    // For encodeChanged(): its areas, and where their intervals lie.
    std::unique_ptr<JpegTileCompressor> tiles;
    std::vector<qsizetype> starts;
    std::vector<qsizetype> ends;
    unsigned char* buffer = nullptr;
    unsigned long capacity = 0;
    unsigned long size = 0;
    bool ok = false;

    Strip() = default;
    Strip(const Strip&) = delete;
    Strip& operator=(const Strip&) = delete;
    ~Strip()
    {
        if (buffer) {
            tjFree(buffer);
        }
        if (handle) {
            tjDestroy(handle);
        }
    }

    bool reserve(unsigned long needed)
    {
        if (needed <= capacity) {
            return true;
        }
        if (buffer) {
            tjFree(buffer);
        }
        buffer = tjAlloc(int(needed));
        capacity = buffer ? needed : 0;
        return buffer != nullptr;
    }

    QByteArrayView bytes() const { return QByteArrayView(buffer, qsizetype(size)); }
};

/// Threads that live as long as the encoder and run one strip each per
/// frame; the calling thread runs strip 0 itself.
class JpegEncoder::StripPool {
public:
    explicit StripPool(int threads)
    {
        for (int i = 0; i < threads; ++i) {
            m_threads.emplace_back([this, i] { loop(i + 1); });
        }
    }

    ~StripPool()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads) {
            thread.join();
        }
    }

    StripPool(const StripPool&) = delete;
    StripPool& operator=(const StripPool&) = delete;

    int threads() const { return int(m_threads.size()); }

    /// Runs `job(i)` for every i below `count` (at most threads() + 1) and
    /// returns when all have finished.
    void run(int count, const std::function<void(int)>& job)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_job = &job;
            m_count = count;
            m_pending = count - 1;
            ++m_round;
        }
        m_wake.notify_all();
        job(0);
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [this] { return m_pending == 0; });
        m_job = nullptr;
    }

private:
    void loop(int index)
    {
        nameThisThread();
        quint64 seen = 0;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stopping || m_round != seen; });
            if (m_stopping) {
                return;
            }
            seen = m_round;
            if (index >= m_count) {
                continue;
            }
            const std::function<void(int)>* job = m_job;
            lock.unlock();
            (*job)(index);
            lock.lock();
            if (--m_pending == 0) {
                m_done.notify_one();
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::vector<std::thread> m_threads;
    const std::function<void(int)>* m_job = nullptr;
    int m_count = 0;
    int m_pending = 0;
    quint64 m_round = 0;
    bool m_stopping = false;
};

JpegEncoder::JpegEncoder(int maxStrips) : m_maxStrips(std::max(1, maxStrips))
{
    m_strips.push_back(std::make_unique<Strip>());
}

JpegEncoder::~JpegEncoder() = default;

int JpegEncoder::defaultMaxStrips()
{
    return int(std::clamp(std::thread::hardware_concurrency(), 1U, 4U));
}

QSize JpegEncoder::fittedSize(int width, int height, int maxDimension)
{
    const int longer = std::max(width, height);
    if (maxDimension <= 0 || longer <= maxDimension) {
        return QSize(width, height);
    }
    const double factor = double(maxDimension) / longer;
    return QSize(std::max(1, int(std::lround(width * factor))), std::max(1, int(std::lround(height * factor))));
}

int JpegEncoder::qualityPercent(double quality)
{
    if (!std::isfinite(quality)) {
        return 80;
    }
    const double percent = quality <= 1.0 ? quality * 100.0 : quality;
    return std::clamp(int(std::lround(percent)), 1, 100);
}

bool JpegEncoder::compress(Strip& strip, const uchar* bits, int width, int stride, int rows, int quality)
{
    strip.ok = false;
    // One buffer large enough for any picture of this size.
    if (!strip.handle || !strip.reserve(tjBufSize(width, rows, TJSAMP_420))) {
        return false;
    }
    strip.size = strip.capacity;
    strip.ok = tjCompress2(strip.handle, bits, width, stride, rows, TJPF_BGRX, &strip.buffer, &strip.size,
                           TJSAMP_420, quality, encodeFlags) == 0;
    return strip.ok;
}

std::optional<QByteArray> JpegEncoder::encodeInStrips(const uchar* bits, int width, int stride, int height,
                                                      int quality)
{
    if (m_maxStrips < 2 || height < minStripedRows || qint64(width) * height < minStripedPixels) {
        return std::nullopt;
    }
    const int mcuRows = ceilDiv(height, mcuSize);
    const int wanted = std::min(m_maxStrips, mcuRows / minStripMcuRows);
    if (wanted < 2) {
        return std::nullopt;
    }
    const int stripRows = ceilDiv(mcuRows, wanted) * mcuSize;
    const int count = ceilDiv(height, stripRows);
    // A restart interval is a 16-bit count of MCUs.
    if (qint64(stripRows / mcuSize) * ceilDiv(width, mcuSize) > 0xFFFF) {
        return std::nullopt;
    }
    if (!ensurePool(count - 1)) {
        // No threads to be had: the one-piece encode still works.
        return std::nullopt;
    }
    while (int(m_strips.size()) < count) {
        m_strips.push_back(std::make_unique<Strip>());
    }
    const std::function<void(int)> job = [&](int i) {
        const int top = i * stripRows;
        compress(*m_strips[std::size_t(i)], bits + qsizetype(top) * stride, width, stride,
                 std::min(stripRows, height - top), quality);
    };
    m_pool->run(count, job);
    QList<QByteArrayView> pieces;
    pieces.reserve(count);
    for (int i = 0; i < count; ++i) {
        const Strip& strip = *m_strips[std::size_t(i)];
        if (!strip.ok) {
            return std::nullopt;
        }
        pieces.append(strip.bytes());
    }
    return stitchJpegStrips(pieces);
}

bool JpegEncoder::ensurePool(int threads)
{
    if (m_pool && m_pool->threads() >= threads) {
        return true;
    }
    try {
        m_pool.reset();
        m_pool = std::make_unique<StripPool>(m_maxStrips - 1);
    } catch (const std::system_error&) {
        m_pool.reset();
    }
    return m_pool != nullptr;
}

/// How encodeChanged() cuts a picture: restart intervals of `mcus` MCUs,
/// `width` pixels (the last of a row may have fewer), one MCU row high.
struct JpegEncoder::Grid {
    QSize size;
    int width = 0;
    int mcus = 0;
    int columns = 0;
    int bands = 0;

    explicit Grid(QSize picture)
        : size(picture), width(intervalWidth(picture.width())), mcus(width / mcuSize),
          columns(ceilDiv(picture.width(), width)), bands(ceilDiv(picture.height(), intervalRows))
    {
    }
    int count() const { return columns * bands; }
    /// The pixels of columns [first, end) of bands [top, bottom).
    QRect area(int first, int end, int top, int bottom) const
    {
        return QRect(QPoint(first * width, top * intervalRows),
                     QPoint(std::min(end * width, size.width()) - 1,
                            std::min(bottom * intervalRows, size.height()) - 1));
    }
};

/// Bands [top, bottom), each encoded as one picture for each of the runs of
/// columns [runFrom, runTo) of the encoder's list, which all its bands share.
struct JpegEncoder::Job {
    int top = 0;
    int bottom = 0;
    std::size_t runFrom = 0;
    std::size_t runTo = 0;
    int intervals = 0;
};

int JpegEncoder::intervalWidth(int width)
{
    const int mcusPerRow = ceilDiv(std::max(width, 1), mcuSize);
    constexpr int nearest = 15;
    int best = 0;
    for (int mcus = 8; mcus <= std::min(45, mcusPerRow); ++mcus) {
        if (mcusPerRow % mcus == 0 && (best == 0 || std::abs(mcus - nearest) < std::abs(best - nearest))) {
            best = mcus;
        }
    }
    return (best ? best : mcusPerRow) * mcuSize;
}

bool JpegEncoder::keepIntervals(const Grid& grid, const Job& job, QByteArrayView jpeg, std::vector<qsizetype>& starts,
                                std::vector<qsizetype>& ends, int first, int end)
{
    const std::optional<JpegBaselineLayout> layout = readJpegBaselineLayout(jpeg);
    const QRect area = grid.area(first, end, job.top, job.bottom);
    if (!layout || layout->width != area.width() || layout->height != area.height() ||
        layout->restartInterval != grid.mcus || layout->sampling != std::array{0x22, 0x11, 0x11} ||
        !findRestartIntervals(jpeg, layout->dataAt, (end - first) * (job.bottom - job.top), starts, ends)) {
        return false;
    }
    {
        const QByteArrayView head = jpeg.first(layout->dataAt);
        const std::lock_guard lock(m_headMutex);
        if (m_keptHead.isEmpty()) {
            m_keptHead = head.toByteArray();
            m_keptHeightAt = layout->heightAt;
        } else if (layout->heightAt != m_keptHeightAt || !sameHeaderExcept(head, m_keptHead, m_keptHeightAt, 4)) {
            return false;
        }
    }
    std::size_t at = 0;
    for (int band = job.top; band < job.bottom; ++band) {
        for (int column = first; column < end; ++column, ++at) {
            std::vector<char>& kept = m_kept[std::size_t(band * grid.columns + column)];
            kept.assign(jpeg.data() + starts[at], jpeg.data() + ends[at]);
        }
    }
    return true;
}

bool JpegEncoder::encodeJobs(const GrabbedImage& picture, const Grid& grid, const std::vector<Job>& jobs, int quality,
                             const std::function<void(int, int)>& prepare)
{
    int total = 0;
    for (const Job& job : jobs) {
        total += job.intervals;
    }
    // A few intervals are quicker on this thread than handed off.
    constexpr int minMcusPerThread = 960;
    if (jobs.empty()) {
        return true;
    }
    const int threadsWanted = std::clamp(total * grid.mcus / minMcusPerThread, 1, m_maxStrips);
    int threads = std::min(threadsWanted, int(jobs.size()));
    if (threads > 1 && !ensurePool(threads - 1)) {
        threads = 1;
    }
    while (int(m_strips.size()) < threads) {
        m_strips.push_back(std::make_unique<Strip>());
    }
    // Each thread takes a run of neighbouring jobs, about as many intervals
    // as the others, with its own compressor.
    std::vector<int> firstJob(std::size_t(threads) + 1, int(jobs.size()));
    firstJob[0] = 0;
    int before = 0;
    for (int i = 0, t = 1; i < int(jobs.size()); ++i) {
        while (t < threads && qint64(before) * threads >= qint64(total) * t) {
            firstJob[std::size_t(t++)] = i;
        }
        before += jobs[std::size_t(i)].intervals;
    }
    std::vector<char> failed(std::size_t(threads), 0);
    const std::function<void(int)> work = [&](int t) {
        Strip& strip = *m_strips[std::size_t(t)];
        if (!strip.tiles) {
            strip.tiles = std::make_unique<JpegTileCompressor>();
        }
        for (int i = firstJob[std::size_t(t)]; i < firstJob[std::size_t(t) + 1]; ++i) {
            const Job& job = jobs[std::size_t(i)];
            if (prepare) {
                // Made here, so the rows are still in this core's cache
                // when they are encoded.
                prepare(job.top * intervalRows, std::min(job.bottom * intervalRows, grid.size.height()));
            }
            for (std::size_t r = job.runFrom; r < job.runTo; ++r) {
                const auto [first, end] = m_runs[r];
                if (!strip.tiles->compress(picture, grid.area(first, end, job.top, job.bottom), quality, grid.mcus) ||
                    !keepIntervals(grid, job, strip.tiles->bytes(), strip.starts, strip.ends, first, end)) {
                    failed[std::size_t(t)] = 1;
                    return;
                }
            }
        }
    };
    if (threads > 1) {
        m_pool->run(threads, work);
    } else {
        work(0);
    }
    if (std::any_of(failed.begin(), failed.end(), [](char f) { return f != 0; })) {
        return false;
    }
    m_lastEncodedIntervals = total;
    return true;
}

void JpegEncoder::forgetIntervals()
{
    m_kept.clear();
    m_keptHead.clear();
    m_lastJoined = QByteArray();
    m_joinedAt.clear();
}

std::optional<QByteArray> JpegEncoder::joinKeptIntervals(const Grid& grid)
{
    if (m_keptHead.isEmpty() || int(m_kept.size()) != grid.count()) {
        return std::nullopt;
    }
    qsizetype size = m_keptHead.size() + 2 * qsizetype(m_kept.size());
    for (const std::vector<char>& kept : m_kept) {
        size += qsizetype(kept.size());
    }
    // A buffer only this encoder still holds is written over; when every
    // one is held (viewers still sending it), the oldest is let go.
    auto free = std::find_if(m_outputs.begin(), m_outputs.end(),
                             [](const QByteArray& output) { return output.isNull() || onlyOurs(output); });
    if (free == m_outputs.end()) {
        free = m_outputs.begin() + qsizetype(m_nextOutput);
        *free = QByteArray();
    }
    m_nextOutput = (std::size_t(free - m_outputs.begin()) + 1) % m_outputs.size();
    if (free->capacity() < size) {
        // Room for the next pictures, which differ a little in size.
        *free = QByteArray();
        free->reserve(size + size / 8);
    }
    free->resize(size);
    char* const out = free->data();
    char* at = out;
    std::memcpy(at, m_keptHead.constData(), std::size_t(m_keptHead.size()));
    putSize(at + m_keptHeightAt, grid.size);
    at += m_keptHead.size();
    // Runs of intervals no change touched, markers and all, are one copy
    // each from the last picture, which holds the same bytes at known places.
    const std::size_t count = m_kept.size();
    const bool fromLast = m_joinedAt.size() == count && !m_lastJoined.isNull();
    m_joinedAt.resize(count);
    for (std::size_t i = 0; i < count;) {
        if (fromLast && !m_touched[i]) {
            std::size_t end = i + 1;
            while (end < count && !m_touched[end]) {
                ++end;
            }
            const qsizetype from = m_joinedAt[i];
            const qsizetype to = end < count ? m_joinedAt[end] : m_lastJoined.size();
            const qsizetype shift = (at - out) - from;
            std::memcpy(at, m_lastJoined.constData() + from, std::size_t(to - from));
            for (std::size_t k = i; k < end; ++k) {
                m_joinedAt[k] += shift;
            }
            at += to - from;
            i = end;
            continue;
        }
        m_joinedAt[i] = at - out;
        std::memcpy(at, m_kept[i].data(), m_kept[i].size());
        at += m_kept[i].size();
        *at++ = char(0xFF);
        *at++ = i + 1 < count ? char(0xD0 + i % 8) : char(0xD9);
        ++i;
    }
    m_lastJoined = *free;
    return *free;
}

std::optional<EncodedFrame> JpegEncoder::encodeChanged(const GrabbedImage& image, const QRegion& changed,
                                                       int maxDimension, int quality)
{
    m_lastEncodedIntervals = 0;
    if (!image.bits || image.width <= 0 || image.height <= 0) {
        forgetIntervals();
        return std::nullopt;
    }
    const QSize source(image.width, image.height);
    const QSize target = fittedSize(image.width, image.height, maxDimension);
    // The frame header holds 16-bit sizes.
    if (target.height() > 0xFFFF || target.width() > 0xFFFF) {
        forgetIntervals();
        return encode(image, maxDimension, quality);
    }
    const Grid grid(target);
    const bool scaled = target != source;
    const int level = std::clamp(quality, 1, 100);
    // What must be made again: rows of the scaled copy (when scaled), and
    // the intervals that hold them.
    std::vector<char>& rows = m_rowsReached;
    std::vector<char>& touched = m_touched;
    touched.assign(std::size_t(grid.count()), 0);
    if (int(m_kept.size()) != grid.count() || m_keptSource != source || m_keptSize != target ||
        m_keptQuality != level) {
        m_kept.assign(std::size_t(grid.count()), {});
        m_keptHead.clear();
        m_lastJoined = QByteArray();
        m_joinedAt.clear();
        m_keptSource = source;
        m_keptSize = target;
        m_keptQuality = level;
        if (scaled && (!m_scaled || m_scaled->sourceSize() != source || m_scaled->size() != target)) {
            m_scaled = std::make_unique<ScaledPicture>(source, target);
        } else if (!scaled) {
            m_scaled.reset();
        }
        if (scaled) {
            rows.assign(std::size_t(target.height()), 1);
        }
        std::fill(touched.begin(), touched.end(), char(1));
    } else {
        if (scaled) {
            rows.assign(std::size_t(target.height()), 0);
        }
        for (const QRect& rect : changed.intersected(QRect(QPoint(0, 0), source))) {
            std::pair<int, int> reachedRows{rect.top(), rect.bottom() + 1};
            std::pair<int, int> reachedColumns{rect.left(), rect.right() + 1};
            if (scaled) {
                reachedRows = m_scaled->rowsReached(rect.top(), rect.bottom());
                reachedColumns = m_scaled->columnsReached(rect.left(), rect.right());
                std::fill(rows.begin() + reachedRows.first, rows.begin() + reachedRows.second, char(1));
            }
            if (reachedRows.first >= reachedRows.second || reachedColumns.first >= reachedColumns.second) {
                continue;
            }
            for (int band = reachedRows.first / intervalRows; band <= (reachedRows.second - 1) / intervalRows;
                 ++band) {
                const auto row = touched.begin() + qsizetype(band) * grid.columns;
                std::fill(row + reachedColumns.first / grid.width, row + (reachedColumns.second - 1) / grid.width + 1,
                          char(1));
            }
        }
    }
    // Bands with the same runs of touched intervals make one job, cut so
    // the threads can share them out.
    m_runs.clear();
    std::vector<Job> jobs;
    std::size_t lastRuns = 0;
    for (int band = 0; band < grid.bands; ++band) {
        const std::size_t runsAt = m_runs.size();
        for (int column = 0; column < grid.columns;) {
            if (!touched[std::size_t(band * grid.columns + column)]) {
                ++column;
                continue;
            }
            int end = column + 1;
            while (end < grid.columns && touched[std::size_t(band * grid.columns + end)]) {
                ++end;
            }
            m_runs.emplace_back(column, end);
            column = end;
        }
        const std::size_t runs = m_runs.size() - runsAt;
        if (runs == 0) {
            continue;
        }
        int intervals = 0;
        for (std::size_t r = runsAt; r < m_runs.size(); ++r) {
            intervals += m_runs[r].second - m_runs[r].first;
        }
        Job* last = jobs.empty() ? nullptr : &jobs.back();
        if (last && last->bottom == band && lastRuns == runs &&
            std::equal(m_runs.begin() + qsizetype(last->runFrom), m_runs.begin() + qsizetype(last->runTo),
                       m_runs.begin() + qsizetype(runsAt)) &&
            (last->intervals + intervals) * grid.mcus <= maxJobMcus) {
            m_runs.resize(runsAt);
            last->bottom = band + 1;
            last->intervals += intervals;
            continue;
        }
        jobs.push_back(Job{band, band + 1, runsAt, m_runs.size(), intervals});
        lastRuns = runs;
    }
    std::function<void(int, int)> rescale;
    if (scaled) {
        // Only the rows a change reaches; the rest of the copy is the last
        // picture's, which the change left as it was.
        rescale = [&](int top, int bottom) {
            for (int row = top; row < bottom;) {
                if (!rows[std::size_t(row)]) {
                    ++row;
                    continue;
                }
                int end = row + 1;
                while (end < bottom && rows[std::size_t(end)]) {
                    ++end;
                }
                m_scaled->scaleRows(image, row, end);
                row = end;
            }
        };
    }
    if (!encodeJobs(scaled ? m_scaled->picture() : image, grid, jobs, level, rescale)) {
        forgetIntervals();
        return std::nullopt;
    }
    const std::optional<QByteArray> jpeg = joinKeptIntervals(grid);
    if (!jpeg) {
        forgetIntervals();
        return std::nullopt;
    }
    return EncodedFrame{*jpeg, target.width(), target.height()};
}

std::optional<EncodedFrame> JpegEncoder::encode(const GrabbedImage& image, int maxDimension, int quality)
{
    if (!m_strips.front()->handle || !image.bits || image.width <= 0 || image.height <= 0) {
        return std::nullopt;
    }
    const QSize target = fittedSize(image.width, image.height, maxDimension);
    const uchar* bits = image.bits;
    int stride = image.stride;
    std::optional<ScaledPicture> scaled;
    if (target != QSize(image.width, image.height)) {
        // The filter the strip encode keeps its copy with, so both give
        // the same picture.
        scaled.emplace(QSize(image.width, image.height), target);
        scaled->scaleRows(image, 0, target.height());
        bits = scaled->picture().bits;
        stride = scaled->picture().stride;
    }
    const int level = std::clamp(quality, 1, 100);
    if (std::optional<QByteArray> striped = encodeInStrips(bits, target.width(), stride, target.height(), level)) {
        return EncodedFrame{std::move(*striped), target.width(), target.height()};
    }
    Strip& whole = *m_strips.front();
    if (!compress(whole, bits, target.width(), stride, target.height(), level)) {
        return std::nullopt;
    }
    return EncodedFrame{whole.bytes().toByteArray(), target.width(), target.height()};
}

} // namespace tessivo
