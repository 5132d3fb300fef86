#pragma once

#include "models/android_host_frame.h"
#include "models/android_host_state.h"
#include "models/desktop_permission_state.h"
#include "platform/clock.h"
#include "platform/host_input.h"
#include "platform/method_channel.h"
#include "utils/remote_key_map.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <optional>

namespace tessivo {

/// Time limits of the desktop host's channel calls.
struct DesktopHostLimits {
    std::chrono::milliseconds capture{5000};
    std::chrono::milliseconds permissionQuery{2000};
};

/// The host's only way to the computer itself: capture and permissions,
/// key presses and window actions through the desktop host channel;
/// pointer, text, clipboard and display wake through the host input.
/// Lives on the UI thread; several input requests may run at once.
class DesktopHostService : public QObject {
    Q_OBJECT
public:
    using Limits = DesktopHostLimits;
    static constexpr int maxCaptureDimension = 1920;

    /// One answer of the native side to a capture.
    struct CapturedFrame {
        std::optional<AndroidHostFrame> frame;
        bool paced = false;
    };

    /// `channel`, `input` and `clock` must outlive the service. The clock
    /// stamps frames and times the channel limits.
    DesktopHostService(MethodChannel& channel, HostInput& input, Limits limits = Limits(),
                       const Clock& clock = Clock::system(), QObject* parent = nullptr);

    /// The process-wide service. The composition root sets it once with
    /// setInstance(); reading it before that is a programming error (throws
    /// std::logic_error).
    static DesktopHostService& instance();
    static bool hasInstance();
    /// Takes ownership; the service is never destroyed before the process ends.
    static void setInstance(std::unique_ptr<DesktopHostService> service);

    bool hostingActive() const { return m_hostingActive; }
    bool captureRunning() const { return m_captureRunning; }
    int channelGeneration() const { return m_channelGeneration; }
    double jpegQuality() const { return m_jpegQuality; }
    /// The display input lands on: none until a switch succeeded (the main display).
    std::optional<int> shownDisplay() const { return m_shownDisplay; }

    QCoro::Task<AndroidHostState> startHosting();
    QCoro::Task<AndroidHostState> stopHosting();
    QCoro::Task<AndroidHostState> getState();
    /// Both granted when the query fails or passes its limit.
    QCoro::Task<DesktopPermissionState> getPermissionState();

    /// Only while hosting and not yet capturing.
    QCoro::Task<> startCapture();
    /// Always; a channel failure reaches the caller.
    QCoro::Task<> stopCapture();
    /// None unless hosting and capturing. Throws DesktopPermissionException;
    /// every other failure gives none. With `waitForChangeMs` the native side
    /// may hold the call that long for the screen to change, so the picture
    /// is read as soon as something is drawn; the limit grows by as much.
    /// With `minIntervalMs` it reads no sooner than that after its last read.
    /// `paced`: the native side said the picture kept both, so the next one
    /// may be asked for at once, as it waits for a change at that rate.
    QCoro::Task<CapturedFrame> getLatestFrame(qint64 waitForChangeMs = 0, qint64 minIntervalMs = 0);
    /// Clamped to 0.1..1.0.
    void setJpegQuality(double quality);

    QCoro::Task<QVariantMap> captureDiagnostics();
    /// A copy of each display map; empty when the call fails.
    QCoro::Task<QVariantList> listDisplays();
    /// Failures ignored; input follows the display once the switch went through.
    QCoro::Task<> switchDisplay(int index);
    QCoro::Task<> activateAppWindow();

    // Pointer coordinates are fractions of the display being shown: x 0 left
    // to 1 right, y 0 top to 1 bottom. False when the display's size cannot
    // be read or a coordinate is not finite.
    QCoro::Task<bool> performRemoteTap(double x, double y);
    /// A long press becomes a secondary click.
    QCoro::Task<bool> performRemoteLongPress(double x, double y);
    QCoro::Task<bool> performRemoteDrag(double startX, double startY, double endX, double endY);
    QCoro::Task<bool> performRemoteTextInput(const QString& text);
    /// Carries out one remote action name; false for an unknown name.
    QCoro::Task<bool> performRemoteAction(const QString& name);

    QCoro::Task<std::optional<QString>> getClipboardText();
    QCoro::Task<bool> setClipboardText(const QString& text);

    /// Through the channel; when that fails, the system's settings opener.
    QCoro::Task<> openAccessibilitySettings();
    QCoro::Task<> openScreenRecordingSettings();
    QCoro::Task<> resetPermissionDenied();

Q_SIGNALS:
    /// hostingActive, captureRunning or shownDisplay changed.
    void changed();

private:
    /// The channel's answer, or none when it did not come within `limit`.
    QCoro::Task<std::optional<QVariant>> invokeWithLimit(const QString& method,
                                                         const QVariant& arguments,
                                                         std::chrono::milliseconds limit);
    QCoro::Task<CapturedFrame> captureMacOS(qint64 waitForChangeMs, qint64 minIntervalMs);
    bool captureStale(int generation) const;
    QCoro::Task<std::optional<QPointF>> normalizedToAbsolute(double nx, double ny);
    QCoro::Task<bool> macKeyPress(int keyCode, const QStringList& modifiers = {});
    QCoro::Task<bool> macSystemWindowAction(const QString& name);
    QCoro::Task<> openSettings(const QString& method, HostSettingsPane pane);
    QCoro::Task<bool> switchMonitorAction(const QString& suffix);
    /// True only for a boolean true answer of the channel.
    static bool answerBool(const QVariant& value);

    MethodChannel& m_channel;
    HostInput& m_input;
    Limits m_limits;
    const Clock& m_clock;

    bool m_hostingActive = false;
    bool m_captureRunning = false;
    int m_channelGeneration = 0;
    double m_jpegQuality = 0.8;
    std::optional<int> m_shownDisplay;
};

} // namespace tessivo
