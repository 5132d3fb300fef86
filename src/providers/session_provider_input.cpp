// SessionProvider: what the viewer sends to the peer (input, quality, display
// choice) and the two-way clipboard sync.

#include "providers/session_provider.h"

#include "platform/clock_timer.h"
#include "services/viewer_session_bridge.h"
#include "utils/spawn.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

class SystemClipboard final : public SessionProvider::LocalClipboard {
public:
    std::optional<QString> readText() override
    {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard) {
            return std::nullopt;
        }
        return clipboard->text();
    }

    void writeText(const QString& text) override
    {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            clipboard->setText(text);
        }
    }
};

/// A fraction of the frame; a point that is not a number lands on the edge
/// rather than travelling to the peer as NaN.
double clampUnit(double value)
{
    // `std::clamp` hands a NaN back unchanged, because every comparison with NaN is false, so NaN
    // is caught first. Other values only clamp: 1.3 becomes 1.0 and -0.2 becomes 0.0.
    if (std::isnan(value)) {
        return 0.0;
    }
    return std::clamp(value, 0.0, 1.0);
}

// Maps a preset name to the image quality percent: "high" gives 85, "low" gives 55, and any other
// name, unknown ones included, gives 75.
int percentForPreset(const QString& preset)
{
    if (preset == u"high"_s) {
        return 85;
    }
    if (preset == u"low"_s) {
        return 55;
    }
    return 75;
}

} // namespace

std::unique_ptr<SessionProvider::LocalClipboard> SessionProvider::systemClipboard()
{
    return std::make_unique<SystemClipboard>();
}

// Coordinates are fractions of the frame, clamped before the bridge sends them. The result is the
// bridge's success flag.
QCoro::Task<bool> SessionProvider::sendNormalizedTap(QString sessionId, double x, double y)
{
    co_return co_await m_bridge.sendRemoteTap(sessionId, clampUnit(x), clampUnit(y));
}

QCoro::Task<bool> SessionProvider::sendNormalizedLongPress(QString sessionId, double x, double y)
{
    co_return co_await m_bridge.sendRemoteLongPress(sessionId, clampUnit(x), clampUnit(y));
}

QCoro::Task<bool> SessionProvider::sendNormalizedDrag(QString sessionId, double startX,
                                                      double startY, double endX, double endY)
{
    // Each endpoint is clamped on its own, so a drag leaving the frame ends on its edge while its
    // start point stays as given.
    co_return co_await m_bridge.sendRemoteDrag(sessionId, clampUnit(startX), clampUnit(startY),
                                               clampUnit(endX), clampUnit(endY));
}

QCoro::Task<bool> SessionProvider::sendTextInput(QString sessionId, QString text)
{
    co_return co_await m_bridge.sendRemoteTextInput(sessionId, text);
}

QCoro::Task<bool> SessionProvider::sendAction(QString sessionId, QString action)
{
    co_return co_await m_bridge.sendRemoteAction(sessionId, action);
}

// Stores the preset and fps, derives the quality percent and repaint interval, and tells the peer
// only when a session exists.
void SessionProvider::setQualityPreset(const QString& preset, int fps)
{
    if (m_disposed) {
        return;
    }
    m_qualityPreset = preset;
    // Also keeps the throttle interval from dividing by zero.
    m_fps = std::clamp(fps, minFps, maxFps);
    m_qualityPercent = percentForPreset(preset);
    // fps 30 gives 1000 / 30 = 33.3, rounded to 33 ms. With preset "high", 0.85 is sent as the
    // quality.
    m_repaintIntervalMs = std::lround(1000.0 / m_fps);
    if (m_session) {
        // The send is handed to `spawn` rather than awaited, so the local values and the
        // `notify()` below do not depend on its outcome.
        spawn(m_bridge.sendRemoteQuality(m_session->sessionId, m_fps, m_qualityPercent / 100.0),
              u"remote quality"_s);
    }
    notify();
}

void SessionProvider::setMonitor(int index)
{
    // Negative indexes and those past the known monitors are ignored. Otherwise index 2 reaches
    // the peer as the action "switch_monitor_2".
    if (m_disposed || index < 0 || index >= m_availableMonitors.size()) {
        return;
    }
    m_currentMonitor = index;
    if (m_session) {
        spawn(m_bridge.sendRemoteAction(m_session->sessionId,
                                        u"switch_monitor_"_s + QString::number(index)),
              u"switch monitor"_s);
    }
    notify();
}

void SessionProvider::updateAvailableMonitors(const QStringList& names)
{
    if (m_disposed) {
        return;
    }
    // An empty list becomes a single default entry, so index 0 always names a monitor. A current
    // index of 2 with only two names falls back to 0.
    m_availableMonitors = names.isEmpty() ? QStringList{u"主显示器"_s} : names;
    if (m_currentMonitor >= m_availableMonitors.size()) {
        m_currentMonitor = 0;
    }
    notify();
}

// A non-empty fetched text is recorded as both last remote and last local. An automatic cycle then
// treats it as seen in both directions and neither writes it again nor sends it back.
QCoro::Task<std::optional<QString>> SessionProvider::fetchClipboard(QString sessionId)
{
    const QPointer<SessionProvider> self(this);
    const std::optional<QString> text = co_await m_bridge.fetchRemoteClipboard(sessionId);
    if (self && text && !text->isEmpty()) {
        m_lastRemoteClipboard = text;
        m_lastLocalClipboard = text;
    }
    co_return text;
}

QCoro::Task<bool> SessionProvider::sendClipboard(QString sessionId, QString text)
{
    // Recorded before the await, so a sync cycle running meanwhile does not send the same text
    // again.
    m_lastLocalClipboard = text;
    co_return co_await m_bridge.sendRemoteClipboard(sessionId, text);
}

void SessionProvider::stopClipboardSync()
{
    m_clipboardTimer->stop();
    // A new cycle may start at once even while the old one still awaits the bridge. The old one
    // leaves this flag alone, because its generation no longer matches.
    m_clipboardSyncInFlight = false;
    m_clipboardSyncFor.reset();
    // A cycle still waiting belongs to the stopped sync and must not
    // restart the timer or clear a newer cycle's mark.
    ++m_clipboardGeneration;
}

QCoro::Task<> SessionProvider::configureAutoClipboardSync(bool enabled, QString sessionId)
{
    // Turning off a sync that is already off, or enabling the session already being synced,
    // changes nothing and does not notify.
    if (m_disposed || (!enabled && !m_autoClipboardSync) ||
        (enabled && m_clipboardSyncFor == sessionId)) {
        co_return;
    }
    m_autoClipboardSync = enabled;
    stopClipboardSync();
    // The first cycle runs at once. The periodic timer starts only if no stop came while that
    // cycle waited. A session that is not current gets no sync, but the flag stays set.
    if (enabled && isCurrent(sessionId)) {
        m_clipboardSyncFor = sessionId;
        // Read after `stopClipboardSync()` bumped it, so it identifies this configuration.
        const int generation = m_clipboardGeneration;
        const QPointer<SessionProvider> self(this);
        co_await syncClipboard(sessionId);
        if (!self || m_disposed) {
            co_return;
        }
        if (generation == m_clipboardGeneration) {
            m_clipboardTimer->start(clipboardIntervalMs);
        }
    }
    notify();
}

// One cycle sends local text to the peer, then copies the peer's text here. It does nothing while
// another cycle is in flight. A session that is no longer current ends the whole sync.
QCoro::Task<> SessionProvider::syncClipboard(QString sessionId)
{
    if (m_clipboardSyncInFlight || !m_autoClipboardSync) {
        co_return;
    }
    if (!isCurrent(sessionId)) {
        stopClipboardSync();
        co_return;
    }
    m_clipboardSyncInFlight = true;
    const int generation = m_clipboardGeneration;
    const QPointer<SessionProvider> self(this);
    try {
        const std::optional<QString> local = m_clipboard->readText();
        // Skips empty text, text already sent, and text that came from the peer. Example: the
        // peer's "abc" was written locally, so next tick the local "abc" matches
        // `m_lastRemoteClipboard` and is not echoed back.
        const bool localIsNew = local && !local->isEmpty() && local != m_lastLocalClipboard &&
                                local != m_lastRemoteClipboard;
        if (localIsNew) {
            const bool sent = co_await m_bridge.sendRemoteClipboard(sessionId, *local);
            if (!self) {
                co_return;
            }
            // Only a successful send is recorded, so a failed one is tried again next tick.
            if (sent) {
                m_lastLocalClipboard = local;
            }
        }
        // A stop during the send skips the fetch.
        if (generation == m_clipboardGeneration) {
            const std::optional<QString> remote = co_await m_bridge.fetchRemoteClipboard(sessionId);
            if (!self) {
                co_return;
            }
            const bool remoteIsNew =
                remote && !remote->isEmpty() && remote != m_lastRemoteClipboard && remote != local;
            // Checked again after the fetch, so a stop that came while fetching keeps the result
            // out of the local clipboard.
            if (generation == m_clipboardGeneration && remoteIsNew) {
                m_clipboard->writeText(*remote);
                m_lastRemoteClipboard = remote;
                m_lastLocalClipboard = remote;
            }
        }
    } catch (...) {
        // A failed cycle is silent; the next tick tries again.
    }
    // Only the cycle of the current generation clears the flag. After a stop it was already
    // cleared, and a newer cycle may own it.
    if (self && generation == m_clipboardGeneration) {
        m_clipboardSyncInFlight = false;
    }
}

} // namespace tessivo
