// Frames of the mobile host: fetching the newest capture, uploading it to
// the relay with keep-alives and back-off, steering the capture quality by
// the upload time, and noticing when the system took the capture away.
#include "providers/android_host_provider.h"

#include "models/app_error.h"
#include "models/hosted_command_payload.h"
#include "platform/clock.h"
#include "platform/clock_timer.h"
#include "providers/desktop_host_provider_latch.h"
#include "providers/host_frame_upload.h"
#include "services/android_host_service.h"
#include "services/tessivo_bridge_service.h"
#include "utils/debug_log.h"
#include "utils/spawn.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace tessivo {

void AndroidHostProvider::ensurePreviewPolling()
{
    dropTimer(m_frameTimer);
    if (m_disposed) {
        return;
    }
    if (!m_hostState.isRunning) {
        dropTimer(m_captureStateTimer);
        return;
    }
    const auto tick = [this] { spawn(pollPreviewFrame(), u"AndroidHostProvider frame"_s); };
    m_frameTimer = startTimer(m_limits.framePollMs, tick);
    tick();
    ensureCaptureStatePolling();
}

QCoro::Task<> AndroidHostProvider::pollPreviewFrame()
{
    // One native call at a time: a tick while one waits is skipped.
    if (m_disposed || m_frameFetchBusy || !m_frameTimer) {
        co_return;
    }
    QPointer<AndroidHostProvider> self(this);
    std::optional<AndroidHostFrame> frame;
    try {
        const detail::BusyFlag busy(this, m_frameFetchBusy);
        frame = co_await m_deps.service.getLatestFrame();
    } catch (...) {
        // The next tick tries again.
        co_return;
    }
    // Polling may have ended while the call waited (capture stopped, disposal).
    if (!self || m_disposed || !m_frameTimer || !frame) {
        co_return;
    }
    const bool changed = !m_latestFrame || m_latestFrame->timestampMs != frame->timestampMs ||
                         m_latestFrame->bytes.size() != frame->bytes.size();
    m_latestFrame = frame;
    if (changed) {
        notify();
    }
    // Not awaited: LAN viewers keep getting new frames during a slow upload.
    spawn(uploadRelayFrame(*frame), u"AndroidHostProvider upload"_s);
}

QCoro::Task<> AndroidHostProvider::uploadRelayFrame(AndroidHostFrame frame)
{
    if (m_disposed || !m_localDevice || !m_hostToken || m_hostToken->isEmpty() || m_uploadBusy ||
        frame.bytes.isEmpty() || nowMs() < m_uploadRetryAt) {
        co_return;
    }
    const qint64 now = nowMs();
    const bool repeat = m_lastUploadedTimestampMs == frame.timestampMs;
    if (!repeat) {
        m_frameChangedAt = now;
    } else {
        if (!m_frameChangedAt) {
            m_frameChangedAt = now;
        }
        if (now - *m_frameChangedAt >= m_limits.keepAliveLimitMs) {
            debugPrint(tags::mobileHost, u"画面已 90 秒未更新，停止保活重传并回读采集状态"_s);
            spawn(refreshCaptureState(), u"AndroidHostProvider status read"_s);
            co_return;
        }
        if (m_lastUploadAt && now - *m_lastUploadAt < m_limits.keepAliveMs) {
            co_return;
        }
    }
    QPointer<AndroidHostProvider> self(this);
    const detail::BusyFlag busy(this, m_uploadBusy);
    // No capture epoch and no slot: the bridge's shared host client carries it.
    TessivoBridgeService::HostFrameUpload upload =
        hostFrameUpload(frame, m_localDevice->deviceId, *m_hostToken);
    std::optional<qint64> elapsed;
    std::exception_ptr failure;
    try {
        elapsed = co_await m_deps.bridge.uploadRelayPreviewFrame(std::move(upload));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || m_disposed) {
        co_return;
    }
    if (elapsed) {
        if (!repeat) {
            noteUploadDuration(*elapsed);
        }
        m_lastUploadedTimestampMs = frame.timestampMs;
        m_lastUploadAt = nowMs();
        m_uploadRetryAt = 0;
        if (m_uploadFailures > 0) {
            debugPrint(tags::mobileHost, u"中继帧上传已恢复（此前连续失败 "_s +
                                             QString::number(m_uploadFailures) + u" 次）"_s);
            m_uploadFailures = 0;
        }
        co_return;
    }
    m_uploadFailures += 1;
    m_uploadRetryAt = nowMs() + std::min(m_limits.uploadBackoffStepMs * m_uploadFailures,
                                         m_limits.uploadBackoffMaxMs);
    if (m_uploadFailures == 1 || m_uploadFailures % 25 == 0) {
        debugPrint(tags::mobileHost, u"中继帧上传失败（连续 "_s + QString::number(m_uploadFailures) +
                                         u" 次）: "_s + exceptionText(failure));
    }
}

void AndroidHostProvider::noteUploadDuration(qint64 ms)
{
    const std::optional<AdaptiveCaptureQuality::Change> change = m_quality.noteUpload(ms, nowMs());
    if (!change) {
        return;
    }
    debugPrint(tags::mobileHost, change->describe());
    // Not awaited; the capture service's answer changes nothing here.
    spawn(
        [this, quality = change->to]() -> QCoro::Task<> {
            try {
                co_await m_deps.service.setCaptureQuality(std::nullopt, quality);
            } catch (...) {
            }
        },
        u"AndroidHostProvider quality"_s);
}

QCoro::Task<bool> AndroidHostProvider::applyCaptureQualityPayload(Json payload)
{
    const std::optional<double> quality = command_payload::optionalNumber(payload, "quality");
    if (!quality) {
        co_return false;
    }
    std::optional<int> fps;
    if (const std::optional<double> rate = command_payload::optionalNumber(payload, "fps")) {
        const double whole = std::trunc(*rate);
        // Beyond int the conversion would be undefined.
        if (whole < double(std::numeric_limits<int>::min()) ||
            whole > double(std::numeric_limits<int>::max())) {
            co_return false;
        }
        fps = int(whole);
    }
    QPointer<AndroidHostProvider> self(this);
    // Passed on as the viewer sent it: the capture service owns the range.
    const bool ok = co_await m_deps.service.setCaptureQuality(fps, *quality);
    if (!self || m_disposed) {
        co_return ok;
    }
    if (ok) {
        m_quality.viewerChose(*quality, nowMs());
        notify();
    }
    co_return ok;
}

void AndroidHostProvider::ensureCaptureStatePolling()
{
    dropTimer(m_captureStateTimer);
    if (m_disposed || !m_hostState.isRunning) {
        return;
    }
    m_captureStateTimer = startTimer(m_limits.captureStateMs, [this] {
        spawn(refreshCaptureState(), u"AndroidHostProvider status read"_s);
    });
}

QCoro::Task<> AndroidHostProvider::refreshCaptureState()
{
    if (m_disposed || m_stateReadBusy) {
        co_return;
    }
    QPointer<AndroidHostProvider> self(this);
    const bool was = m_hostState.isRunning;
    AndroidHostState state;
    try {
        const detail::BusyFlag busy(this, m_stateReadBusy);
        state = co_await m_deps.service.getState();
    } catch (...) {
        if (self && !m_disposed) {
            debugPrint(tags::mobileHost,
                       u"回读采集状态失败: "_s + exceptionText(std::current_exception()));
        }
        co_return;
    }
    if (!self || m_disposed) {
        co_return;
    }
    m_hostState = state;
    if (was && !m_hostState.isRunning) {
        debugPrint(tags::mobileHost, u"原生采集已停止（投屏被回收），终止推流与广播"_s);
        dropTimer(m_frameTimer);
        m_latestFrame.reset();
        // No input or clipboard read for a share the system ended.
        dropTimer(m_commandPollTimer);
        resetRelayUploadState();
        m_error = u"屏幕采集已被系统中断，请重新开启共享"_s;
        co_await closeLanRelay(false);
        if (!self || m_disposed) {
            co_return;
        }
        dropTimer(m_captureStateTimer);
    }
    notify();
}

void AndroidHostProvider::resetRelayUploadState()
{
    m_lastUploadedTimestampMs.reset();
    m_lastUploadAt.reset();
    m_frameChangedAt.reset();
    m_quality.reset();
    m_uploadFailures = 0;
    m_uploadRetryAt = 0;
    m_commandFailures = 0;
    m_commandRetryAt = 0;
    m_deps.bridge.closeHostClient();
}

} // namespace tessivo
