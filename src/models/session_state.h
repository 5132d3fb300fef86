#pragma once

namespace tessivo {

/// State of the viewer's session, also of its connect screen. Values are only
/// compared with each other; their order means nothing.
enum class SessionState { idle, connecting, active, reconnecting, disconnected, error };

} // namespace tessivo
