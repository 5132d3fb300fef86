#pragma once

#include "models/device_directory_entry.h"

#include <QString>

#include <optional>

class QWidget;

namespace tessivo {

/// What the app may do with one row of the device directory. A value,
/// computed when needed.
struct DeviceAbilities {
    static inline const QString kSelfReason = QStringLiteral("这是本机");
    static inline const QString kWindowsReason = QStringLiteral("Windows 电脑暂不支持被远程控制");
    static inline const QString kIosReason =
        QStringLiteral("iPhone / iPad 只能共享画面，暂不支持被控制");

    /// The row is this device.
    bool isSelf = false;
    /// True exactly when there is no refusal reason.
    bool canControl = true;
    /// The row has a wake target whose setup is complete.
    bool canWake = false;
    /// Shown instead of a connect button; the first reason that applies.
    std::optional<QString> controlBlockedReason;

    /// The rules, given this device's id (none while it is not loaded).
    static DeviceAbilities evaluate(const DeviceDirectoryEntry& entry,
                                    const std::optional<QString>& localDeviceId);
    /// The same with this device's id read once from the connection holder
    /// of `context`'s window.
    static DeviceAbilities of(const QWidget* context, const DeviceDirectoryEntry& entry);

    bool operator==(const DeviceAbilities&) const = default;
};

} // namespace tessivo
