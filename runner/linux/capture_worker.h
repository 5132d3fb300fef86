#pragma once

#include "linux/jpeg_encoder.h"
#include "linux/screen_grabber.h"

#include <QFuture>
#include <QPromise>
#include <QRect>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tessivo::native {

/// What to capture: an area of a display, fitted and encoded as asked.
struct CaptureRequest {
    QString displayName;
    /// The monitor selected for showing (-1: none yet); resolved on the
    /// worker's own connection so the UI thread waits on no round trip.
    int monitor = -1;
    /// Root-window pixels; when set, taken instead of the monitor.
    QRect area;
    int maxDimension = 1920;
    int quality = 80;

    bool operator==(const CaptureRequest&) const = default;
};

/// The outcome of one request.
struct CaptureResult {
    /// Empty unless the capture succeeded.
    EncodedFrame frame;
    /// The display did not answer (no X server there).
    bool displayMissing = false;
    /// The screen had not changed: `frame` is the previous picture.
    bool reused = false;
    QString error;
    bool sharedMemory = false;
    double grabMs = 0;
    double encodeMs = 0;

    bool ok() const { return !frame.jpeg.isEmpty(); }
};

/// The app's one worker thread: grabs and encodes away from the UI loop.
/// Requests and results cross as plain values; its X connection, buffers and
/// last picture belong to the thread alone. The thread starts with the first
/// request and runs until the worker is destroyed.
class CaptureWorker {
public:
    CaptureWorker() = default;
    /// Answers waiting requests with an error, then joins the thread.
    ~CaptureWorker();
    CaptureWorker(const CaptureWorker&) = delete;
    CaptureWorker& operator=(const CaptureWorker&) = delete;

    /// Queues a capture; the future finishes on the worker thread.
    QFuture<CaptureResult> capture(CaptureRequest request);
    /// Drops the connection, the buffers and the last picture (after the
    /// requests queued before it).
    void release();

private:
    struct Job {
        std::optional<CaptureRequest> request;
        QPromise<CaptureResult> promise;
    };

    void start();
    void run();
    CaptureResult perform(const CaptureRequest& request);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;

    // Touched by the worker thread only.
    std::unique_ptr<ScreenGrabber> m_grabber;
    QString m_grabberDisplay;
    std::unique_ptr<JpegEncoder> m_encoder;
    std::optional<EncodedFrame> m_lastFrame;
    CaptureRequest m_lastRequest;
    QRect m_monitorArea;
    int m_monitorFor = -2;
    std::chrono::steady_clock::time_point m_monitorReadAt;
};

} // namespace tessivo::native
