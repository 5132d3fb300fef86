#pragma once

#include "models/remote_frame_data.h"

#include <QObject>

#include <optional>

namespace tessivo {

/// A viewer's stream of optional frames for one session: an empty item
/// means no frame came this time; ended() comes once, after the last item.
/// Nothing runs before start(); after cancel() (or destruction) no signal
/// follows. Lives on the UI thread.
class FrameStream : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    /// Starts the work; later calls do nothing.
    virtual void start() = 0;
    /// Stops everything; no item and no ended() follow.
    virtual void cancel() = 0;
    /// While paused, items are held back (the newest one is kept).
    virtual void pause() = 0;
    /// Delivers what was held and goes on.
    virtual void resume() = 0;

Q_SIGNALS:
    void frameReceived(const std::optional<tessivo::RemoteFrameData>& frame);
    /// The host answered and the picture delivered last is still its newest
    /// (a 304 to a conditional poll): the stream is alive, nothing changed.
    void live();
    void ended();
};

} // namespace tessivo
