#include "providers/session_provider.h"

#include "models/preview_resolve_result.h"
#include "platform/clock.h"
#include "platform/clock_timer.h"
#include "services/frame_stream.h"
#include "services/viewer_session_bridge.h"
#include "utils/spawn.h"

#include <QGuiApplication>
#include <QPointer>

#include <coroutine>
#include <functional>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace detail {

/// A one-shot event. Waiters resume inside set(), in the order they came;
/// the one who sets it must touch nothing afterwards.
struct StopLatch {
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;

    static std::shared_ptr<StopLatch> completed()
    {
        auto latch = std::make_shared<StopLatch>();
        latch->done = true;
        return latch;
    }

    void set()
    {
        done = true;
        for (std::coroutine_handle<> waiter : std::exchange(waiters, {})) {
            waiter.resume();
        }
    }

    struct Awaiter {
        std::shared_ptr<StopLatch> latch;
        bool await_ready() const noexcept { return latch->done; }
        void await_suspend(std::coroutine_handle<> waiter) { latch->waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };
};

} // namespace detail

using detail::StopLatch;

namespace {

/// One link of the stop chain: runs after every earlier link, so the
/// endpoint hears the stops in the order of the pauses. It holds nothing of
/// the holder, which may be gone by then.
QCoro::Task<> runStopStep(ViewerSessionBridge& bridge, std::shared_ptr<StopLatch> previous,
                          QString sessionId, std::shared_ptr<StopLatch> done)
{
    if (!previous->done) {
        StopLatch::Awaiter waiter{previous};
        co_await waiter;
    }
    try {
        co_await bridge.stopScreenViewing(sessionId);
    } catch (...) {
        // Stopping is best effort; the chain must go on.
    }
    done->set();
}

} // namespace

SessionProvider::SessionProvider(ViewerSessionBridge& bridge, Clock& clock,
                                 std::unique_ptr<LocalClipboard> clipboard,
                                 bool followApplicationState, QObject* parent)
    : QObject(parent), m_bridge(bridge), m_clock(clock), m_clipboard(std::move(clipboard)),
      m_statusText(u"未连接"_s), m_qualityPreset(u"auto"_s), m_availableMonitors{u"主显示器"_s},
      m_pendingStop(StopLatch::completed()), m_repaintTimer(clock.createTimer()),
      m_clipboardTimer(clock.createTimer())
{
    m_repaintTimer->setSingleShot(true);
    connect(m_repaintTimer.get(), &ClockTimer::timeout, this, [this] {
        m_lastRepaintAt = m_clock.monotonicMs();
        notify();
    });
    m_clipboardTimer->setSingleShot(false);
    connect(m_clipboardTimer.get(), &ClockTimer::timeout, this, [this] {
        if (m_clipboardSyncFor) {
            spawn(syncClipboard(*m_clipboardSyncFor), u"clipboard sync"_s);
        }
    });
    if (followApplicationState && qGuiApp) {
        m_lifecycleConnection = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                                        &SessionProvider::didChangeAppLifecycleState);
    }
}

SessionProvider::~SessionProvider()
{
    dispose();
}

void SessionProvider::notify()
{
    if (!m_disposed) {
        Q_EMIT changed();
    }
}

bool SessionProvider::isCurrent(const QString& sessionId) const
{
    return m_session && m_session->sessionId == sessionId;
}

bool SessionProvider::bindIsCurrent(const QString& sessionId, int generation) const
{
    return !m_disposed && m_viewing && m_bindGeneration == generation && isCurrent(sessionId);
}

void SessionProvider::setStatus(const QString& text, std::optional<SessionState> state)
{
    m_statusText = text;
    if (state && m_session) {
        m_session = m_session->copyWith(*state);
    }
}

void SessionProvider::retireSubscription()
{
    if (!m_frameSubscription) {
        return;
    }
    // Later, not now: this may run inside the stream's own signal.
    FrameStream* stream = m_frameSubscription.release();
    QObject::disconnect(stream, nullptr, this, nullptr);
    stream->cancel();
    stream->deleteLater();
}

void SessionProvider::setSession(const SessionInfo& info, std::optional<QString> accessCode)
{
    if (m_disposed) {
        return;
    }
    if (m_session) {
        spawn(pauseScreenViewing(m_session->sessionId), u"pause viewing"_s);
    }
    m_viewing = false;
    m_session = info;
    m_accessCode = std::move(accessCode);
    m_frameBytes.clear();
    m_frameWidth = 0;
    m_frameHeight = 0;
    m_remoteOnline = true;
    m_statusText = u"连接中"_s;
    m_lastLiveAt.reset();
    m_lastReconnectAt.reset();
    m_reconnectInFlight = false;
    ++m_reconnectEpoch;
    m_reconnectFailures = 0;
    m_notFoundCount = 0;
    notify();
    spawn(loadDisplays(info.sessionId), u"remote displays"_s);
}

QCoro::Task<> SessionProvider::loadDisplays(QString sessionId)
{
    const QPointer<SessionProvider> self(this);
    QStringList names;
    try {
        names = co_await m_bridge.fetchRemoteDisplays(sessionId);
    } catch (...) {
        co_return;
    }
    // A list of an earlier session says nothing about this one.
    if (!self || m_disposed || !isCurrent(sessionId) || names.isEmpty()) {
        co_return;
    }
    updateAvailableMonitors(names);
}

void SessionProvider::clearSession()
{
    if (m_disposed) {
        return;
    }
    if (m_session) {
        spawn(pauseScreenViewing(m_session->sessionId), u"pause viewing"_s);
    }
    m_viewing = false;
    m_session.reset();
    m_accessCode.reset();
    m_frameBytes.clear();
    m_frameWidth = 0;
    m_frameHeight = 0;
    m_remoteOnline = true;
    m_statusText = u"未连接"_s;
    m_lastLiveAt.reset();
    m_lastReconnectAt.reset();
    m_lastRepaintAt.reset();
    m_reconnectInFlight = false;
    ++m_reconnectEpoch;
    m_quarterTurns = 0;
    m_repaintTimer->stop();
    stopClipboardSync();
    retireSubscription();
    notify();
}

void SessionProvider::resumeScreenViewing(const QString& sessionId)
{
    if (m_disposed || !isCurrent(sessionId) || m_viewing) {
        return;
    }
    m_viewing = true;
    spawn(bindFrameStream(*m_session), u"bind frames"_s);
}

QCoro::Task<> SessionProvider::pauseScreenViewing(QString sessionId)
{
    std::shared_ptr<StopLatch> stop = m_pendingStop;
    if (isCurrent(sessionId)) {
        m_viewing = false;
        ++m_bindGeneration;
        m_repaintTimer->stop();
        m_frameBytes.clear();
        // Cancelled at once; only the stop request waits its turn.
        retireSubscription();
        auto next = std::make_shared<StopLatch>();
        spawn(runStopStep(m_bridge, stop, sessionId, next), u"stop viewing"_s);
        m_pendingStop = next;
        stop = next;
    }
    if (!stop->done) {
        StopLatch::Awaiter waiter{stop};
        co_await waiter;
    }
}

QCoro::Task<> SessionProvider::bindFrameStream(SessionInfo info)
{
    if (!m_viewing || !isCurrent(info.sessionId)) {
        co_return;
    }
    const int generation = ++m_bindGeneration;
    ++m_reconnectEpoch;
    const std::shared_ptr<StopLatch> stop = m_pendingStop;
    if (!stop->done) {
        const QPointer<SessionProvider> self(this);
        StopLatch::Awaiter waiter{stop};
        co_await waiter;
        if (!self) {
            co_return;
        }
    }
    // Checked before touching the subscription: a newer bind may own it.
    if (!bindIsCurrent(info.sessionId, generation)) {
        co_return;
    }
    retireSubscription();
    std::unique_ptr<FrameStream> stream =
        m_bridge.watchSessionFrames(info.sessionId, info.peerDeviceId);
    if (!stream) {
        co_return;
    }
    connect(stream.get(), &FrameStream::frameReceived, this,
            [this, info, generation](const std::optional<RemoteFrameData>& item) {
                handleFrame(info, generation, item);
            });
    connect(stream.get(), &FrameStream::live, this,
            [this, info, generation] { noteLive(info, generation); });
    m_frameSubscription = std::move(stream);
    m_frameSubscription->start();
}

void SessionProvider::handleFrame(const SessionInfo& info, int generation,
                                  const std::optional<RemoteFrameData>& item)
{
    if (!bindIsCurrent(info.sessionId, generation)) {
        return;
    }
    if (!item) {
        markRemoteUnavailable();
        spawn(attemptReconnect(info), u"reconnect"_s);
        return;
    }
    takeFrame(*item);
}

void SessionProvider::noteLive(const SessionInfo& info, int generation)
{
    if (bindIsCurrent(info.sessionId, generation)) {
        m_lastLiveAt = m_clock.monotonicMs();
    }
}

void SessionProvider::takeFrame(const RemoteFrameData& frame)
{
    m_frameBytes = frame.bytes;
    m_frameWidth = frame.width;
    m_frameHeight = frame.height;
    ++m_frameSerial;
    m_lastLiveAt = m_clock.monotonicMs();
    m_reconnectInFlight = false;
    ++m_reconnectEpoch;
    m_reconnectFailures = 0;
    m_notFoundCount = 0;
    const bool pictureWasLost = !m_remoteOnline;
    m_remoteOnline = true;
    m_statusText = u"在线"_s;
    m_session = m_session->copyWith(SessionState::active, frame.latencyMs, !frame.hasLatency());
    // The canvas decodes only the newest frame anyway; holding it back for
    // the other views' throttle only made it later.
    Q_EMIT frameArrived();
    notifyThrottled(pictureWasLost);
}

void SessionProvider::notifyThrottled(bool pictureWasLost)
{
    const qint64 now = m_clock.monotonicMs();
    // The clock reads whole milliseconds and the interval is rounded (60/s
    // gives 17 ms for frames 16.7 ms apart), so a gap one tick short of the
    // interval still counts as whole. With the full 17 ms every frame that
    // came a little early would push the next notifications later until one
    // frame replaced another unseen.
    const qint64 leastGapMs = m_repaintIntervalMs - 1;
    if (!pictureWasLost && m_lastRepaintAt && now - *m_lastRepaintAt < leastGapMs) {
        // Due that gap after the last notification, not a whole interval
        // after this frame, which would halve the rate; it shows whatever
        // frame is newest then.
        if (!m_repaintTimer->isActive()) {
            m_repaintTimer->start(*m_lastRepaintAt + leastGapMs - now);
        }
        return;
    }
    m_repaintTimer->stop();
    m_lastRepaintAt = now;
    notify();
}

void SessionProvider::markRemoteUnavailable()
{
    const bool offline = m_lastLiveAt && m_clock.monotonicMs() - *m_lastLiveAt > offlineAfterMs;
    m_remoteOnline = false;
    if (offline) {
        setStatus(u"已离线"_s, SessionState::disconnected);
        m_frameBytes.clear();
        m_frameWidth = 0;
        m_frameHeight = 0;
    } else {
        setStatus(u"重连中"_s, SessionState::reconnecting);
    }
    notify();
}

QCoro::Task<> SessionProvider::attemptReconnect(SessionInfo info)
{
    const QString id = info.sessionId;
    // A listener of the loss notification may already have left the session.
    if (m_disposed || !isCurrent(id)) {
        co_return;
    }
    if (m_bridge.isSessionTerminated(id)) {
        setStatus(u"已被对端断开"_s, SessionState::disconnected);
        m_reconnectInFlight = false;
        notify();
        co_return;
    }
    const qint64 now = m_clock.monotonicMs();
    if (m_reconnectInFlight ||
        (m_lastReconnectAt && now - *m_lastReconnectAt < reconnectSpacingMs)) {
        co_return;
    }
    m_reconnectInFlight = true;
    m_lastReconnectAt = now;
    const int attempt = ++m_reconnectAttempt;
    const int epoch = m_reconnectEpoch;
    const QString password = m_accessCode.value_or(QString());

    const QPointer<SessionProvider> self(this);
    std::optional<PreviewResolveResult> answer;
    try {
        const PreviewResolveResult result =
            co_await m_bridge.refreshSessionEndpoint(id, info.peerDeviceId, password);
        answer = result;
    } catch (...) {
        // Counted below.
    }
    if (!self || m_disposed) {
        co_return;
    }
    // A frame or a newer attempt may have cleared the mark already.
    // Not `auto`: a lambda's own type has no linkage, and this frame is compiled in a batch.
    const std::function<void()> finish = [this, attempt] {
        if (m_reconnectAttempt == attempt) {
            m_reconnectInFlight = false;
        }
    };
    // Frames flowed, viewing was bound again or the session changed meanwhile:
    // this answer describes a link that is no longer the one in use.
    if (!isCurrent(id) || epoch != m_reconnectEpoch) {
        finish();
        co_return;
    }
    if (!answer) {
        ++m_reconnectFailures;
        setStatus(m_reconnectFailures >= 4 && m_inForeground ? u"重连失败"_s : u"重连中"_s,
                  std::nullopt);
    } else if (m_bridge.isSessionTerminated(id)) {
        setStatus(u"已被对端断开"_s, SessionState::disconnected);
    } else if (!answer->found) {
        m_reconnectFailures = 0;
        ++m_notFoundCount;
        if (m_notFoundCount >= 3 && m_inForeground) {
            setStatus(u"设备离线"_s, SessionState::disconnected);
        } else {
            setStatus(u"重连中"_s, SessionState::reconnecting);
        }
    } else if (answer->authorized) {
        m_reconnectFailures = 0;
        m_notFoundCount = 0;
        setStatus(u"已重连，等待画面"_s, SessionState::reconnecting);
    } else {
        m_reconnectFailures = 0;
        m_notFoundCount = 0;
        setStatus(password.isEmpty() ? u"等待对端授权"_s : u"密码已变更"_s, SessionState::error);
    }
    notify();
    finish();
}

void SessionProvider::didChangeAppLifecycleState(Qt::ApplicationState state)
{
    if (m_disposed) {
        return;
    }
    if (state != Qt::ApplicationActive) {
        m_inForeground = false;
        return;
    }
    const bool cameBack = !m_inForeground;
    m_inForeground = true;
    if (!m_session) {
        return;
    }
    const qint64 now = m_clock.monotonicMs();
    const std::optional<qint64> previousLiveAt = m_lastLiveAt;
    m_lastLiveAt = now;
    m_reconnectFailures = 0;
    m_notFoundCount = 0;
    const bool stale = !previousLiveAt || now - *previousLiveAt > stalePictureMs;
    if (m_viewing && cameBack && stale && !m_bridge.isSessionTerminated(m_session->sessionId)) {
        m_statusText = u"重连中"_s;
        notify();
        spawn(bindFrameStream(*m_session), u"bind frames"_s);
    }
}

void SessionProvider::dispose()
{
    if (m_disposed) {
        return;
    }
    if (m_session) {
        spawn(pauseScreenViewing(m_session->sessionId), u"pause viewing"_s);
    }
    QObject::disconnect(m_lifecycleConnection);
    stopClipboardSync();
    m_repaintTimer->stop();
    retireSubscription();
    m_disposed = true;
}

} // namespace tessivo
