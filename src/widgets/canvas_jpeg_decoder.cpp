#include "widgets/canvas_jpeg_decoder.h"

#include "widgets/canvas_row_shrinker.h"

#include <QSysInfo>

// jpeglib.h needs FILE and size_t declared first.
#include <cstdio>
#include <jpeglib.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <optional>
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

/// Where decoded rows go: straight into the picture, or through a ring of
/// a few source rows into the shrinker.
struct RowSink {
    QImage* image = nullptr;
    CanvasRowShrinker* shrinker = nullptr;
    std::uint8_t* ring = nullptr;
    size_t ringStride = 0;
    int ringRows = 0;
    const std::uint8_t** taps = nullptr;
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
        while (complete && info.output_scanline < info.output_height) {
            if (cancelled && cancelled->load(std::memory_order_relaxed)) {
                complete = false;
                break;
            }
            JSAMPROW rows[16];
            const int from = int(info.output_scanline);
            const int count = std::min(16, decoded.height() - from);
            for (int i = 0; i < count; ++i) {
                rows[i] = sink.image->scanLine(from + i);
            }
            complete = jpeg_read_scanlines(&info, rows, JDIMENSION(count)) > 0;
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
                JSAMPROW row = sink.ring + size_t(read % sink.ringRows) * sink.ringStride;
                complete = jpeg_read_scanlines(&info, &row, 1) == 1;
                ++read;
            }
            if (!complete) {
                break;
            }
            for (int i = 0; i < count; ++i) {
                sink.taps[i] = sink.ring + size_t((first + i) % sink.ringRows) * sink.ringStride;
            }
            sink.shrinker->shrinkRow(y, sink.taps, sink.image->scanLine(y));
        }
    }
    jpeg_destroy_decompress(&info);
    return complete;
}

} // namespace

CanvasJpegDecoder::CanvasJpegDecoder() = default;
CanvasJpegDecoder::~CanvasJpegDecoder() = default;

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
    RowSink sink;
    sink.image = &image;
    std::optional<CanvasRowShrinker> shrinker;
    std::vector<std::uint8_t> ring;
    std::vector<const std::uint8_t*> taps;
    if (shrink) {
        shrinker.emplace(decoded, target);
        sink.shrinker = &*shrinker;
        sink.ringRows = shrinker->maxSourceRows();
        sink.ringStride = size_t(decoded.width()) * 4 + CanvasRowShrinker::rowPadding;
        ring.assign(sink.ringStride * size_t(sink.ringRows), 0);
        taps.resize(size_t(sink.ringRows));
        sink.ring = ring.data();
        sink.taps = taps.data();
    }
    if (!decodeRows(jpeg, own, scale, decoded, decodesFast(own, target), sink, cancelled)) {
        return {};
    }
    return image;
}

} // namespace tessivo
