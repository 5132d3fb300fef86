#pragma once

// The bare measures the capture bench sets beside the product: a raw
// libjpeg-turbo encode, a raw XShm grab, a raw shrink by two thirds (with
// Qt's smooth scale as context), and the clocks and medians of their samples.

#include <QElapsedTimer>
#include <QImage>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessivo::bench {

inline double cpuClockMs(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

inline double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

/// Wall and CPU time of each sample of one kind of work.
struct Samples {
    std::vector<double> wallMs;
    std::vector<double> cpuMs;

    template<typename Work>
    void take(clockid_t cpuClock, Work work)
    {
        const double cpuStart = cpuClockMs(cpuClock);
        QElapsedTimer timer;
        timer.start();
        work();
        wallMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        cpuMs.push_back(cpuClockMs(cpuClock) - cpuStart);
    }
    double wall() const { return medianOf(wallMs); }
    double cpu() const { return medianOf(cpuMs); }
};

/// A bare single-call libjpeg-turbo encode at quality 80, 4:2:0, on this
/// thread, into a buffer for any picture up to the size it was made for.
class RawCompressor {
public:
    RawCompressor(int width, int height) : m_capacity(tjBufSize(width, height, TJSAMP_420)) {}
    RawCompressor(const RawCompressor&) = delete;
    RawCompressor& operator=(const RawCompressor&) = delete;
    ~RawCompressor()
    {
        tjFree(m_buffer);
        tjDestroy(m_handle);
    }

    /// Encodes `rows` rows `width` pixels wide from `top`: the bytes
    /// written, 0 on a failure.
    unsigned long compress(const uchar* bits, int stride, int top, int rows, int width)
    {
        unsigned long size = m_capacity;
        const bool ok = tjCompress2(m_handle, bits + qsizetype(top) * stride, width, stride, rows, TJPF_BGRX,
                                    &m_buffer, &size, TJSAMP_420, 80, TJFLAG_NOREALLOC) == 0;
        benchmark::DoNotOptimize(size);
        return ok ? size : 0;
    }

private:
    tjhandle m_handle = tjInitCompress();
    unsigned long m_capacity;
    unsigned char* m_buffer = tjAlloc(int(m_capacity));
};

/// A shared-memory image of `width` x `height` for bare XShm grabs.
struct ShmGrab {
    Display* display;
    XShmSegmentInfo shm{};
    XImage* image = nullptr;

    ShmGrab(Display* on, int width, int height) : display(on)
    {
        const int screen = DefaultScreen(display);
        image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                                nullptr, &shm, unsigned(width), unsigned(height));
        shm.shmid = shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
        shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
        XShmAttach(display, &shm);
        XSync(display, False);
        shmctl(shm.shmid, IPC_RMID, nullptr);
    }
    ~ShmGrab()
    {
        XShmDetach(display, &shm);
        XSync(display, False);
        shmdt(shm.shmaddr);
        image->data = nullptr;
        XDestroyImage(image);
    }
    ShmGrab(const ShmGrab&) = delete;
    ShmGrab& operator=(const ShmGrab&) = delete;

    const uchar* bits() const { return reinterpret_cast<const uchar*>(image->data); }
    int stride() const { return image->bytes_per_line; }
};

/// The cheapest area-averaging shrink of a 32-bit picture by two thirds
/// in both directions (1920x1080 to 1280x720), the floor's own: each
/// output pixel covers one and a half source pixels each way, so it is
/// (2a + b) / 3 or (b + 2c) / 3 of three source pixels a, b, c, rows and
/// columns alike. Writes output rows [top, bottom) of `out` (stride
/// `outStride`), from source rows that start at `bits`.
inline void rawShrinkByTwoThirds(const uchar* bits, int stride, int width, uchar* out, int outStride,
                                 int top, int bottom)
{
    // Sums of the two source rows, then of the two columns: at most 9 x
    // 255, so 16 bits hold them and (sum + 4) * 7282 >> 16 is sum / 9,
    // rounded, in 16-bit lanes.
    const int groups = width / 3;
    std::vector<std::uint16_t> column(std::size_t(width) * 4 + 8);
    for (int t = top; t < bottom; ++t) {
        const uchar* r0 = bits + qsizetype(t / 2 * 3) * stride;
        const uchar* near = t % 2 == 0 ? r0 : r0 + 2 * qsizetype(stride);
        const uchar* middle = r0 + stride;
        std::uint16_t* c = column.data();
        uchar* row = out + qsizetype(t) * outStride;
        int i = 0;
        int g = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        for (; i + 16 <= width * 4; i += 16) {
            const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(near + i));
            const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(middle + i));
            const __m128i lo = _mm_add_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(n, zero), 1), _mm_unpacklo_epi8(m, zero));
            const __m128i hi = _mm_add_epi16(_mm_slli_epi16(_mm_unpackhi_epi8(n, zero), 1), _mm_unpackhi_epi8(m, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(c + i), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(c + i + 8), hi);
        }
#endif
        for (; i < width * 4; ++i) {
            c[i] = std::uint16_t(2 * near[i] + middle[i]);
        }
#if defined(__SSE2__)
        // Six source pixels (two groups of three, two pixels a register)
        // give four: X = (p0, p3), Y = (p1, p4), Z = (p2, p5), then 2X + Y
        // and Y + 2Z.
        const __m128i four = _mm_set1_epi16(4);
        const __m128i ninth = _mm_set1_epi16(7282);
        for (; g + 2 <= groups; g += 2) {
            const __m128d a = _mm_castsi128_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + g * 12)));
            const __m128d b = _mm_castsi128_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + g * 12 + 8)));
            const __m128d d = _mm_castsi128_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + g * 12 + 16)));
            const __m128i x = _mm_castpd_si128(_mm_shuffle_pd(a, b, 2));
            const __m128i y = _mm_castpd_si128(_mm_shuffle_pd(a, d, 1));
            const __m128i z = _mm_castpd_si128(_mm_shuffle_pd(b, d, 2));
            const __m128i first = _mm_mulhi_epu16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(x, 1), y), four), ninth);
            const __m128i second = _mm_mulhi_epu16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(z, 1), y), four), ninth);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + g * 8),
                             _mm_packus_epi16(_mm_unpacklo_epi64(first, second), _mm_unpackhi_epi64(first, second)));
        }
#endif
        for (; g < groups; ++g) {
            for (int k = 0; k < 4; ++k) {
                const unsigned firstSum = 2u * c[g * 12 + k] + c[g * 12 + 4 + k];
                const unsigned secondSum = c[g * 12 + 4 + k] + 2u * c[g * 12 + 8 + k];
                row[g * 8 + k] = uchar(((firstSum + 4u) * 7282u) >> 16);
                row[g * 8 + 4 + k] = uchar(((secondSum + 4u) * 7282u) >> 16);
            }
        }
    }
}

/// Qt's smooth (area-averaging) scaler on `rows` rows `width` pixels wide
/// from `top` of a grab, to `size`.
inline QImage rawScale(const uchar* bits, int width, int stride, int top, int rows, QSize size)
{
    const QImage band(bits + qsizetype(top) * stride, width, rows, stride, QImage::Format_RGB32);
    return band.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace tessivo::bench
