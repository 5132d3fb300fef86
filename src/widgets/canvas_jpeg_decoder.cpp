#include "widgets/canvas_jpeg_decoder.h"

#include "widgets/canvas_row_shrinker.h"

#include <QSysInfo>

// jpeglib.h needs FILE and size_t declared first.
#include <cstdio>
#include <jpeglib.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <system_error>
#include <thread>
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

namespace {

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
    std::atomic<int> rows{0};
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
/// How long the shrinking thread waits for rows awake before it sleeps:
/// several bands' time, so it stays awake while the decode runs.
constexpr std::chrono::microseconds spinBeforeSleep{1000};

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
bool decodeRows(const QByteArray& jpeg, QSize own, CanvasJpegDecoder::Scale scale, QSize decoded,
                bool fast, const RowSink& sink, const std::atomic<bool>* cancelled)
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
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.constData()),
                 static_cast<unsigned long>(jpeg.size()));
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
                sink.progress->rows.store(in, std::memory_order_release);
                if (in - woken >= sink.wakeRows || in == decoded.height()) {
                    woken = in;
                    sink.progress->rows.notify_one();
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

/// Returns once `value` has moved on from `seen`. Spins first, yielding
/// the processor: while the decode runs a band comes every few tenths of a
/// millisecond, and a thread put to sleep is woken late (an idle processor
/// of a virtual machine must first be run again by its host), which after
/// an idle spell between frames made the shrink about as slow as doing it
/// after the decode. The price is the rest of a core while a picture
/// decodes. Sleeps only once the decode has stalled.
void waitForChange(const std::atomic<int>& value, int seen)
{
    const auto sleepAfter = std::chrono::steady_clock::now() + spinBeforeSleep;
    while (value.load(std::memory_order_acquire) == seen) {
        if (std::chrono::steady_clock::now() > sleepAfter) {
            value.wait(seen, std::memory_order_acquire);
            return;
        }
        std::this_thread::yield();
    }
}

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
        while (in < first + count) {
            in = job.progress->rows.load(std::memory_order_acquire);
            if (in == RowProgress::failed) {
                return false;
            }
            if (in < first + count) {
                waitForChange(job.progress->rows, in);
            }
        }
        for (int i = 0; i < count; ++i) {
            taps[size_t(i)] = job.rows + size_t(first + i) * job.rowStride;
        }
        shrinker.shrinkRow(y, taps.data(), job.out + size_t(y) * job.outStride, scratch.data());
    }
}

} // namespace

/// The thread that shrinks beside the decode. Kept between frames: a thread
/// started per frame began on the decoding thread's processor and ran only
/// when that one was taken from the decode, a few milliseconds in.
struct CanvasJpegDecoder::Helper {
    /// Bumped for each job and for the stop; `done` follows it once the
    /// job is shrunk or given up.
    std::atomic<int> posted{0};
    std::atomic<int> done{0};
    const OverlappedShrink* job = nullptr;
    bool stopping = false;
    std::thread thread;

    Helper() : thread([this] { run(); }) {}
    ~Helper()
    {
        stopping = true;
        posted.fetch_add(1, std::memory_order_release);
        posted.notify_one();
        thread.join();
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    void run()
    {
        int seen = 0;
        for (;;) {
            posted.wait(seen, std::memory_order_acquire);
            seen = posted.load(std::memory_order_acquire);
            if (stopping) {
                return;
            }
            shrinkRowsInTurn(*job);
            done.store(seen, std::memory_order_release);
            done.notify_one();
        }
    }

    /// Hands `next` over; it must stay until `finish` returns.
    void start(const OverlappedShrink& next)
    {
        job = &next;
        posted.fetch_add(1, std::memory_order_release);
        posted.notify_one();
    }

    /// Waits until the job handed over last has stopped.
    void finish()
    {
        const int expected = posted.load(std::memory_order_relaxed);
        for (int now = done.load(std::memory_order_acquire); now != expected;
             now = done.load(std::memory_order_acquire)) {
            waitForChange(done, now);
        }
    }
};

CanvasJpegDecoder::CanvasJpegDecoder(int minOverlapRows) : m_minOverlapRows(minOverlapRows) {}
CanvasJpegDecoder::~CanvasJpegDecoder() = default;

CanvasRowShrinker& CanvasJpegDecoder::shrinkerFor(QSize from, QSize to)
{
    // Its taps take a few thousand small allocations; frames keep their size.
    if (!m_shrinker || m_shrinker->from() != from || m_shrinker->to() != to) {
        m_shrinker = std::make_unique<CanvasRowShrinker>(from, to);
    }
    return *m_shrinker;
}

QImage CanvasJpegDecoder::decode(const QByteArray& jpeg, QSize own, QSize target,
                                 const std::atomic<bool>* cancelled)
{
    if (jpeg.isEmpty() || own.isEmpty()) {
        return {};
    }
    const Scale scale = scaleFor(own, target);
    const QSize decoded = decodedSize(own, target);
    if (qint64(decoded.width()) * decoded.height() * 4 > maxBytes) {
        return {};
    }
    const bool shrink = !target.isEmpty() && target.width() <= decoded.width() &&
                        target.height() <= decoded.height() && target != decoded;
    QImage image(shrink ? target : decoded, QImage::Format_RGB32);
    if (image.isNull()) {
        return {};
    }
    const bool fast = decodesFast(own, target);
    RowSink sink;
    sink.image = &image;
    if (!shrink) {
        return decodeRows(jpeg, own, scale, decoded, fast, sink, cancelled) ? image : QImage();
    }
    const CanvasRowShrinker& shrinker = shrinkerFor(decoded, target);
    if (target.height() >= m_minOverlapRows) {
        sink.rowStride = size_t(decoded.width()) * 4 + CanvasRowShrinker::rowPadding;
        const size_t bytes = sink.rowStride * size_t(decoded.height());
        if (m_rows.size() != bytes) {
            // Kept while frames keep their size: a fresh buffer of a whole
            // picture costs its page faults on every frame.
            m_rows = std::vector<std::uint8_t>(bytes, 0);
        }
        sink.rows = m_rows.data();
        RowProgress progress;
        sink.progress = &progress;
        sink.wakeRows = std::max(bandRows, decoded.height() / wakesPerPicture);
        const OverlappedShrink job{&shrinker, sink.rows,   sink.rowStride,
                                   image.bits(), size_t(image.bytesPerLine()), &progress};
        if (!m_helper) {
            try {
                m_helper = std::make_unique<Helper>();
            } catch (const std::system_error&) {
                // No second thread: the shrink follows each row below.
            }
        }
        if (m_helper) {
            m_helper->start(job);
            const bool complete = decodeRows(jpeg, own, scale, decoded, fast, sink, cancelled);
            if (complete) {
                shrinkRowsInTurn(job);
            } else {
                progress.rows.store(RowProgress::failed, std::memory_order_release);
                progress.rows.notify_one();
            }
            m_helper->finish();
            return complete ? image : QImage();
        }
        sink.rows = nullptr;
        sink.progress = nullptr;
    }
    sink.shrinker = &shrinker;
    sink.ringRows = shrinker.maxSourceRows() + 1;
    sink.ringStride = size_t(decoded.width()) * 4 + CanvasRowShrinker::rowPadding;
    std::vector<std::uint8_t> ring(sink.ringStride * size_t(sink.ringRows), 0);
    std::vector<const std::uint8_t*> taps(size_t(sink.ringRows));
    std::vector<std::uint8_t> scratch(shrinker.scratchBytes());
    sink.ring = ring.data();
    sink.taps = taps.data();
    sink.scratch = scratch.data();
    return decodeRows(jpeg, own, scale, decoded, fast, sink, cancelled) ? image : QImage();
}

} // namespace tessivo
