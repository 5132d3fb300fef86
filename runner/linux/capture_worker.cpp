#include "linux/capture_worker.h"

#include <chrono>

namespace tessivo::native {

namespace {

constexpr auto monitorRefresh = std::chrono::seconds(1);

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

CaptureWorker::~CaptureWorker()
{
    std::deque<Job> left;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        left.swap(m_jobs);
    }
    m_wake.notify_all();
    for (Job& job : left) {
        CaptureResult result;
        result.error = QStringLiteral("capture stopped");
        job.promise.addResult(result);
        job.promise.finish();
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CaptureWorker::start()
{
    if (!m_thread.joinable()) {
        m_thread = std::thread([this] { run(); });
    }
}

QFuture<CaptureResult> CaptureWorker::capture(CaptureRequest request)
{
    Job job;
    job.request = std::move(request);
    job.promise.start();
    QFuture<CaptureResult> future = job.promise.future();
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        start();
    }
    m_wake.notify_one();
    return future;
}

void CaptureWorker::release()
{
    std::lock_guard lock(m_mutex);
    if (!m_thread.joinable()) {
        return;
    }
    Job job;
    job.promise.start();
    m_jobs.push_back(std::move(job));
    m_wake.notify_one();
}

void CaptureWorker::run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping) {
                break;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        if (job.request) {
            job.promise.addResult(perform(*job.request));
        } else {
            m_grabber.reset();
            m_lastFrame.reset();
            m_monitorFor = -2;
        }
        job.promise.finish();
    }
    m_grabber.reset();
    m_encoder.reset();
}

CaptureResult CaptureWorker::perform(const CaptureRequest& request)
{
    CaptureResult result;
    if (!m_grabber || m_grabberDisplay != request.displayName) {
        m_lastFrame.reset();
        m_grabber = ScreenGrabber::open(request.displayName, &result.error);
        m_monitorFor = -2;
        m_grabberDisplay = request.displayName;
        if (!m_grabber) {
            result.displayMissing = true;
            return result;
        }
    }
    if (!m_encoder) {
        m_encoder = std::make_unique<JpegEncoder>();
    }
    const auto grabStart = std::chrono::steady_clock::now();
    QRect area = request.area;
    if (area.isEmpty()) {
        // The layout is read again on a switch and once a second, not for
        // every frame: it costs the server more than the grab itself.
        const auto now = std::chrono::steady_clock::now();
        if (m_monitorFor != request.monitor || now - m_monitorReadAt > monitorRefresh) {
            m_monitorArea = m_grabber->monitorArea(request.monitor);
            m_monitorFor = request.monitor;
            m_monitorReadAt = now;
        }
        area = m_monitorArea;
    }
    const std::optional<GrabbedImage> image = m_grabber->grab(area);
    result.grabMs = millisecondsSince(grabStart);
    result.sharedMemory = m_grabber->usesSharedMemory();
    if (!image) {
        m_lastFrame.reset();
        result.error = QStringLiteral("grab failed");
        return result;
    }
    // The grabber compares areas too, so a moved monitor is a new picture.
    if (m_lastFrame && m_grabber->unchangedSinceLastGrab() && m_lastRequest == request) {
        result.frame = *m_lastFrame;
        result.reused = true;
        return result;
    }
    const auto encodeStart = std::chrono::steady_clock::now();
    m_lastFrame = m_encoder->encode(*image, request.maxDimension, request.quality);
    result.encodeMs = millisecondsSince(encodeStart);
    if (!m_lastFrame) {
        result.error = QStringLiteral("JPEG encoding failed");
        return result;
    }
    m_lastRequest = request;
    result.frame = *m_lastFrame;
    return result;
}

} // namespace tessivo::native
