#pragma once

#include "models/android_host_frame.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace tessivo {

class DesktopHostService;

/// What the LAN relay server needs from the hosting state holder that owns
/// it. Every call runs on the UI thread; none may block.
class LanRelayHost {
public:
    virtual ~LanRelayHost() = default;

    /// True only while hosting is on, the holder is not disposed and
    /// `generation` is still the hosting generation.
    virtual bool hostCurrent(int generation) const = 0;
    /// The hosting generation now in force (a server belongs to the one current at its start).
    virtual int hostGeneration() const = 0;
    /// The hosting switch; false after disposal.
    virtual bool hostingEnabled() const = 0;
    /// The host status record's state ("running" or "idle").
    virtual QString hostStateText() const = 0;
    /// LAN windows plus relay viewers, as the hosting cards show it.
    virtual int activeViewerCount() const = 0;
    /// Frames uploaded to the relay since the holder was created.
    virtual int uploadedFrames() const = 0;
    /// Screen recording granted.
    virtual bool hasPermission() const = 0;
    /// The newest captured frame, or none while nothing is captured.
    virtual std::optional<AndroidHostFrame> latestFrame() const = 0;
    /// Re-evaluates whether capture must run; called after the LAN viewers changed.
    virtual void syncCaptureDemand() = 0;
    /// A registration with the relay server; when one is already in flight
    /// it runs again after it, so a viewer trusted meanwhile reaches the server.
    virtual QCoro::Task<> registerPreviewHost() = 0;
    /// The bridge's active access password (permanent, else temporary; never empty).
    virtual QCoro::Task<QString> getActiveAccessPassword() = 0;
    /// The bridge's trust write for a viewer that gave the right password.
    virtual QCoro::Task<> trustIncomingViewer(QString deviceId, QString hostname,
                                              QString peerOs) = 0;
    /// The screen, input, clipboard, displays and quality the routes drive.
    virtual DesktopHostService& desktopHost() = 0;
};

} // namespace tessivo
