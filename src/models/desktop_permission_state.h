#pragma once

namespace tessivo {

/// The host computer's privacy permissions as the native side reports them.
struct DesktopPermissionState {
    bool screenRecordingGranted = false;
    bool accessibilityGranted = false;

    friend bool operator==(const DesktopPermissionState&, const DesktopPermissionState&) = default;
};

} // namespace tessivo
