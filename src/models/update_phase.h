#pragma once

namespace tessivo {

/// Phase of the update holder. Busy while checking, downloading or opening.
enum class UpdatePhase {
    idle,
    checking,
    current,
    available,
    downloading,
    ready,
    opening,
    handedOff,
    failed,
};

} // namespace tessivo
