/*
 * A scripted viewer bridge for tests. Every call is logged with its arguments for callsOf and
 * methods(). Stops, endpoint refreshes and clipboard fetches can be held on a shared Gate until
 * the matching release method opens it, first held first released. The destructor closes and opens
 * all remaining gates, so suspended callers fail instead of hanging. Frame streams are owned by
 * the caller, while the bridge keeps non-owning handles for inspection. FakeLocalClipboard serves
 * and records local clipboard text.
 */
#include "fake_viewer_bridge.h"

#include "models/app_error.h"

#include <coroutine>
#include <stdexcept>
#include <utility>

using namespace Qt::StringLiterals;

namespace tessivo::test {

/// One held call: the waiting coroutine and what it will be given.
struct FakeViewerBridge::Gate {
    // Checked by await_ready, so a gate opened before it is awaited never suspends its caller.
    bool open = false;
    /// Opened by the bridge's end: the call fails, as over a closed channel.
    bool closed = false;
    // Empty until a coroutine awaits the gate.
    std::coroutine_handle<> waiter;
    RefreshOutcome outcome;

    void release()
    {
        open = true;
        // The handle is cleared before resuming, so a second release cannot resume the coroutine
        // twice.
        if (waiter) {
            std::exchange(waiter, {}).resume();
        }
    }

    struct Awaiter {
        std::shared_ptr<Gate> gate;
        bool await_ready() const noexcept { return gate->open; }
        void await_suspend(std::coroutine_handle<> handle) { gate->waiter = handle; }
        void await_resume() const noexcept {}
    };
};

FakeFrameStream::FakeFrameStream(QString sessionId, QString peerDeviceId)
    : m_sessionId(std::move(sessionId)), m_peerDeviceId(std::move(peerDeviceId))
{
}

FakeViewerBridge::FakeViewerBridge() = default;

FakeViewerBridge::~FakeViewerBridge()
{
    // A held call ends with the bridge, so no caller stays suspended on it.
    for (auto* held : {&m_heldRefreshes, &m_heldStops, &m_heldFetches}) {
        // Each list is emptied before its gates open, so resumed calls cannot touch a list being
        // iterated.
        for (const std::shared_ptr<Gate>& gate : std::exchange(*held, {})) {
            // Set before release so the resumed call sees it and throws.
            gate->closed = true;
            gate->release();
        }
    }
}

void FakeViewerBridge::record(const QString& method, QVariantList arguments)
{
    m_calls.append(Call{method, std::move(arguments)});
}

QList<FakeViewerBridge::Call> FakeViewerBridge::callsOf(const QString& method) const
{
    QList<Call> matching;
    for (const Call& call : m_calls) {
        if (call.method == method) {
            matching.append(call);
        }
    }
    return matching;
}

QStringList FakeViewerBridge::methods() const
{
    QStringList names;
    for (const Call& call : m_calls) {
        names.append(call.method);
    }
    return names;
}

FakeFrameStream* FakeViewerBridge::stream(int index) const
{
    // Out-of-range indexes, negative ones included, give null rather than failing.
    if (index < 0 || index >= streamCount()) {
        return nullptr;
    }
    return m_streams[static_cast<size_t>(index)].data();
}

FakeFrameStream* FakeViewerBridge::lastStream() const
{
    return m_streams.empty() ? nullptr : m_streams.back().data();
}

std::unique_ptr<FrameStream> FakeViewerBridge::watchSessionFrames(QString sessionId,
                                                                  QString peerDeviceId)
{
    record(u"watchSessionFrames"_s, {sessionId, peerDeviceId});
    // Ownership goes to the caller; the bridge keeps only a handle to the stream.
    auto stream = std::make_unique<FakeFrameStream>(sessionId, peerDeviceId);
    m_streams.emplace_back(stream.get());
    return stream;
}

QCoro::Task<> FakeViewerBridge::stopScreenViewing(QString sessionId)
{
    record(u"stopScreenViewing"_s, {sessionId});
    // Unheld stops finish at once; held ones wait for releaseStop.
    if (holdStops) {
        auto gate = std::make_shared<Gate>();
        m_heldStops.push_back(gate);
        Gate::Awaiter waiter{gate};
        co_await waiter;
    }
}

void FakeViewerBridge::releaseStop()
{
    // Releasing with nothing held is a test mistake and throws.
    if (m_heldStops.empty()) {
        throw std::logic_error("no held stop");
    }
    std::shared_ptr<Gate> gate = m_heldStops.front();
    m_heldStops.pop_front();
    gate->release();
}

QCoro::Task<PreviewResolveResult>
FakeViewerBridge::refreshSessionEndpoint(QString sessionId, QString peerDeviceId, QString password)
{
    record(u"refreshSessionEndpoint"_s, {sessionId, peerDeviceId, password});
    // Precedence: a held call takes the outcome passed to releaseRefresh, otherwise the oldest
    // queued one, otherwise defaultRefresh. With one outcome queued and no hold, the first call
    // takes it and the second gets the default.
    RefreshOutcome outcome = defaultRefresh;
    if (holdRefreshes) {
        auto gate = std::make_shared<Gate>();
        m_heldRefreshes.push_back(gate);
        Gate::Awaiter waiter{gate};
        co_await waiter;
        // Closed only by the destructor.
        if (gate->closed) {
            throw AppError(u"网络连接失败"_s, u"network"_s);
        }
        outcome = gate->outcome;
    } else if (!m_refreshQueue.empty()) {
        outcome = m_refreshQueue.front();
        m_refreshQueue.pop_front();
    }
    // An empty outcome stands for a failed refresh and throws the network AppError.
    if (!outcome) {
        throw AppError(u"网络连接失败"_s, u"network"_s);
    }
    co_return *outcome;
}

void FakeViewerBridge::releaseRefresh(RefreshOutcome outcome)
{
    if (m_heldRefreshes.empty()) {
        throw std::logic_error("no held refresh");
    }
    std::shared_ptr<Gate> gate = m_heldRefreshes.front();
    m_heldRefreshes.pop_front();
    // Stored before resuming, so the woken call reads it at once.
    gate->outcome = std::move(outcome);
    gate->release();
}

bool FakeViewerBridge::isSessionTerminated(const QString&) const
{
    // Every session id gets the same answer.
    return terminated;
}

QCoro::Task<bool> FakeViewerBridge::sendRemoteTap(QString sessionId, double x, double y)
{
    record(u"sendRemoteTap"_s, {sessionId, x, y});
    // Every input and quality call answers with inputAnswer; only the clipboard send has its own
    // answer.
    co_return inputAnswer;
}

QCoro::Task<bool> FakeViewerBridge::sendRemoteLongPress(QString sessionId, double x, double y)
{
    record(u"sendRemoteLongPress"_s, {sessionId, x, y});
    co_return inputAnswer;
}

QCoro::Task<bool> FakeViewerBridge::sendRemoteDrag(QString sessionId, double startX, double startY,
                                                   double endX, double endY)
{
    record(u"sendRemoteDrag"_s, {sessionId, startX, startY, endX, endY});
    co_return inputAnswer;
}

QCoro::Task<bool> FakeViewerBridge::sendRemoteTextInput(QString sessionId, QString text)
{
    record(u"sendRemoteTextInput"_s, {sessionId, text});
    co_return inputAnswer;
}

QCoro::Task<bool> FakeViewerBridge::sendRemoteAction(QString sessionId, QString action)
{
    record(u"sendRemoteAction"_s, {sessionId, action});
    co_return inputAnswer;
}

QCoro::Task<bool> FakeViewerBridge::sendRemoteQuality(QString sessionId, int fps, double quality)
{
    record(u"sendRemoteQuality"_s, {sessionId, fps, quality});
    co_return inputAnswer;
}

QCoro::Task<bool> FakeViewerBridge::sendRemoteClipboard(QString sessionId, QString text)
{
    record(u"sendRemoteClipboard"_s, {sessionId, text});
    co_return clipboardSendAnswer;
}

QCoro::Task<std::optional<QString>> FakeViewerBridge::fetchRemoteClipboard(QString sessionId)
{
    record(u"fetchRemoteClipboard"_s, {sessionId});
    // A held fetch, once released, still fails when clipboardFails is set.
    if (holdClipboardFetches) {
        auto gate = std::make_shared<Gate>();
        m_heldFetches.push_back(gate);
        Gate::Awaiter waiter{gate};
        co_await waiter;
        if (gate->closed) {
            throw AppError(u"网络连接失败"_s, u"network"_s);
        }
    }
    if (clipboardFails) {
        throw AppError(u"网络连接失败"_s, u"network"_s);
    }
    co_return remoteClipboard;
}

void FakeViewerBridge::releaseClipboardFetch()
{
    if (m_heldFetches.empty()) {
        throw std::logic_error("no held clipboard fetch");
    }
    std::shared_ptr<Gate> gate = m_heldFetches.front();
    m_heldFetches.pop_front();
    gate->release();
}

QCoro::Task<QStringList> FakeViewerBridge::fetchRemoteDisplays(QString sessionId)
{
    record(u"fetchRemoteDisplays"_s, {sessionId});
    // No displays set means the fetch fails with the network error.
    if (!displays) {
        throw AppError(u"网络连接失败"_s, u"network"_s);
    }
    co_return *displays;
}

std::optional<QString> FakeLocalClipboard::readText()
{
    if (fails) {
        // Lets tests make reading the local clipboard fail.
        throw std::runtime_error("clipboard unavailable");
    }
    return text;
}

void FakeLocalClipboard::writeText(const QString& text)
{
    // Each write is logged and also becomes the text the next readText returns.
    writes.append(text);
    this->text = text;
}

} // namespace tessivo::test
