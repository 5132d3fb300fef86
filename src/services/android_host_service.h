#pragma once

#include "models/android_host_frame.h"
#include "models/android_host_state.h"
#include "platform/method_channel.h"

#include <QList>
#include <QPointF>

#include <memory>
#include <optional>

namespace tessivo {

/// The app's side of the native mobile host. Every operation is one call on
/// the mobile host channel; failures of the call (no native side, a native
/// error) reach the caller unchanged. Holds no state.
class AndroidHostService {
public:
    /// `channel` must outlive the service.
    explicit AndroidHostService(MethodChannel& channel);

    /// The process-wide service, over the native mobile host channel unless
    /// the composition root set another.
    static AndroidHostService& instance();
    static void setInstance(std::unique_ptr<AndroidHostService> service);

    QCoro::Task<AndroidHostState> getState();
    QCoro::Task<AndroidHostState> startHosting();
    /// None unless the reply carries at least one image byte.
    QCoro::Task<std::optional<AndroidHostFrame>> getLatestFrame();
    QCoro::Task<bool> setCaptureQuality(std::optional<int> fps, double quality);
    QCoro::Task<bool> setKeepScreenOn();
    QCoro::Task<bool> setHostKeepScreenAwake(bool enabled);
    QCoro::Task<bool> wakeScreen();
    // Coordinates are fractions of the screen, passed on as the viewer sent them.
    QCoro::Task<bool> showRemoteTapIndicator(double x, double y);
    QCoro::Task<bool> performRemoteLongPress(double x, double y);
    QCoro::Task<bool> performRemoteDrag(QPointF start, QPointF end);
    QCoro::Task<bool> performRemoteDragPath(const QList<QPointF>& points);
    QCoro::Task<bool> performRemoteAction(const QString& action);
    QCoro::Task<bool> performRemoteTextInput(const QString& text);
    QCoro::Task<bool> setClipboardText(const QString& text);
    QCoro::Task<std::optional<QString>> getClipboardText();

private:
    QCoro::Task<bool> callBool(const QString& method, const QVariant& arguments = {});
    QCoro::Task<AndroidHostState> callState(const QString& method);

    MethodChannel& m_channel;
};

} // namespace tessivo
