#include "media/canvas_row_shrinker.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TESSIVO_SHRINK_AVX2 1
#endif

namespace tessivo {

namespace {

constexpr int lanesPerColumn = 16; // four taps of four channels
constexpr int pairBytesPerColumn = 8; // two taps of four channels
/// Weight bits for which every weight, below 128, fits the signed bytes of
/// a byte-pair multiply-add.
constexpr int pairPrecision = 7;

#if defined(TESSIVO_SHRINK_AVX2)
// Twice the SSE2 width where the processor has it; the shrink is most of
// what the canvas adds to a decode.
const bool hasAvx2 = __builtin_cpu_supports("avx2");

/// Rows blended 32 bytes at a time; returns the bytes done.
__attribute__((target("avx2"))) size_t blendRowsAvx2(const std::uint8_t* const* sources,
                                                     const std::uint16_t* weights, int count,
                                                     size_t bytes, std::uint8_t* out, int shift)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i round = _mm256_set1_epi16(short(1 << (shift - 1)));
    const __m128i by = _mm_cvtsi32_si128(shift);
    size_t at = 0;
    for (; at + 32 <= bytes; at += 32) {
        __m256i lo = round;
        __m256i hi = round;
        for (int tap = 0; tap < count; ++tap) {
            const __m256i w = _mm256_set1_epi16(short(weights[tap]));
            const __m256i px =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sources[tap] + at));
            lo = _mm256_add_epi16(lo, _mm256_mullo_epi16(_mm256_unpacklo_epi8(px, zero), w));
            hi = _mm256_add_epi16(hi, _mm256_mullo_epi16(_mm256_unpackhi_epi8(px, zero), w));
        }
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(out + at),
            _mm256_packus_epi16(_mm256_srl_epi16(lo, by), _mm256_srl_epi16(hi, by)));
    }
    return at;
}

/// As above for weights below 128 (seven bits): the bytes of two source
/// rows interleaved, each pair multiplied and added in one step.
__attribute__((target("avx2"))) size_t blendRowPairsAvx2(const std::uint8_t* const* sources,
                                                         const std::uint16_t* weights, int count,
                                                         size_t bytes, std::uint8_t* out)
{
    const __m256i round = _mm256_set1_epi16(1 << (pairPrecision - 1));
    __m256i pairs[4];
    const int pairCount = (count + 1) / 2;
    for (int p = 0; p < pairCount; ++p) {
        const int second = 2 * p + 1 < count ? weights[2 * p + 1] : 0;
        pairs[p] = _mm256_set1_epi16(short(weights[2 * p] | (second << 8)));
    }
    size_t at = 0;
    for (; at + 32 <= bytes; at += 32) {
        __m256i lo = round;
        __m256i hi = round;
        for (int p = 0; p < pairCount; ++p) {
            const __m256i a =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sources[2 * p] + at));
            const __m256i b =
                2 * p + 1 < count
                    ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sources[2 * p + 1] + at))
                    : a;
            lo = _mm256_add_epi16(lo, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), pairs[p]));
            hi = _mm256_add_epi16(hi, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), pairs[p]));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at),
                            _mm256_packus_epi16(_mm256_srli_epi16(lo, pairPrecision),
                                                _mm256_srli_epi16(hi, pairPrecision)));
    }
    return at;
}

/// Output pixels of exactly two taps each, weights below 128: each output's
/// two source pixels are loaded together, their channels interleaved and
/// multiplied and added with the output's weights in one step. Four output
/// pixels per step; returns the pixels done.
__attribute__((target("avx2"))) int shrinkColumnPairsAvx2(const std::uint8_t* source,
                                                          const int* first,
                                                          const std::int8_t* pairWeights, int width,
                                                          std::uint8_t* out)
{
    const __m256i round = _mm256_set1_epi16(1 << (pairPrecision - 1));
    // b0 b1 g0 g1 r0 r1 x0 x1 of each output's two pixels.
    const __m256i interleave =
        _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3,
                         7, 8, 12, 9, 13, 10, 14, 11, 15);
    const auto pixels = [source, first](int i) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + size_t(first[i]) * 4));
    };
    int i = 0;
    for (; i + 3 < width; i += 4) {
        const __m128i low = _mm_unpacklo_epi64(pixels(i), pixels(i + 1));
        const __m128i high = _mm_unpacklo_epi64(pixels(i + 2), pixels(i + 3));
        const __m256i px = _mm256_shuffle_epi8(
            _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), interleave);
        const __m256i w = _mm256_loadu_si256(
            reinterpret_cast<const __m256i*>(pairWeights + size_t(i) * pairBytesPerColumn));
        const __m256i sums =
            _mm256_srli_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(px, w), round), pairPrecision);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(sums, sums), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t(i) * 4),
                         _mm256_castsi256_si128(packed));
    }
    return i;
}

__attribute__((target("avx2"))) inline __m256i loadTwo(const void* low, const void* high)
{
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(low))),
        _mm_loadu_si128(static_cast<const __m128i*>(high)), 1);
}

/// Output pixels `i` and `i + 1`, one per 128-bit half, in the low 64 bits
/// of each half as four 16-bit channels.
__attribute__((target("avx2"))) inline __m256i twoColumnsAvx2(const std::uint8_t* source,
                                                              const int* first,
                                                              const std::uint16_t* lanes, int i,
                                                              int shift)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i px = loadTwo(source + size_t(first[i]) * 4, source + size_t(first[i + 1]) * 4);
    const std::uint16_t* w = lanes + size_t(i) * lanesPerColumn;
    const __m256i wlo = loadTwo(w, w + lanesPerColumn);
    const __m256i whi = loadTwo(w + 8, w + lanesPerColumn + 8);
    __m256i sum = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(px, zero), wlo),
                                   _mm256_mullo_epi16(_mm256_unpackhi_epi8(px, zero), whi));
    sum = _mm256_add_epi16(sum, _mm256_srli_si256(sum, 8));
    return _mm256_srl_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(short(1 << (shift - 1)))),
                            _mm_cvtsi32_si128(shift));
}

/// As below when no output pixel spans more than two source pixels (a
/// shrink by at most half, 1920 to 1280 among them): half the loads and
/// multiplies. Four output pixels per step; returns the pixels done.
__attribute__((target("avx2"))) int shrinkTwoTapColumnsAvx2(const std::uint8_t* source,
                                                            const int* first,
                                                            const std::uint16_t* lanes, int width,
                                                            std::uint8_t* out, int shift)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i round = _mm256_set1_epi16(short(1 << (shift - 1)));
    const __m128i by = _mm_cvtsi32_si128(shift);
    const auto pixels = [source, first](int i) {
        return reinterpret_cast<const __m128i*>(source + size_t(first[i]) * 4);
    };
    int i = 0;
    for (; i + 3 < width; i += 4) {
        // Halves hold the source pairs of outputs (i, i + 1) and (i + 2, i + 3).
        const __m128i low = _mm_unpacklo_epi64(_mm_loadl_epi64(pixels(i)), _mm_loadl_epi64(pixels(i + 1)));
        const __m128i high =
            _mm_unpacklo_epi64(_mm_loadl_epi64(pixels(i + 2)), _mm_loadl_epi64(pixels(i + 3)));
        const __m256i px = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
        const std::uint16_t* w = lanes + size_t(i) * lanesPerColumn;
        __m256i a = _mm256_mullo_epi16(_mm256_unpacklo_epi8(px, zero),
                                       loadTwo(w, w + 2 * lanesPerColumn));
        __m256i b = _mm256_mullo_epi16(_mm256_unpackhi_epi8(px, zero),
                                       loadTwo(w + lanesPerColumn, w + 3 * lanesPerColumn));
        a = _mm256_add_epi16(a, _mm256_srli_si256(a, 8));
        b = _mm256_add_epi16(b, _mm256_srli_si256(b, 8));
        const __m256i sums =
            _mm256_srl_epi16(_mm256_add_epi16(_mm256_unpacklo_epi64(a, b), round), by);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(sums, zero), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t(i) * 4),
                         _mm256_castsi256_si128(packed));
    }
    return i;
}

/// Four output pixels per step; returns the pixels done.
__attribute__((target("avx2"))) int shrinkColumnsAvx2(const std::uint8_t* source, const int* first,
                                                      const std::uint16_t* lanes, int width,
                                                      std::uint8_t* out, int shift)
{
    const __m256i zero = _mm256_setzero_si256();
    // After packing, the halves hold (i, i + 2) and (i + 1, i + 3).
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int i = 0;
    for (; i + 3 < width; i += 4) {
        const __m256i a = twoColumnsAvx2(source, first, lanes, i, shift);
        const __m256i b = twoColumnsAvx2(source, first, lanes, i + 2, shift);
        const __m256i packed = _mm256_packus_epi16(_mm256_unpacklo_epi64(a, b), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t(i) * 4),
                         _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(packed, order)));
    }
    return i;
}

/// A plane's output samples from up to four taps each, weights below 128,
/// where every four outputs' taps lie within 16 bytes: those bytes loaded
/// at once and shuffled into each output's four. Eight outputs per step;
/// returns those done.
__attribute__((target("avx2"))) int shrinkPlaneColumnsShuffledAvx2(
    const std::uint8_t* source, const int* bases, const std::uint8_t* shuffles,
    const std::uint32_t* quads, int width, std::uint8_t* out)
{
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i round = _mm256_set1_epi32(1 << (pairPrecision - 1));
    int i = 0;
    for (; i + 7 < width; i += 8) {
        const int group = i / 4;
        const __m256i px = _mm256_shuffle_epi8(
            loadTwo(source + bases[group], source + bases[group + 1]),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shuffles + size_t(group) * 16)));
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(quads + i));
        const __m256i sums = _mm256_srli_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_maddubs_epi16(px, w), ones), round),
            pairPrecision);
        const __m256i words = _mm256_packus_epi32(sums, sums);
        const __m256i bytes = _mm256_packus_epi16(words, words);
        const int low = _mm256_cvtsi256_si32(bytes);
        const int high = _mm256_extract_epi32(bytes, 4);
        std::memcpy(out + i, &low, 4);
        std::memcpy(out + i + 4, &high, 4);
    }
    return i;
}

/// A plane's output samples from up to four taps each, weights below 128:
/// each output's four source bytes gathered as one word, multiplied and
/// added with its weights. Eight outputs per step; returns those done.
__attribute__((target("avx2"))) int shrinkPlaneColumnsAvx2(const std::uint8_t* source,
                                                           const int* first,
                                                           const std::uint32_t* quads, int width,
                                                           std::uint8_t* out)
{
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i round = _mm256_set1_epi32(1 << (pairPrecision - 1));
    int i = 0;
    for (; i + 7 < width; i += 8) {
        const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + i));
        const __m256i px = _mm256_i32gather_epi32(reinterpret_cast<const int*>(source), at, 1);
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(quads + i));
        // Each pair of weights sums to at most 128, so no pair saturates.
        const __m256i sums = _mm256_srli_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_maddubs_epi16(px, w), ones), round),
            pairPrecision);
        const __m256i words = _mm256_packus_epi32(sums, sums);
        const __m256i bytes = _mm256_packus_epi16(words, words);
        const int low = _mm256_cvtsi256_si32(bytes);
        const int high = _mm256_extract_epi32(bytes, 4);
        std::memcpy(out + i, &low, 4);
        std::memcpy(out + i + 4, &high, 4);
    }
    return i;
}
#endif

} // namespace

std::vector<CanvasRowShrinker::Taps> CanvasRowShrinker::taps(int from, int to, int shift)
{
    // Output i covers source [i * from / to, (i + 1) * from / to); in units
    // of 1 / to both ends are integers, so the overlaps are exact.
    const int one = 1 << shift;
    std::vector<Taps> result(size_t(std::max(to, 0)));
    for (int i = 0; i < to; ++i) {
        const qint64 begin = qint64(i) * from;
        const qint64 end = qint64(i + 1) * from;
        Taps& t = result[size_t(i)];
        t.first = int(begin / to);
        const int last = int((end + to - 1) / to) - 1;
        // Weights from the rounded running total, so they never go
        // negative and always sum to exactly one.
        int given = 0;
        for (int j = t.first; j <= last; ++j) {
            const qint64 upTo = std::min(end, qint64(j + 1) * to) - begin;
            const int total = int((upTo * one + from / 2) / from);
            t.weights.push_back(std::uint16_t(total - given));
            given = total;
        }
        // A sliver that rounds to nothing is not read at all.
        while (t.weights.size() > 1 && t.weights.back() == 0) {
            t.weights.pop_back();
        }
        while (t.weights.size() > 1 && t.weights.front() == 0) {
            t.weights.erase(t.weights.begin());
            ++t.first;
        }
        t.count = int(t.weights.size());
    }
    return result;
}

CanvasRowShrinker::CanvasRowShrinker(QSize from, QSize to, int channels)
    : m_from(from), m_to(to), m_channels(channels == 1 ? 1 : 4)
{
    // Seven-bit weights where every output averages at most four source
    // pixels each way (every shrink from a fast reduction to the shown
    // size): two taps then multiply and add in one step. Eight bits for
    // the long filters of tiny pictures, where each weight is small.
    const auto mostTaps = [](const std::vector<Taps>& taps) {
        int most = 1;
        for (const Taps& t : taps) {
            most = std::max(most, t.count);
        }
        return most;
    };
    for (const int shift : {pairPrecision, 8}) {
        m_shift = shift;
        m_rows = taps(from.height(), to.height(), shift);
        m_columns = taps(from.width(), to.width(), shift);
        m_maxRowTaps = mostTaps(m_rows);
        m_maxColumnTaps = mostTaps(m_columns);
        if (m_maxRowTaps <= 4 && m_maxColumnTaps <= 4) {
            break;
        }
    }
    for (const Taps& t : m_columns) {
        m_columnFirst.push_back(t.first);
    }
    if (m_channels == 1) {
        if (m_shift == pairPrecision) {
            m_columnQuads.assign(m_columns.size(), 0);
            for (size_t i = 0; i < m_columns.size(); ++i) {
                for (size_t tap = 0; tap < m_columns[i].weights.size(); ++tap) {
                    m_columnQuads[i] |= std::uint32_t(m_columns[i].weights[tap]) << (8 * tap);
                }
            }
            // Where every four outputs' taps lie within 16 bytes (a shrink by
            // up to three), gathers give way to one load and a shuffle.
            const size_t groups = (m_columns.size() + 3) / 4;
            m_columnBases.assign(groups, 0);
            m_columnShuffles.assign(groups * 16, 0x80);
            bool within = true;
            for (size_t i = 0; i < m_columns.size() && within; ++i) {
                const size_t group = i / 4;
                const int base = m_columns[group * 4].first;
                m_columnBases[group] = base;
                for (size_t tap = 0; tap < m_columns[i].weights.size(); ++tap) {
                    const int at = m_columns[i].first + int(tap) - base;
                    within = within && at < 16;
                    m_columnShuffles[i * 4 + tap] = std::uint8_t(at);
                }
            }
            if (!within) {
                m_columnBases.clear();
                m_columnShuffles.clear();
            }
        }
        return;
    }
    if (m_maxColumnTaps <= 4) {
        m_columnLanes.assign(m_columns.size() * lanesPerColumn, 0);
        for (size_t i = 0; i < m_columns.size(); ++i) {
            for (size_t tap = 0; tap < m_columns[i].weights.size(); ++tap) {
                std::fill_n(&m_columnLanes[i * lanesPerColumn + tap * 4], 4,
                            m_columns[i].weights[tap]);
            }
        }
    }
    const bool allPairs =
        std::all_of(m_columns.begin(), m_columns.end(), [](const Taps& t) { return t.count == 2; });
    if (m_shift == pairPrecision && allPairs) {
        m_columnPairs.assign(m_columns.size() * pairBytesPerColumn, 0);
        for (size_t i = 0; i < m_columns.size(); ++i) {
            for (size_t c = 0; c < 4; ++c) {
                m_columnPairs[i * pairBytesPerColumn + 2 * c] =
                    std::int8_t(m_columns[i].weights[0]);
                m_columnPairs[i * pairBytesPerColumn + 2 * c + 1] =
                    std::int8_t(m_columns[i].weights[1]);
            }
        }
    }
}

void CanvasRowShrinker::shrinkPlaneColumns(const std::uint8_t* source, std::uint8_t* out) const
{
    const int width = m_to.width();
    int i = 0;
#if defined(TESSIVO_SHRINK_AVX2)
    if (hasAvx2 && !m_columnShuffles.empty()) {
        i = shrinkPlaneColumnsShuffledAvx2(source, m_columnBases.data(), m_columnShuffles.data(),
                                           m_columnQuads.data(), width, out);
    } else if (hasAvx2 && !m_columnQuads.empty()) {
        i = shrinkPlaneColumnsAvx2(source, m_columnFirst.data(), m_columnQuads.data(), width, out);
    }
#endif
    for (; i < width; ++i) {
        const Taps& t = m_columns[size_t(i)];
        unsigned sum = 1U << (m_shift - 1);
        for (int tap = 0; tap < t.count; ++tap) {
            sum += unsigned(t.weights[size_t(tap)]) * source[t.first + tap];
        }
        out[i] = std::uint8_t(sum >> m_shift);
    }
}

void CanvasRowShrinker::shrinkColumns(const std::uint8_t* source, std::uint8_t* out) const
{
    const int width = m_to.width();
    if (width == m_from.width()) {
        std::memcpy(out, source, size_t(width) * size_t(m_channels));
        return;
    }
    if (m_channels == 1) {
        shrinkPlaneColumns(source, out);
        return;
    }
#if defined(__SSE2__)
    if (!m_columnLanes.empty()) {
        // Four source pixels from the first tap, widened to 16 bits, times
        // their weights (zero past the last tap); the two halves add up to
        // the output pixel. Two outputs are packed per store.
        const __m128i zero = _mm_setzero_si128();
        const __m128i round = _mm_set1_epi16(short(1 << (m_shift - 1)));
        const __m128i by = _mm_cvtsi32_si128(m_shift);
        const auto pixel = [&](int i) {
            const __m128i* lanes = reinterpret_cast<const __m128i*>(&m_columnLanes[size_t(i) * lanesPerColumn]);
            const __m128i px = _mm_loadu_si128(
                reinterpret_cast<const __m128i*>(source + size_t(m_columns[size_t(i)].first) * 4));
            __m128i sum = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(px, zero), _mm_loadu_si128(lanes)),
                                        _mm_mullo_epi16(_mm_unpackhi_epi8(px, zero), _mm_loadu_si128(lanes + 1)));
            sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 8));
            return _mm_srl_epi16(_mm_add_epi16(sum, round), by);
        };
        int i = 0;
#if defined(TESSIVO_SHRINK_AVX2)
        if (hasAvx2 && !m_columnPairs.empty()) {
            i = shrinkColumnPairsAvx2(source, m_columnFirst.data(), m_columnPairs.data(), width,
                                      out);
        } else if (hasAvx2) {
            i = m_maxColumnTaps <= 2
                    ? shrinkTwoTapColumnsAvx2(source, m_columnFirst.data(), m_columnLanes.data(),
                                              width, out, m_shift)
                    : shrinkColumnsAvx2(source, m_columnFirst.data(), m_columnLanes.data(), width,
                                        out, m_shift);
        }
#endif
        for (; i + 1 < width; i += 2) {
            const __m128i two = _mm_unpacklo_epi64(pixel(i), pixel(i + 1));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + size_t(i) * 4), _mm_packus_epi16(two, zero));
        }
        if (i < width) {
            const int last = _mm_cvtsi128_si32(_mm_packus_epi16(pixel(i), zero));
            std::memcpy(out + size_t(i) * 4, &last, 4);
        }
        return;
    }
#endif
    for (int i = 0; i < width; ++i) {
        const Taps& t = m_columns[size_t(i)];
        for (int c = 0; c < 4; ++c) {
            unsigned sum = 1U << (m_shift - 1);
            for (int tap = 0; tap < t.count; ++tap) {
                sum += unsigned(t.weights[size_t(tap)]) * source[size_t(t.first + tap) * 4 + size_t(c)];
            }
            out[size_t(i) * 4 + size_t(c)] = std::uint8_t(sum >> m_shift);
        }
    }
}

void CanvasRowShrinker::shrinkRow(int row, const std::uint8_t* const* sources, std::uint8_t* out,
                                  std::uint8_t* scratch) const
{
    const Taps& t = m_rows[size_t(row)];
    if (t.count == 1) {
        shrinkColumns(sources[0], out);
        return;
    }
    // Rows first: the blended row is then filtered along, still in cache.
    const size_t bytes = rowBytes();
    std::uint8_t* blended = scratch;
    size_t at = 0;
#if defined(TESSIVO_SHRINK_AVX2)
    if (hasAvx2) {
        at = m_shift == pairPrecision
                 ? blendRowPairsAvx2(sources, t.weights.data(), t.count, bytes, blended)
                 : blendRowsAvx2(sources, t.weights.data(), t.count, bytes, blended, m_shift);
    }
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi16(short(1 << (m_shift - 1)));
    const __m128i by = _mm_cvtsi32_si128(m_shift);
    for (; at + 16 <= bytes; at += 16) {
        __m128i lo = round;
        __m128i hi = round;
        for (int tap = 0; tap < t.count; ++tap) {
            const __m128i w = _mm_set1_epi16(short(t.weights[size_t(tap)]));
            const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sources[tap] + at));
            lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(px, zero), w));
            hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(px, zero), w));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(blended + at),
                         _mm_packus_epi16(_mm_srl_epi16(lo, by), _mm_srl_epi16(hi, by)));
    }
#endif
    for (; at < bytes; ++at) {
        unsigned sum = 1U << (m_shift - 1);
        for (int tap = 0; tap < t.count; ++tap) {
            sum += unsigned(t.weights[size_t(tap)]) * sources[tap][at];
        }
        blended[at] = std::uint8_t(sum >> m_shift);
    }
    shrinkColumns(blended, out);
}

} // namespace tessivo
