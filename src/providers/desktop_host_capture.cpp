// Capture on demand: the screen is captured only while a LAN viewer or a
// relay viewer watches, and relay viewers get each new frame once.
#include "providers/desktop_host_provider.h"

#include "platform/clock.h"
#include "platform/clock_timer.h"
#include "platform/http_error.h"
#include "providers/desktop_host_provider_latch.h"
#include "providers/host_frame_upload.h"
#include "services/desktop_host_service.h"
#include "services/desktop_permission_exception.h"
#include "services/relay_frame_upload.h"
#include "services/tessivo_bridge_service.h"
#include "utils/debug_log.h"
#include "utils/spawn.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

const QString kNoFrameNotice = u"未获取到可用的桌面画面，请检查屏幕录制权限。"_s;

// Spawned detached from stopCapture(), so nothing awaits it; any failure is logged and swallowed.
QCoro::Task<> stopNativeCapture(DesktopHostService& service)
{
    try {
        co_await service.stopCapture();
    } catch (const std::exception& e) {
        debugPrint(tags::capture, u"stop failed: "_s + QString::fromUtf8(e.what()));
    } catch (...) {
        debugPrint(tags::capture, u"stop failed: unknown error"_s);
    }
}

} // namespace

int DesktopHostProvider::activeViewerCount() const
{
    const qint64 now = m_deps.clock.monotonicMs();
    // Relay viewers count only while the demand window is open: with now 5000 and
    // m_relayDemandUntil 4000, three relay viewers count as 0.
    const qint64 relay = now < m_relayDemandUntil ? m_relayViewers : 0;
    return lanViewerCount() + static_cast<int>(relay);
}

bool DesktopHostProvider::hasRelayViewer() const
{
    return m_hostingEnabled && !m_disposed && m_relayViewers > 0 &&
           m_deps.clock.monotonicMs() < m_relayDemandUntil;
}

bool DesktopHostProvider::needsCapture() const
{
    // Capture is wanted only while hosting is on, the provider is not disposed, and a LAN viewer
    // is watching or a relay window is open.
    return m_hostingEnabled && !m_disposed && (anyLanViewerWatching() || hasRelayViewer());
}

bool DesktopHostProvider::captureCurrent(int c) const
{
    // stopCapture and ensurePreviewPolling bump m_captureGeneration, so a run that resumes after
    // either finds its number c changed and stops.
    return needsCapture() && m_captureGeneration == c;
}

// --- demand polling -------------------------------------------------------------

void DesktopHostProvider::ensureDemandPolling()
{
    // Each timer is created only on the first call; later calls just trigger an immediate poll.
    if (!m_hostingEnabled || m_disposed) {
        return;
    }
    if (!m_sweepTimer) {
        m_sweepTimer = m_deps.clock.createTimer();
        connect(m_sweepTimer.get(), &ClockTimer::timeout, this, [this] {
            // Sweeping stale LAN viewers before syncing lets capture stop once the last one times
            // out.
            sweepLanViewers();
            syncCaptureDemand();
        });
        m_sweepTimer->start(m_limits.sweepMs);
    }
    if (!m_demandPollTimer) {
        m_demandPollTimer = m_deps.clock.createTimer();
        connect(m_demandPollTimer.get(), &ClockTimer::timeout, this,
                [this] { spawn(pollScreenDemand(), u"DesktopHostProvider demand poll"_s); });
        m_demandPollTimer->start(m_limits.demandPollMs);
    }
    // Polls at once rather than waiting a whole demandPollMs for the first tick.
    spawn(pollScreenDemand(), u"DesktopHostProvider demand poll"_s);
}

void DesktopHostProvider::stopDemandPolling()
{
    // Resetting the timer pointers destroys the timers, which ends their ticks.
    m_sweepTimer.reset();
    m_demandPollTimer.reset();
    clearLanSessions();
    m_relayDemandUntil = 0;
    m_relayViewers = 0;
    m_relayNotice.reset();
    stopCapture();
}

QCoro::Task<> DesktopHostProvider::pollScreenDemand()
{
    // With m_demandPollBusy set, a tick that arrives while a poll runs does nothing.
    if (!m_hostingEnabled || m_disposed || m_demandPollBusy || !m_localDevice || !m_hostToken) {
        co_return;
    }
    QPointer<DesktopHostProvider> self(this);
    const detail::BusyFlag busy(this, m_demandPollBusy);
    // The generation and token are kept, so a reply that arrives after hosting restarted or the
    // token changed is discarded.
    const int g = m_hostGeneration;
    const QString token = *m_hostToken;
    // The window counts from the send: the relay's expiry is relative to
    // when it saw the question, not to when its answer reached us.
    const qint64 started = m_deps.clock.monotonicMs();

    std::optional<HostedScreenDemand> demand;
    std::exception_ptr failure;
    try {
        demand = co_await m_deps.bridge.pollHostedScreenDemand(m_localDevice->deviceId, token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !hostCurrent(g)) {
        co_return;
    }
    if (demand) {
        if (m_hostToken != token) {
            co_return;
        }
        if (demand->captureEpoch != m_captureEpoch) {
            // Frames of the old epoch must not reach the relay under the new one.
            stopCapture();
            m_captureEpoch = demand->captureEpoch;
        }
        m_relayViewers = demand->viewers;
        // For example, started 10000, expiresInMs 8000 and maxDemandWindowMs 5000 give 15000; a
        // negative expiry clamps to 0, so the window closes at started.
        m_relayDemandUntil =
            started + std::clamp<qint64>(demand->expiresInMs, 0, m_limits.maxDemandWindowMs);
        m_relayNotice.reset();
        syncCaptureDemand();
        notify();
        co_return;
    }
    // Only an HttpError whose message contains the update text becomes a relay notice; other
    // failures are ignored, and demand is still synced because the old window may have run out.
    try {
        std::rethrow_exception(failure);
    } catch (const HttpError& e) {
        if (e.message().contains(u"需更新"_s)) {
            m_relayNotice = e.message();
            notify();
        }
    } catch (...) {
    }
    syncCaptureDemand();
}

void DesktopHostProvider::syncCaptureDemand()
{
    // Without a relay viewer the upload slot is cancelled; with one, a slot is created only if
    // none exists.
    if (!hasRelayViewer()) {
        cancelUploadSlot();
    } else if (!m_relayUpload) {
        m_relayUpload = std::make_shared<RelayFrameUpload>(m_deps.http, m_limits.uploadConnect);
    }
    if (needsCapture()) {
        // Capture is restarted when there is no frame timer or the native side no longer runs.
        if (!m_frameTimer || !m_deps.desktopHost.captureRunning()) {
            ensurePreviewPolling();
        } else if (const qint64 period = framePeriodMs();
                   m_frameTimer->isActive() && m_frameTimer->intervalMs() != period) {
            // A stopped timer is one that paced fetches stand in for; each
            // of them asks the native side for the rate in force.
            m_frameTimer->start(period);
        }
    } else if (m_frameTimer || m_deps.desktopHost.captureRunning() || m_latestFrame) {
        // Stops only when something runs or a frame is still held, so idle syncs do not repeat
        // stopCapture, which notifies and spawns a native stop each time.
        stopCapture();
    }
}

// --- capture runs -----------------------------------------------------------------

void DesktopHostProvider::ensurePreviewPolling()
{
    if (!needsCapture()) {
        return;
    }
    // Dropping the old timer and bumping the generation invalidates any start or fetch still
    // pending from the previous run.
    m_frameTimer.reset();
    m_captureGeneration += 1;
    const int c = m_captureGeneration;
    cancelUploadSlot();
    if (hasRelayViewer()) {
        m_relayUpload = std::make_shared<RelayFrameUpload>(m_deps.http, m_limits.uploadConnect);
    }
    // The start runs detached; the check below skips creating a frame timer when this run is no
    // longer current after the spawn.
    spawn(startNativeCapture(c), u"DesktopHostProvider start capture"_s);
    if (!captureCurrent(c)) {
        return;
    }
    m_frameTimer = m_deps.clock.createTimer();
    connect(m_frameTimer.get(), &ClockTimer::timeout, this,
            [this] { spawn(pollPreviewFrame(), u"DesktopHostProvider frame fetch"_s); });
    m_frameTimer->start(framePeriodMs());
    debugPrint(tags::capture, u"start viewers="_s + QString::number(activeViewerCount()) +
                                  u" generation="_s + QString::number(c));
}

QCoro::Task<> DesktopHostProvider::startNativeCapture(int c)
{
    QPointer<DesktopHostProvider> self(this);
    std::exception_ptr failure;
    try {
        co_await m_deps.desktopHost.startCapture();
    } catch (...) {
        failure = std::current_exception();
    }
    // A stale start reports nothing; only a current run's failure becomes m_error.
    if (!self || !captureCurrent(c)) {
        co_return;
    }
    if (failure) {
        m_error = formatError(failure);
        notify();
        co_return;
    }
    // The first frame is fetched at once instead of on the timer's first tick.
    co_await pollPreviewFrame();
}

QCoro::Task<> DesktopHostProvider::pollPreviewFrame()
{
    if (m_framePollBusy) {
        // Kept, not dropped: a fetch that outlasts the period would otherwise
        // cost a whole period more before the next picture.
        m_framePollMissed = true;
        co_return;
    }
    QPointer<DesktopHostProvider> self(this);
    // Remembered so that only the run that began this loop restarts the frame timer.
    const int c = m_captureGeneration;
    bool paced = false;
    do {
        m_framePollMissed = false;
        // Loops while a tick was missed during the fetch or the native side paced it, and only
        // while capture is still needed.
        paced = co_await fetchPreviewFrame();
    } while (self && (m_framePollMissed || paced) && needsCapture());
    // The timer ticks again once the native side stops pacing the fetches,
    // also when demand ran out meanwhile: it may come back before the sweep
    // stops capture, and ticks without demand fetch nothing.
    if (self && m_captureGeneration == c && m_frameTimer && !m_frameTimer->isActive()) {
        m_frameTimer->start(framePeriodMs());
    }
}

QCoro::Task<bool> DesktopHostProvider::fetchPreviewFrame()
{
    // A fetch already in flight makes this one return false without fetching.
    if (!needsCapture() || m_framePollBusy) {
        co_return false;
    }
    QPointer<DesktopHostProvider> self(this);
    // Held through the upload too: a slow uplink slows the fetches instead
    // of piling frames up.
    const detail::BusyFlag busy(this, m_framePollBusy);
    // Compared with captureCurrent after each await, so a fetch from an earlier run discards its
    // result.
    const int c = m_captureGeneration;

    DesktopHostService::CapturedFrame fetched;
    std::exception_ptr failure;
    try {
        fetched =
            co_await m_deps.desktopHost.getLatestFrame(m_limits.captureWaitMs, framePeriodMs());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !captureCurrent(c)) {
        co_return false;
    }
    // A native side that waits for the screen to change and keeps the rate
    // itself is asked again as soon as a picture comes: the frame timer
    // would only wake the loop to find this fetch still waiting.
    const std::optional<AndroidHostFrame>& frame = fetched.frame;
    // Pacing counts only when a frame came; a paced reply without a frame falls back to the timer.
    const bool paced = frame && fetched.paced;
    if (failure) {
        // The error is shown, and a permission denial is also logged; the next tick tries again.
        setError(formatError(failure));
        try {
            std::rethrow_exception(failure);
        } catch (const DesktopPermissionException& e) {
            if (e.code() == u"screen_recording_denied"_s) {
                debugPrint(tags::app, u"Screen recording denied — native cooldown active, will "
                                      u"auto-retry in ~30s."_s);
            }
        } catch (...) {
        }
        co_return false;
    }
    if (!frame) {
        // Empty replies are counted: with emptyFramesForNotice 5, the fifth resets the count and
        // shows the notice, but at most once per noFrameNoticeMs.
        m_emptyFrameCount += 1;
        if (m_emptyFrameCount >= m_limits.emptyFramesForNotice) {
            m_emptyFrameCount = 0;
            const qint64 now = m_deps.clock.monotonicMs();
            if (!m_lastNoFrameNoticeAt || now - *m_lastNoFrameNoticeAt > m_limits.noFrameNoticeMs) {
                m_lastNoFrameNoticeAt = now;
                setError(kNoFrameNotice);
                co_await refreshPermissionState();
            }
        }
        co_return false;
    }

    m_emptyFrameCount = 0;
    m_error.reset();
    // A frame counts as new when none was held or its timestamp or byte size differs; only then
    // are the LAN server and the views told.
    const bool changedFrame = !m_latestFrame || m_latestFrame->timestampMs != frame->timestampMs ||
                              m_latestFrame->bytes.size() != frame->bytes.size();
    m_latestFrame = frame;
    if (changedFrame) {
        m_lanServer->frameChanged();
        notify();
    }
    // Once frames arrive, registration is tried if the host runs but is not yet registered.
    if (!hostRegistered() && m_hostState.isRunning) {
        spawn(registerOnce(), u"DesktopHostProvider registration"_s);
    }
    // Copied before the upload await because m_latestFrame may be replaced or reset while it runs.
    const AndroidHostFrame captured = *frame;
    co_await uploadRelayFrame(captured, c);
    // True only for a paced fetch that is still current; the frame timer is stopped so the
    // pollPreviewFrame loop does the pacing and restarts the timer when it ends.
    if (!self || !paced || !captureCurrent(c)) {
        co_return false;
    }
    if (m_frameTimer) {
        m_frameTimer->stop();
    }
    co_return true;
}

QCoro::Task<> DesktopHostProvider::uploadRelayFrame(AndroidHostFrame frame, int c)
{
    // Frames are never queued: while an upload runs, a frame is skipped and a newer one is sent
    // later; an empty frame or an already uploaded timestamp is skipped, so each relay frame is
    // sent once.
    if (!captureCurrent(c) || !hasRelayViewer() || !m_relayUpload || !m_localDevice ||
        !hostRegistered() || m_uploadBusy || frame.bytes.isEmpty() ||
        m_lastUploadedTimestampMs == frame.timestampMs) {
        co_return;
    }
    QPointer<DesktopHostProvider> self(this);
    const detail::BusyFlag busy(this, m_uploadBusy);
    // Kept locally because m_relayUpload may be replaced during the await, and only the slot used
    // here is cancelled on failure.
    const std::shared_ptr<RelayFrameUpload> slot = m_relayUpload;

    TessivoBridgeService::HostFrameUpload upload =
        hostFrameUpload(frame, m_localDevice->deviceId, *m_hostToken);
    upload.captureEpoch = m_captureEpoch;
    upload.upload = slot;

    bool uploaded = false;
    try {
        co_await m_deps.bridge.uploadRelayPreviewFrame(upload);
        uploaded = true;
    } catch (...) {
    }
    if (!self) {
        co_return;
    }
    if (uploaded) {
        // Counted only while the run is current and a relay viewer remains.
        if (captureCurrent(c) && hasRelayViewer()) {
            m_uploadedFrames += 1;
            m_lastUploadedTimestampMs = frame.timestampMs;
        }
        co_return;
    }
    // A broken slot is replaced by the next demand check while viewers remain.
    slot->cancel();
    // Cleared only if it is still the current slot, so a replacement made during the upload
    // survives.
    if (m_relayUpload == slot) {
        m_relayUpload.reset();
    }
}

void DesktopHostProvider::cancelUploadSlot()
{
    if (m_relayUpload) {
        m_relayUpload->cancel();
        m_relayUpload.reset();
    }
}

void DesktopHostProvider::stopCapture()
{
    // Bumping the generation makes every pending start, fetch and upload of the old run drop its
    // result.
    m_captureGeneration += 1;
    m_frameTimer.reset();
    m_framePollMissed = false;
    cancelUploadSlot();
    m_latestFrame.reset();
    // The LAN server is told that the frame is gone.
    m_lanServer->frameChanged();
    m_lastUploadedTimestampMs.reset();
    m_emptyFrameCount = 0;
    m_error.reset();
    spawn(stopNativeCapture(m_deps.desktopHost), u"DesktopHostProvider stop capture"_s);
    debugPrint(tags::capture, u"stopped uploaded="_s + QString::number(m_uploadedFrames));
    notify();
}

// --- LAN relay ----------------------------------------------------------------------

const std::optional<QString>& DesktopHostProvider::endpoint() const
{
    return m_lanServer->endpoint();
}

int DesktopHostProvider::preferredPort() const
{
    return m_lanServer->preferredPort();
}

QCoro::Task<> DesktopHostProvider::ensureLanRelay()
{
    if (!m_hostingEnabled || m_disposed) {
        co_return;
    }
    co_await m_lanServer->ensureStarted();
}

QCoro::Task<> DesktopHostProvider::closeLanRelay(bool notifyViews)
{
    // The next LAN session starts a fresh upload history.
    m_lastUploadedTimestampMs.reset();
    co_await m_lanServer->close(notifyViews);
}

bool DesktopHostProvider::lanRelayRunning() const
{
    return m_lanServer->isRunning();
}

qint64 DesktopHostProvider::framePeriodMs() const
{
    const LanRelayOptions& lan = m_limits.lan;
    // The LAN rate is clamped before the division: rate 20 gives 1000 / 20 = 50 ms, or
    // defaultFrameRate when no LAN viewer set a rate.
    const std::optional<int> rate = m_lanServer->fastestViewerRate(m_deps.clock.monotonicMs());
    const qint64 lanPeriod =
        std::llround(1000.0 / std::clamp(rate.value_or(lan.defaultFrameRate), lan.minFrameRate,
                                         lan.maxFrameRate));
    if (!rate) {
        // With no LAN rate, a relay viewer alone sets framePollMs; with both, the shorter wins,
        // e.g. 50 ms against a framePollMs of 200 gives 50.
        return hasRelayViewer() ? m_limits.framePollMs : lanPeriod;
    }
    return hasRelayViewer() ? std::min(lanPeriod, m_limits.framePollMs) : lanPeriod;
}

qint64 DesktopHostProvider::frameIntervalMs() const
{
    // 0 when no capture run owns a frame timer.
    return m_frameTimer ? m_frameTimer->intervalMs() : 0;
}

bool DesktopHostProvider::anyLanViewerWatching() const
{
    return m_lanServer->hasWatchingViewer(m_deps.clock.monotonicMs());
}

int DesktopHostProvider::lanViewerCount() const
{
    return m_lanServer->lanViewerCount();
}

void DesktopHostProvider::sweepLanViewers()
{
    m_lanServer->sweepLanViewers(m_deps.clock.monotonicMs());
}

void DesktopHostProvider::clearLanSessions()
{
    m_lanServer->clearLanSessions();
}

} // namespace tessivo
