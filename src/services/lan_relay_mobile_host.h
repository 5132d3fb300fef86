#pragma once

#include "models/android_host_frame.h"
#include "models/android_host_state.h"
#include "models/json_read.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace tessivo {

class AndroidHostService;

/// What the LAN relay server's mobile route set needs from the mobile host
/// holder that owns it. There is no hosting generation: the server answers
/// for as long as it runs. Every call runs on the UI thread; none may block.
class LanRelayMobileHost {
public:
    virtual ~LanRelayMobileHost() = default;

    /// The last status read from the native capture service.
    virtual const AndroidHostState& hostState() const = 0;
    /// The newest frame, or none.
    virtual std::optional<AndroidHostFrame> latestFrame() const = 0;
    /// A registration with the relay server; may throw (a trust whose
    /// password passed is granted all the same).
    virtual QCoro::Task<> registerPreviewHost() = 0;
    virtual QCoro::Task<QString> getActiveAccessPassword() = 0;
    virtual QCoro::Task<> trustIncomingViewer(QString deviceId, QString hostname,
                                              QString peerOs) = 0;
    /// The native side the input, clipboard and wake routes drive.
    virtual AndroidHostService& mobileHost() = 0;
    /// Called right before a viewer's input is carried out (after a
    /// clipboard read), so views see the host is being driven.
    virtual void inputArriving() = 0;
    /// A viewer's quality request ("quality", optional "fps"); the answer.
    virtual QCoro::Task<bool> applyCaptureQualityPayload(Json payload) = 0;
};

} // namespace tessivo
