#pragma once

#include "models/remote_frame_data.h"

#include <QImage>
#include <QString>
#include <QTime>

namespace tessivo {

/// The moving picture a session without an endpoint shows: 1280 × 720,
/// encoded as PNG, different for each polling round (drifting soft discs,
/// a frame number, the local time, a moving bar). What does not change
/// between rounds (the background, the blurred discs, the static overlay
/// of one session) is drawn once and reused.
class DemoFrameRenderer {
public:
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 720;

    DemoFrameRenderer();

    /// The frame of polling round `round` (from 0): PNG bytes, 1280 × 720,
    /// no latency.
    RemoteFrameData renderFrame(const QString& peerDeviceId, const QString& sessionId, int round,
                                const QTime& localTime);
    /// The same picture before encoding.
    QImage renderImage(const QString& peerDeviceId, const QString& sessionId, int round,
                       const QTime& localTime);

private:
    /// The picture's parts that do not depend on the round.
    void ensureLayers(const QString& peerDeviceId, const QString& sessionId);

    QImage m_background;
    QImage m_blueDisc;
    QImage m_cyanDisc;
    QImage m_overlay; ///< grid, curve, title, subtitle, badges, resolution
    QString m_overlayKey;
};

} // namespace tessivo
