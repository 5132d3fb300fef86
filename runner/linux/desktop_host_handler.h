#pragma once

#include "linux/capture_worker.h"
#include "platform/linux/x11_keyboard.h"
#include "platform/method_channel.h"

#include <QObject>
#include <QVariant>

#include <optional>

namespace tessivo {
class X11DisplayTarget;
}

namespace tessivo::native {

/// Serves the desktop host channel on X11: capture through the one worker
/// thread, permissions, displays, key presses and window actions. Lives on
/// the UI thread; no call waits on the X server for longer than a round trip.
class DesktopHostHandler : public QObject {
    Q_OBJECT
public:
    explicit DesktopHostHandler(X11DisplayTarget& target, QObject* parent = nullptr);
    ~DesktopHostHandler() override;

    /// Installs this handler for the channel; it removes itself when destroyed.
    void install(MethodChannelRegistry& registry);

    /// One call of the channel. Unknown methods throw MissingPluginException.
    QCoro::Task<QVariant> handle(QString method, QVariant arguments);

private:
    QCoro::Task<QVariant> captureScreen(QVariantMap arguments);
    QVariant setCaptureEnabled(const QVariantMap& arguments);
    QVariant permissionState();
    QVariant diagnostics();
    QVariant listDisplays();
    QVariant switchDisplay(const QVariantMap& arguments);
    QVariant performKeyPress(const QVariantMap& arguments);
    QVariant windowAction(const QVariantMap& arguments);
    bool toggleShowingDesktop();
    void activateApp();

    X11DisplayTarget& m_target;
    X11Keyboard m_keyboard;
    CaptureWorker m_worker;
    MethodChannelRegistry* m_registry = nullptr;

    bool m_captureEnabled = false;
    qint64 m_generation = 0;

    // For "captureDiagnostics".
    int m_captures = 0;
    int m_reused = 0;
    int m_failures = 0;
    bool m_sharedMemory = false;
    double m_lastGrabMs = 0;
    double m_lastEncodeMs = 0;
    QSize m_lastSize;
    QString m_lastError;
    /// The monitor shown, as last read off the request path (by the worker,
    /// a switch or a listing); none until one of those has read it.
    std::optional<int> m_currentDisplay;
};

} // namespace tessivo::native
