#pragma once

#include "linux/screen_grabber.h"
#include "media/jpeg_encoder.h"

#include <QFuture>
#include <QRect>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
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
    /// Wall-clock epoch milliseconds when the picture's pixels were read:
    /// for a reused picture, when they were read the first time.
    qint64 capturedAtMs = 0;
    /// The monitor shown, as this thread last read the layout (-1: unknown).
    int monitorIndex = -1;
    double grabMs = 0;
    double encodeMs = 0;
    /// The request asked to wait for a change and to keep an interval, and
    /// this worker did both: its caller may ask again at once.
    bool paced = false;
    /// Restart intervals of the encoded (fitted) picture made anew; the rest
    /// were spliced in from the last picture (0 for a reused one).
    int encodedIntervals = 0;

    bool ok() const { return !frame.jpeg.isEmpty(); }
};

/// The app's one worker thread: grabs and encodes away from the UI loop.
/// Requests and results cross as plain values; its X connection, buffers and
/// last picture belong to the thread alone. The thread starts with the first
/// request and runs until the worker is destroyed.
class CaptureWorker {
public:
    CaptureWorker();
    /// Answers waiting requests with an error, then joins the thread.
    ~CaptureWorker();
    CaptureWorker(const CaptureWorker&) = delete;
    CaptureWorker& operator=(const CaptureWorker&) = delete;

    /// Called once with the outcome, on the worker thread (or on the thread
    /// destroying the worker, for a request it never took).
    using Done = std::function<void(CaptureResult)>;

    /// Queues a capture; the future finishes on the worker thread. With
    /// `waitForChange`, a request for the picture it gave last waits up to
    /// that long for something to be drawn and reads the screen right then
    /// (the previous picture when nothing was); with `minInterval`, no
    /// sooner than that after the read before. A later request or a release
    /// ends either wait.
    QFuture<CaptureResult> capture(CaptureRequest request,
                                   std::chrono::milliseconds waitForChange = {},
                                   std::chrono::milliseconds minInterval = {});
    /// The same, handing the outcome to `done`: no future, so no watcher and
    /// none of its events for a caller that wakes its own thread once.
    void capture(CaptureRequest request, std::chrono::milliseconds waitForChange, Done done,
                 std::chrono::milliseconds minInterval = {});
    /// Drops the connection, the buffers and the last picture (after the
    /// requests queued before it).
    void release();

private:
    struct Job {
        std::optional<CaptureRequest> request;
        std::chrono::milliseconds waitForChange{};
        std::chrono::milliseconds minInterval{};
        Done done;
    };

    void start();
    void enqueue(Job job);
    /// Ends a wait for damage; called with the mutex held.
    void wakeLocked();
    void run();
    CaptureResult perform(const Job& job);
    /// Sleeps until `until` unless a job or the stop comes first.
    void sleepUntil(std::chrono::steady_clock::time_point until) const;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    /// Readable while a job or the stop is waiting: a wait for damage polls it.
    int m_wakeFd = -1;
    std::thread m_thread;

    // Touched by the worker thread only.
    std::unique_ptr<ScreenGrabber> m_grabber;
    QString m_grabberDisplay;
    std::unique_ptr<JpegEncoder> m_encoder;
    std::optional<EncodedFrame> m_lastFrame;
    qint64 m_lastCapturedAtMs = 0;
    CaptureRequest m_lastRequest;
    QRect m_monitorArea;
    int m_monitorIndex = -1;
    int m_monitorFor = -2;
    int m_screenChangesSeen = 0;
    std::chrono::steady_clock::time_point m_monitorReadAt;
    /// The earliest the next read of a request with an interval may start.
    std::optional<std::chrono::steady_clock::time_point> m_nextReadAt;
};

} // namespace tessivo::native
