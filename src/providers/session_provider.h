#pragma once

#include "models/remote_frame_data.h"
#include "models/session_info.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tessivo {

class Clock;
class ClockTimer;
class FrameStream;
class ViewerSessionBridge;

namespace detail {
struct StopLatch;
}

/// The viewing side of one remote session: the current session, its latest
/// picture (kept encoded: views decode it when they paint), the status line,
/// reconnects after a lost picture, the peer's displays, picture quality and
/// the two-way clipboard sync. Every input for the peer passes through here
/// to the bridge. Lives on the UI thread; views rebuild on changed().
class SessionProvider : public QObject {
    Q_OBJECT
public:
    /// This computer's clipboard as plain text. Reads and writes may throw;
    /// a sync cycle then ends silently.
    class LocalClipboard {
    public:
        virtual ~LocalClipboard() = default;
        virtual std::optional<QString> readText() = 0;
        virtual void writeText(const QString& text) = 0;
    };

    /// The application's clipboard.
    static std::unique_ptr<LocalClipboard> systemClipboard();

    static constexpr qint64 offlineAfterMs = 30'000;
    static constexpr qint64 reconnectSpacingMs = 2'000;
    static constexpr qint64 stalePictureMs = 2'000;
    static constexpr qint64 clipboardIntervalMs = 2'000;
    static constexpr int minFps = 5;
    static constexpr int maxFps = 60;

    /// `bridge` and `clock` must outlive the holder. With
    /// `followApplicationState` the holder observes the application's state
    /// itself; otherwise the owner calls didChangeAppLifecycleState().
    SessionProvider(ViewerSessionBridge& bridge, Clock& clock,
                    std::unique_ptr<LocalClipboard> clipboard = systemClipboard(),
                    bool followApplicationState = true, QObject* parent = nullptr);
    ~SessionProvider() override;

    const std::optional<SessionInfo>& session() const noexcept { return m_session; }
    /// The latest frame's encoded image; empty when there is no picture.
    /// Check its own size (imageFitsForDecode) before decoding it.
    const QByteArray& frameBytes() const noexcept { return m_frameBytes; }
    bool hasFrame() const noexcept { return !m_frameBytes.isEmpty(); }
    /// The size the frame declared; 0 when it did not carry one.
    int frameWidth() const noexcept { return m_frameWidth; }
    int frameHeight() const noexcept { return m_frameHeight; }
    /// The latest frame as the canvas takes it: bytes, declared size and
    /// the session's latency; empty bytes when there is no picture.
    RemoteFrameData frame() const
    {
        return RemoteFrameData{m_frameBytes, m_frameWidth, m_frameHeight,
                               m_session ? m_session->latencyMs : std::nullopt};
    }
    /// Moves on with every stored frame, so a view can tell a new picture
    /// from a repeated notification without comparing bytes.
    quint64 frameSerial() const noexcept { return m_frameSerial; }
    const QString& statusText() const noexcept { return m_statusText; }
    bool remoteOnline() const noexcept { return m_remoteOnline; }
    const QString& qualityPreset() const noexcept { return m_qualityPreset; }
    int fps() const noexcept { return m_fps; }
    /// Quality of the preset in percent (85, 75 or 55).
    int qualityPercent() const noexcept { return m_qualityPercent; }
    /// Least time between two frame notifications.
    qint64 repaintIntervalMs() const noexcept { return m_repaintIntervalMs; }
    QStringList availableMonitors() const { return m_availableMonitors; }
    int currentMonitor() const noexcept { return m_currentMonitor; }
    int quarterTurns() const noexcept { return m_quarterTurns; }
    bool autoClipboardSync() const noexcept { return m_autoClipboardSync; }

    /// Makes `info` the current session (not yet viewed); a current one is
    /// paused first. `accessCode` is reused by every reconnect attempt.
    void setSession(const SessionInfo& info, std::optional<QString> accessCode = std::nullopt);
    /// Forgets the current session locally; the endpoint is not told.
    void clearSession();
    void resumeScreenViewing(const QString& sessionId);
    /// Completes when the stop steps of this pause (and of every earlier
    /// one) have run. Another session's id only awaits the earlier stops.
    QCoro::Task<> pauseScreenViewing(QString sessionId);

    QCoro::Task<> configureAutoClipboardSync(bool enabled, QString sessionId);
    /// The peer's clipboard text; remembered so the sync does not send it back.
    QCoro::Task<std::optional<QString>> fetchClipboard(QString sessionId);
    QCoro::Task<bool> sendClipboard(QString sessionId, QString text);

    /// Points are fractions of the frame's width and height from its
    /// top-left corner; each is clamped to 0..1 on the way.
    QCoro::Task<bool> sendNormalizedTap(QString sessionId, double x, double y);
    QCoro::Task<bool> sendNormalizedLongPress(QString sessionId, double x, double y);
    QCoro::Task<bool> sendNormalizedDrag(QString sessionId, double startX, double startY,
                                         double endX, double endY);
    QCoro::Task<bool> sendTextInput(QString sessionId, QString text);
    QCoro::Task<bool> sendAction(QString sessionId, QString action);

    /// `fps` is kept within 5..60.
    void setQualityPreset(const QString& preset, int fps);
    /// An index outside the display list is ignored.
    void setMonitor(int index);
    /// An empty list stands for the one main display.
    void updateAvailableMonitors(const QStringList& names);
    /// Only the active state counts as the foreground.
    void didChangeAppLifecycleState(Qt::ApplicationState state);
    /// Pauses viewing and stops every timer; no notification follows.
    void dispose();

Q_SIGNALS:
    void changed();
    /// A new frame is stored: emitted with every frame, at once, for the
    /// canvas; `changed()` follows at most once per repaint interval.
    void frameArrived();

private:
    void notify();
    bool isCurrent(const QString& sessionId) const;
    bool bindIsCurrent(const QString& sessionId, int generation) const;
    void setStatus(const QString& text, std::optional<SessionState> state);
    void retireSubscription();
    QCoro::Task<> bindFrameStream(SessionInfo info);
    void handleFrame(const SessionInfo& info, int generation,
                     const std::optional<RemoteFrameData>& item);
    void takeFrame(const RemoteFrameData& frame);
    void noteLive(const SessionInfo& info, int generation);
    void notifyThrottled(bool pictureWasLost);
    void markRemoteUnavailable();
    QCoro::Task<> attemptReconnect(SessionInfo info);
    QCoro::Task<> loadDisplays(QString sessionId);
    QCoro::Task<> syncClipboard(QString sessionId);
    void stopClipboardSync();

    ViewerSessionBridge& m_bridge;
    Clock& m_clock;
    std::unique_ptr<LocalClipboard> m_clipboard;
    bool m_disposed = false;
    QMetaObject::Connection m_lifecycleConnection;

    std::optional<SessionInfo> m_session;
    QByteArray m_frameBytes;
    int m_frameWidth = 0;
    int m_frameHeight = 0;
    quint64 m_frameSerial = 0;
    QString m_statusText;
    bool m_remoteOnline = true;
    QString m_qualityPreset;
    int m_fps = 30;
    QStringList m_availableMonitors;
    int m_currentMonitor = 0;
    int m_quarterTurns = 0;

    bool m_viewing = false;
    int m_bindGeneration = 0;
    std::shared_ptr<detail::StopLatch> m_pendingStop;
    std::unique_ptr<FrameStream> m_frameSubscription;
    std::optional<QString> m_accessCode;

    // Monotonic milliseconds. The last live answer of the stream: a frame,
    // or word that the picture held is still the newest.
    std::optional<qint64> m_lastLiveAt;
    std::optional<qint64> m_lastReconnectAt;
    std::optional<qint64> m_lastRepaintAt;
    bool m_reconnectInFlight = false;
    // Moved on by every frame, bind and new session: an answer to an attempt
    // of an older epoch is stale and changes nothing.
    int m_reconnectEpoch = 0;
    int m_reconnectAttempt = 0;
    int m_reconnectFailures = 0;
    int m_notFoundCount = 0;
    bool m_inForeground = true;

    std::unique_ptr<ClockTimer> m_repaintTimer;
    qint64 m_repaintIntervalMs = 33;
    int m_qualityPercent = 75;

    bool m_autoClipboardSync = false;
    std::optional<QString> m_clipboardSyncFor;
    int m_clipboardGeneration = 0;
    std::unique_ptr<ClockTimer> m_clipboardTimer;
    bool m_clipboardSyncInFlight = false;
    std::optional<QString> m_lastLocalClipboard;
    std::optional<QString> m_lastRemoteClipboard;
};

} // namespace tessivo
