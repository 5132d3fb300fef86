#pragma once

// The bare measures the capture bench sets beside the product: a raw
// libjpeg-turbo encode, a raw XShm grab, Qt's smooth scale, and the clocks
// and medians of their samples.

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

#include <algorithm>
#include <cstddef>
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

/// Qt's smooth (area-averaging) scaler on `rows` rows `width` pixels wide
/// from `top` of a grab, to `size`.
inline QImage rawScale(const uchar* bits, int width, int stride, int top, int rows, QSize size)
{
    const QImage band(bits + qsizetype(top) * stride, width, rows, stride, QImage::Format_RGB32);
    return band.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace tessivo::bench
