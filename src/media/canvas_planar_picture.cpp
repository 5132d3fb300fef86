// The YCbCr to RGB32 conversion of a picture's planes, where they are
// painted or as the decoder shrinks them.
#include "media/canvas_planar_picture.h"

#include "media/canvas_plane_decode.h"

#include <QSysInfo>

#include <algorithm>
#include <cstdint>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TESSIVO_PLANES_AVX2 1
#endif

namespace tessivo::canvas_planes {

namespace {

// libjpeg's YCbCr to RGB in 16-bit fixed point: the same arithmetic as its
// own conversion.
constexpr int redFromCr = 91881;    // 1.40200
constexpr int blueFromCb = 116130;  // 1.77200
constexpr int greenFromCb = -22554; // -0.34414
constexpr int greenFromCr = -46802; // -0.71414
constexpr int half = 1 << 15;

inline std::uint8_t clamped(int value)
{
    return std::uint8_t(std::clamp(value, 0, 255));
}

/// A chroma row's red, green and blue terms, from sample `from` on.
void chromaTermsFrom(const std::uint8_t* cb, const std::uint8_t* cr, int from, int count,
                     std::int16_t* red, std::int16_t* green, std::int16_t* blue)
{
    for (int x = from; x < count; ++x) {
        const int b = cb[x] - 128;
        const int r = cr[x] - 128;
        red[x] = std::int16_t((redFromCr * r + half) >> 16);
        green[x] = std::int16_t((greenFromCb * b + greenFromCr * r + half) >> 16);
        blue[x] = std::int16_t((blueFromCb * b + half) >> 16);
    }
}

void convertRowFrom(const std::uint8_t* y, const std::int16_t* const* terms, int chromaShift,
                    int from, int to, std::uint8_t* out)
{
    const bool little = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    for (int x = from; x < to; ++x) {
        const int c = x >> chromaShift;
        std::uint8_t* px = out + size_t(x) * 4;
        // RGB32 is B, G, R, 0xff in memory on little-endian machines.
        px[little ? 0 : 3] = clamped(y[x] + terms[2][c]);
        px[little ? 1 : 2] = clamped(y[x] + terms[1][c]);
        px[little ? 2 : 1] = clamped(y[x] + terms[0][c]);
        px[little ? 3 : 0] = 0xff;
    }
}

/// Chroma upsampled smoothly, as libjpeg's fancy upsampling does it: each
/// chroma column's sum of three of its nearer row and one of the farther,
/// at `sums[x + 1]`, with the ends repeated past either edge; a pixel takes
/// three of its own column's sum and one of its neighbour's on its side.
inline int smoothChroma(const std::int16_t* sums, int pixel)
{
    const int x = pixel >> 1;
    return (pixel & 1) == 0 ? (3 * sums[x + 1] + sums[x] + 8) >> 4
                            : (3 * sums[x + 1] + sums[x + 2] + 7) >> 4;
}

/// The red, green and blue terms of pixels [from, to), by pixel.
void smoothTermsFrom(const std::int16_t* cbSums, const std::int16_t* crSums, int from, int to,
                     std::int16_t* red, std::int16_t* green, std::int16_t* blue)
{
    for (int p = from; p < to; ++p) {
        const int b = smoothChroma(cbSums, p) - 128;
        const int r = smoothChroma(crSums, p) - 128;
        red[p] = std::int16_t((redFromCr * r + half) >> 16);
        green[p] = std::int16_t((greenFromCb * b + greenFromCr * r + half) >> 16);
        blue[p] = std::int16_t((blueFromCb * b + half) >> 16);
    }
}

#if defined(TESSIVO_PLANES_AVX2)
const bool hasAvx2 = __builtin_cpu_supports("avx2");

__attribute__((target("avx2"))) inline __m128i narrowed(__m256i wide)
{
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packs_epi32(wide, wide), 0x08));
}

/// Luma plus a chroma term, held to 0..255.
__attribute__((target("avx2"))) inline __m256i channelOf(__m256i luma, __m256i term)
{
    return _mm256_min_epi16(_mm256_max_epi16(_mm256_add_epi16(luma, term), _mm256_setzero_si256()),
                            _mm256_set1_epi16(255));
}

/// Eight chroma samples at a time; returns the samples done.
__attribute__((target("avx2"))) int chromaTermsAvx2(const std::uint8_t* cb, const std::uint8_t* cr,
                                                    int count, std::int16_t* red,
                                                    std::int16_t* green, std::int16_t* blue)
{
    const __m256i centre = _mm256_set1_epi32(128);
    const __m256i rounding = _mm256_set1_epi32(half);
    int x = 0;
    for (; x + 7 < count; x += 8) {
        const __m256i b = _mm256_sub_epi32(
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + x))),
            centre);
        const __m256i r = _mm256_sub_epi32(
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + x))),
            centre);
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(red + x),
            narrowed(_mm256_srai_epi32(
                _mm256_add_epi32(_mm256_mullo_epi32(r, _mm256_set1_epi32(redFromCr)), rounding),
                16)));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(blue + x),
            narrowed(_mm256_srai_epi32(
                _mm256_add_epi32(_mm256_mullo_epi32(b, _mm256_set1_epi32(blueFromCb)), rounding),
                16)));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(green + x),
            narrowed(_mm256_srai_epi32(
                _mm256_add_epi32(
                    _mm256_add_epi32(_mm256_mullo_epi32(b, _mm256_set1_epi32(greenFromCb)),
                                     _mm256_mullo_epi32(r, _mm256_set1_epi32(greenFromCr))),
                    rounding),
                16)));
    }
    return x;
}

/// Sixteen chroma columns' smooth values for their 32 pixels, in order,
/// as two vectors of 16-bit values.
__attribute__((target("avx2"))) inline void smoothChromaAvx2(const std::int16_t* sums, int x,
                                                             __m256i& first, __m256i& second)
{
    const __m256i own = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + x + 1));
    const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + x));
    const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + x + 2));
    const __m256i three = _mm256_add_epi16(own, _mm256_slli_epi16(own, 1));
    const __m256i even =
        _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(three, left), _mm256_set1_epi16(8)), 4);
    const __m256i odd = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(three, right), _mm256_set1_epi16(7)), 4);
    const __m256i low = _mm256_unpacklo_epi16(even, odd);
    const __m256i high = _mm256_unpackhi_epi16(even, odd);
    first = _mm256_permute2x128_si256(low, high, 0x20);
    second = _mm256_permute2x128_si256(low, high, 0x31);
}

/// (value * weight + 2^15) >> 16 for 16-bit values and weights, exactly.
__attribute__((target("avx2"))) inline __m256i scaledHalfUp(__m256i value, short weight)
{
    const __m256i w = _mm256_set1_epi16(weight);
    return _mm256_add_epi16(_mm256_mulhi_epi16(value, w),
                            _mm256_srli_epi16(_mm256_mullo_epi16(value, w), 15));
}

/// Sixteen pixels' terms from their centred chroma, as the scalar sums.
__attribute__((target("avx2"))) inline void pixelTermsAvx2(__m256i b, __m256i r, __m256i& red,
                                                           __m256i& green, __m256i& blue)
{
    // 1.402 = 1 + 26345 / 65536 and 1.772 = 2 - 14942 / 65536.
    const __m256i redTerm = _mm256_add_epi16(r, scaledHalfUp(r, 26345));
    const __m256i blueTerm = _mm256_add_epi16(_mm256_slli_epi16(b, 1), scaledHalfUp(b, -14942));
    // -0.71414 = -1 + 18734 / 65536: both products summed in 32 bits.
    const __m256i pair = _mm256_set1_epi32(int((18734U << 16) | std::uint16_t(greenFromCb)));
    const __m256i rounding = _mm256_set1_epi32(half);
    const __m256i low = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(b, r), pair), rounding), 16);
    const __m256i high = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(b, r), pair), rounding), 16);
    green = _mm256_sub_epi16(_mm256_packs_epi32(low, high), r);
    red = redTerm;
    blue = blueTerm;
}

/// Column sums of chroma columns [from, to) into `sums` (at x + 1), 16 at a
/// time; returns where it stopped.
__attribute__((target("avx2"))) int columnSumsAvx2(const std::uint8_t* nearSamples,
                                                   const std::uint8_t* farSamples, int from, int to,
                                                   std::int16_t* sums)
{
    int x = from;
    for (; x + 15 < to; x += 16) {
        const __m256i nearer = _mm256_cvtepu8_epi16(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(nearSamples + x)));
        const __m256i farther =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(farSamples + x)));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(sums + x + 1),
            _mm256_add_epi16(_mm256_add_epi16(nearer, _mm256_slli_epi16(nearer, 1)), farther));
    }
    return x;
}

/// Sixteen pixels of luma and their terms into RGB32 at `out`.
__attribute__((target("avx2"))) inline void
storePixelsAvx2(__m256i luma, __m256i red, __m256i green, __m256i blue, std::uint8_t* out)
{
    const __m256i blueGreen =
        _mm256_or_si256(channelOf(luma, blue), _mm256_slli_epi16(channelOf(luma, green), 8));
    const __m256i redAlpha =
        _mm256_or_si256(channelOf(luma, red), _mm256_set1_epi16(short(0xff00)));
    const __m256i low = _mm256_unpacklo_epi16(blueGreen, redAlpha);
    const __m256i high = _mm256_unpackhi_epi16(blueGreen, redAlpha);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_permute2x128_si256(low, high, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                        _mm256_permute2x128_si256(low, high, 0x31));
}

/// Pixels 32 at a time from an even `from`, chroma upsampled and converted
/// in one pass into the row's RGB32 pixels at `out`; returns where it
/// stopped.
__attribute__((target("avx2"))) int smoothConvertAvx2(const std::int16_t* cbSums,
                                                      const std::int16_t* crSums,
                                                      const std::uint8_t* y, int from, int to,
                                                      std::uint8_t* out)
{
    const __m256i centre = _mm256_set1_epi16(128);
    int p = from;
    for (; p + 31 < to; p += 32) {
        __m256i cb[2];
        __m256i cr[2];
        smoothChromaAvx2(cbSums, p / 2, cb[0], cb[1]);
        smoothChromaAvx2(crSums, p / 2, cr[0], cr[1]);
        for (int i = 0; i < 2; ++i) {
            __m256i red;
            __m256i green;
            __m256i blue;
            pixelTermsAvx2(_mm256_sub_epi16(cb[i], centre), _mm256_sub_epi16(cr[i], centre), red,
                           green, blue);
            const __m256i luma = _mm256_cvtepu8_epi16(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + p + 16 * i)));
            storePixelsAvx2(luma, red, green, blue, out + size_t(p + 16 * i) * 4);
        }
    }
    return p;
}

/// Sixteen pixels per step from `from` (the first of a chroma sample's);
/// returns where it stopped.
__attribute__((target("avx2"))) int convertRowAvx2(const std::uint8_t* y,
                                                   const std::int16_t* const* terms,
                                                   int chromaShift, int from, int to,
                                                   std::uint8_t* out)
{
    const __m256i opaque = _mm256_set1_epi16(short(0xff00));
    int x = from;
    for (; x + 15 < to; x += 16) {
        __m256i term[3];
        for (int i = 0; i < 3; ++i) {
            if (chromaShift == 1) {
                const __m128i t =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(terms[i] + x / 2));
                term[i] = _mm256_set_m128i(_mm_unpackhi_epi16(t, t), _mm_unpacklo_epi16(t, t));
            } else {
                term[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(terms[i] + x));
            }
        }
        const __m256i luma =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x)));
        const __m256i blueGreen = _mm256_or_si256(channelOf(luma, term[2]),
                                                  _mm256_slli_epi16(channelOf(luma, term[1]), 8));
        const __m256i redAlpha = _mm256_or_si256(channelOf(luma, term[0]), opaque);
        const __m256i low = _mm256_unpacklo_epi16(blueGreen, redAlpha);
        const __m256i high = _mm256_unpackhi_epi16(blueGreen, redAlpha);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + size_t(x) * 4),
                            _mm256_permute2x128_si256(low, high, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + size_t(x) * 4 + 32),
                            _mm256_permute2x128_si256(low, high, 0x31));
    }
    return x;
}
#endif

/// As `convertArea` for chroma upsampled smoothly: `chroma` is the chroma
/// planes' size.
void convertAreaSmoothly(const std::array<const std::uint8_t*, planeCount>& rows,
                         const std::array<size_t, planeCount>& strides, QSize chroma,
                         const QRect& area, std::uint8_t* out, size_t outStride)
{
    const int from = area.left();
    const int to = area.left() + area.width();
    // The chroma columns those pixels and their neighbours read.
    const int first = std::max(0, (from >> 1) - 1);
    const int last = std::min(chroma.width() - 1, ((to - 1) >> 1) + 1);
    // Sums at x + 1, with room for the wide loads past the last column.
    const size_t sumsSize = size_t(chroma.width()) + 2 + 32;
    std::vector<std::int16_t> scratch(2 * sumsSize + 3 * (size_t(to) + 32));
    std::int16_t* cbSums = scratch.data();
    std::int16_t* crSums = cbSums + sumsSize;
    std::int16_t* red = crSums + sumsSize;
    std::int16_t* green = red + to + 32;
    std::int16_t* blue = green + to + 32;
    const std::int16_t* terms[3] = {red, green, blue};
    std::uint8_t* base = out - size_t(from) * 4;
    for (int y = area.top(); y < area.top() + area.height(); ++y, base += outStride) {
        // An even row lies nearer the chroma row above, an odd one the one
        // below; past the edges the edge row stands in.
        const int nearRow = std::min(y / 2, chroma.height() - 1);
        const int farRow =
            std::clamp((y & 1) != 0 ? nearRow + 1 : nearRow - 1, 0, chroma.height() - 1);
        for (int plane = 1; plane < planeCount; ++plane) {
            const std::uint8_t* nearSamples =
                rows[size_t(plane)] + size_t(nearRow) * strides[size_t(plane)];
            const std::uint8_t* farSamples =
                rows[size_t(plane)] + size_t(farRow) * strides[size_t(plane)];
            std::int16_t* sums = plane == 1 ? cbSums : crSums;
            int x = first;
#if defined(TESSIVO_PLANES_AVX2)
            if (hasAvx2) {
                x = columnSumsAvx2(nearSamples, farSamples, x, last + 1, sums);
            }
#endif
            for (; x <= last; ++x) {
                sums[x + 1] = std::int16_t(3 * nearSamples[x] + farSamples[x]);
            }
            sums[0] = sums[1];
            sums[chroma.width() + 1] = sums[chroma.width()];
        }
        const std::uint8_t* luma = rows[0] + size_t(y) * strides[0];
        int p = from;
        if ((p & 1) != 0) {
            smoothTermsFrom(cbSums, crSums, p, p + 1, red, green, blue);
            convertRowFrom(luma, terms, 0, p, p + 1, base);
            ++p;
        }
#if defined(TESSIVO_PLANES_AVX2)
        if (hasAvx2) {
            p = smoothConvertAvx2(cbSums, crSums, luma, p, to, base);
        }
#endif
        smoothTermsFrom(cbSums, crSums, p, to, red, green, blue);
        convertRowFrom(luma, terms, 0, p, to, base);
    }
}

/// Converts `area` of a picture whose planes start at `rows` into the
/// RGB32 pixels at `out` (the area's top left), `outStride` apart.
void convertArea(const std::array<const std::uint8_t*, planeCount>& rows,
                 const std::array<size_t, planeCount>& strides, int chromaH, int chromaV,
                 const QRect& area, std::uint8_t* out, size_t outStride)
{
    const int chromaShift = chromaH == 2 ? 1 : 0;
    const int from = area.left();
    const int to = area.left() + area.width();
    const int chromaFrom = from >> chromaShift;
    const int chromaCount = ((to - 1) >> chromaShift) + 1 - chromaFrom;
    // Each chroma row's terms once, for the luma rows that share it, where
    // a chroma sample's index is its own.
    const size_t chromaEnd = size_t(chromaFrom + chromaCount);
    std::vector<std::int16_t> scratch(3 * chromaEnd);
    std::int16_t* red = scratch.data();
    std::int16_t* green = red + chromaEnd;
    std::int16_t* blue = green + chromaEnd;
    const std::int16_t* terms[3] = {red, green, blue};
    int termsOf = -1;
    // The pixels go `from` to the left of `out`.
    std::uint8_t* base = out - size_t(from) * 4;
    for (int y = area.top(); y < area.top() + area.height(); ++y, base += outStride) {
        const int chromaRow = y / chromaV;
        if (chromaRow != termsOf) {
            termsOf = chromaRow;
            const std::uint8_t* cb = rows[1] + size_t(chromaRow) * strides[1] + chromaFrom;
            const std::uint8_t* cr = rows[2] + size_t(chromaRow) * strides[2] + chromaFrom;
            int done = 0;
#if defined(TESSIVO_PLANES_AVX2)
            if (hasAvx2) {
                done = chromaTermsAvx2(cb, cr, chromaCount, red + chromaFrom, green + chromaFrom,
                                       blue + chromaFrom);
            }
#endif
            chromaTermsFrom(cb, cr, done, chromaCount, red + chromaFrom, green + chromaFrom,
                            blue + chromaFrom);
        }
        const std::uint8_t* luma = rows[0] + size_t(y) * strides[0];
        int x = from;
        if (chromaShift == 1 && (x & 1) != 0) {
            // The wide steps start on the first pixel of a chroma sample.
            convertRowFrom(luma, terms, chromaShift, x, x + 1, base);
            ++x;
        }
#if defined(TESSIVO_PLANES_AVX2)
        if (hasAvx2) {
            x = convertRowAvx2(luma, terms, chromaShift, x, to, base);
        }
#endif
        convertRowFrom(luma, terms, chromaShift, x, to, base);
    }
}

} // namespace

void convertPlanes(const std::array<const std::uint8_t*, planeCount>& rows,
                   const std::array<size_t, planeCount>& strides, int chromaH, int chromaV,
                   bool smooth, QSize chroma, const QRect& area, std::uint8_t* out,
                   size_t outStride)
{
    if (area.isEmpty()) {
        return;
    }
    if (smooth) {
        convertAreaSmoothly(rows, strides, chroma, area, out, outStride);
    } else {
        convertArea(rows, strides, chromaH, chromaV, area, out, outStride);
    }
}

} // namespace tessivo::canvas_planes

namespace tessivo {

bool CanvasPlanarPicture::convertsInto(QImage::Format format)
{
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
           format == QImage::Format_ARGB32_Premultiplied;
}

void CanvasPlanarPicture::convertInto(QImage& target, const QRect& area, QPoint at) const
{
    using namespace canvas_planes;
    if (isNull() || area.isEmpty()) {
        return;
    }
    const std::array<const std::uint8_t*, planeCount> rows{
        planes[0].constBits(), planes[1].constBits(), planes[2].constBits()};
    const std::array<size_t, planeCount> strides{size_t(planes[0].bytesPerLine()),
                                                 size_t(planes[1].bytesPerLine()),
                                                 size_t(planes[2].bytesPerLine())};
    std::uint8_t* out =
        target.bits() + size_t(at.y()) * size_t(target.bytesPerLine()) + size_t(at.x()) * 4;
    convertPlanes(rows, strides, chromaH, chromaV, smooth, planes[1].size(), area, out,
                  size_t(target.bytesPerLine()));
}

QImage CanvasPlanarPicture::toImage() const
{
    if (isNull()) {
        return {};
    }
    QImage image(size(), QImage::Format_RGB32);
    convertInto(image, image.rect(), QPoint(0, 0));
    image.setDevicePixelRatio(devicePixelRatio());
    return image;
}

} // namespace tessivo
