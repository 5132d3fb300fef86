#include "linux/capture_worker.h"

#include <QDateTime>
#include <QPromise>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace tessivo::native {

namespace {

constexpr auto monitorRefresh = std::chrono::seconds(1);

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

CaptureWorker::CaptureWorker() : m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void CaptureWorker::wakeLocked()
{
    if (m_wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(m_wakeFd, &one, sizeof one);
    }
}

CaptureWorker::~CaptureWorker()
{
    std::deque<Job> left;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        left.swap(m_jobs);
        wakeLocked();
    }
    m_wake.notify_all();
    for (Job& job : left) {
        if (job.done) {
            CaptureResult result;
            result.error = QStringLiteral("capture stopped");
            job.done(std::move(result));
        }
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_wakeFd >= 0) {
        close(m_wakeFd);
    }
}

void CaptureWorker::start()
{
    if (!m_thread.joinable()) {
        m_thread = std::thread([this] { run(); });
    }
}

QFuture<CaptureResult> CaptureWorker::capture(CaptureRequest request,
                                              std::chrono::milliseconds waitForChange,
                                              std::chrono::milliseconds minInterval)
{
    auto promise = std::make_shared<QPromise<CaptureResult>>();
    promise->start();
    QFuture<CaptureResult> future = promise->future();
    capture(
        std::move(request), waitForChange,
        [promise](CaptureResult result) {
            promise->addResult(std::move(result));
            promise->finish();
        },
        minInterval);
    return future;
}

void CaptureWorker::capture(CaptureRequest request, std::chrono::milliseconds waitForChange, Done done,
                            std::chrono::milliseconds minInterval)
{
    Job job;
    job.request = std::move(request);
    job.waitForChange = waitForChange;
    job.minInterval = minInterval;
    job.done = std::move(done);
    enqueue(std::move(job));
}

void CaptureWorker::enqueue(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        wakeLocked();
        start();
    }
    m_wake.notify_one();
}

void CaptureWorker::release()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable()) {
            return;
        }
    }
    enqueue(Job());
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
            // Only what is queued from now on ends this job's wait.
            std::uint64_t count = 0;
            if (m_wakeFd >= 0 && m_jobs.empty()) {
                [[maybe_unused]] const ssize_t got = read(m_wakeFd, &count, sizeof count);
            }
        }
        if (job.request) {
            CaptureResult result = perform(job);
            if (job.done) {
                job.done(std::move(result));
            }
        } else {
            m_grabber.reset();
            m_lastFrame.reset();
            m_nextReadAt.reset();
            m_monitorFor = -2;
        }
    }
    m_grabber.reset();
    m_encoder.reset();
}

void CaptureWorker::sleepUntil(std::chrono::steady_clock::time_point until) const
{
    pollfd wake{m_wakeFd, POLLIN, 0};
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_wakeFd < 0) {
            return;
        }
        if (poll(&wake, 1, int(left.count())) > 0) {
            return;
        }
    }
}

CaptureResult CaptureWorker::perform(const Job& job)
{
    const CaptureRequest& request = *job.request;
    const std::chrono::milliseconds waitForChange = job.waitForChange;
    CaptureResult result;
    if (!m_grabber || m_grabberDisplay != request.displayName) {
        m_lastFrame.reset();
        m_grabber = ScreenGrabber::open(request.displayName, &result.error);
        m_monitorFor = -2;
        m_screenChangesSeen = 0;
        m_grabberDisplay = request.displayName;
        if (!m_grabber) {
            result.displayMissing = true;
            return result;
        }
    }
    if (!m_encoder) {
        m_encoder = std::make_unique<JpegEncoder>();
    }
    if (waitForChange.count() > 0 && m_lastFrame && m_lastRequest == request) {
        m_grabber->waitForDamage(waitForChange, m_wakeFd);
    }
    // The rate is kept here, so a caller that asks again at once for every
    // picture is answered when the screen changes, but not more often. Reads
    // keep to a schedule one interval apart rather than to an interval after
    // the last read: a read that came late (the change came late) does not
    // put off the ones after it, which would make every picture later than
    // its change from then on. Up to two intervals of slack let a change
    // that comes early, after one that came late, be read at once: the rate
    // holds over any few intervals, as it does for fetches on a periodic
    // timer that go again at once after a tick they missed.
    if (job.minInterval.count() > 0 && m_nextReadAt) {
        sleepUntil(*m_nextReadAt);
    }
    result.paced = waitForChange.count() > 0 && job.minInterval.count() > 0;
    const auto grabStart = std::chrono::steady_clock::now();
    if (job.minInterval.count() > 0) {
        const auto credit = grabStart - 2 * job.minInterval;
        m_nextReadAt = std::max(m_nextReadAt.value_or(credit), credit) + job.minInterval;
    }
    const int screenChanges = m_grabber->screenChanges();
    if (screenChanges != m_screenChangesSeen) {
        // A new size or layout: the monitor is found again. The grab after
        // it reads whole and says all of it changed, which makes every strip
        // of the picture anew.
        m_screenChangesSeen = screenChanges;
        m_monitorFor = -2;
    }
    QRect area = request.area;
    if (area.isEmpty()) {
        // The layout is read again on a switch, a screen change and once a
        // second, not for every frame: it costs the server more than the
        // grab itself.
        const auto now = std::chrono::steady_clock::now();
        if (m_monitorFor != request.monitor || now - m_monitorReadAt > monitorRefresh) {
            m_monitorArea = m_grabber->monitorArea(request.monitor, &m_monitorIndex);
            m_monitorFor = request.monitor;
            m_monitorReadAt = now;
        }
        area = m_monitorArea;
        result.monitorIndex = m_monitorIndex;
    }
    // Taken before the read: a change the read shows happened before it
    // ended, and the encode after it must not count as age of the picture.
    const qint64 readAt = QDateTime::currentMSecsSinceEpoch();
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
        result.capturedAtMs = m_lastCapturedAtMs;
        return result;
    }
    const auto encodeStart = std::chrono::steady_clock::now();
    // What changed is told against the grab before, which the kept strips
    // (and the kept scaled copy) show: a failure drops them.
    m_lastFrame = m_encoder->encodeChanged(*image, m_grabber->changedArea(), request.maxDimension, request.quality);
    result.encodeMs = millisecondsSince(encodeStart);
    result.encodedIntervals = m_encoder->lastEncodedIntervals();
    if (!m_lastFrame) {
        result.error = QStringLiteral("JPEG encoding failed");
        return result;
    }
    m_lastRequest = request;
    m_lastCapturedAtMs = readAt;
    result.capturedAtMs = readAt;
    result.frame = *m_lastFrame;
    return result;
}

} // namespace tessivo::native
