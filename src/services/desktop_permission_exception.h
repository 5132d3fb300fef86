#pragma once

#include "models/app_error.h"

namespace tessivo {

/// A screen capture that failed in a way the host's user must see. Codes:
/// "screen_recording_denied", "capture_failed", "capture_timeout".
class DesktopPermissionException : public AppError {
public:
    DesktopPermissionException(const QString& code, const QString& message)
        : AppError(message, code)
    {
    }
};

} // namespace tessivo
